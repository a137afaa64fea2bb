// HeldPollers: many idle web users' pages on the live routes, served by one
// epoll thread: each a kept connection that always has a poll out, and the
// count of requests sent and replies taken. Lives for one measurement, which
// reads its counters; destroying it closes every connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {

class HeldPollers {
 public:
  // The web users `cids` of the service on 127.0.0.1:port. Each asks the
  // wait `waitMs`, except for its first held poll: that one asks a wait
  // drawn at random up to `waitMs`, so that the web users' polls end spread
  // over the wait from the start, as pages that came at different times.
  HeldPollers(std::uint16_t port, std::vector<std::string> cids, std::uint64_t waitMs);
  ~HeldPollers();
  HeldPollers(const HeldPollers&) = delete;
  HeldPollers& operator=(const HeldPollers&) = delete;

  // False when the epoll set or its thread could not be made.
  bool running() const { return running_; }
  // Web users whose first reply came and whose next poll went out: from then
  // on each has a poll held, unless events came.
  std::size_t holding() const { return holding_; }
  bool waitUntilHolding(std::size_t count, std::chrono::milliseconds patience) const;

  std::uint64_t requests() const { return requests_; }
  std::uint64_t replies() const { return replies_; }
  std::uint64_t events() const { return events_; }
  // Connections that failed or ended, and replies that were no 200 live
  // poll body (the web user unknown, a malformed reply).
  std::uint64_t failures() const { return failures_; }

 private:
  struct Poller;

  void run();
  void start(Poller& poller);
  void sendPoll(Poller& poller);
  void readReplies(Poller& poller);
  void fail(Poller& poller);

  const std::uint16_t port_;
  const std::uint64_t waitMs_;
  std::vector<std::unique_ptr<Poller>> pollers_;
  int epoll_ = -1;
  int wake_ = -1;
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> holding_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> replies_{0};
  std::atomic<std::uint64_t> events_{0};
  std::atomic<std::uint64_t> failures_{0};
  std::thread thread_;
};

}  // namespace tolvane
