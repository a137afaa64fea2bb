// DeliveryCrowd: many web users' pages on the live routes taking a hub's
// numbered lines ("<hub> line K"), all held polls or all streams: a poller
// keeps one kept connection with a poll always out, acknowledging what each
// reply brought; a streamer keeps its stream open and, as the page does,
// acknowledges on a kept connection of its own (made at its first
// acknowledgement) at most every 2 s. Served by
// a few epoll threads; for each line it records how many read it and when
// the last of them did. Lives for one measurement; finish() stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {

class DeliveryCrowd {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Polls, Streams };

  // The web users `cids` of the service on 127.0.0.1:port, expecting lines
  // numbered below `lines`, on `threads` threads.
  DeliveryCrowd(std::uint16_t port, const std::vector<std::string>& cids, Mode mode,
                std::size_t lines, std::size_t threads = 4);
  ~DeliveryCrowd();
  DeliveryCrowd(const DeliveryCrowd&) = delete;
  DeliveryCrowd& operator=(const DeliveryCrowd&) = delete;

  bool running() const { return running_; }
  // Each web user's poll is out, or its stream's first bytes came.
  bool waitUntilListening(std::chrono::milliseconds patience) const;
  std::size_t listening() const { return listening_; }
  std::uint64_t deliveries() const { return deliveries_; }
  std::uint64_t failures() const { return failures_; }
  // Comment frames (keep-alives, and each stream's first bytes) read.
  std::uint64_t comments() const { return comments_; }
  // Stops the threads; then the figures below are whole.
  void finish();
  std::size_t readers(std::size_t line) const;
  Clock::time_point lastRead(std::size_t line) const;

 private:
  struct Visitor;
  struct Worker;
  void run(Worker& worker);

  const std::uint16_t port_;
  const Mode mode_;
  const std::size_t lines_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> listening_{0};
  std::size_t visitors_ = 0;
  std::atomic<std::uint64_t> deliveries_{0};
  std::atomic<std::uint64_t> failures_{0};
  std::atomic<std::uint64_t> comments_{0};
  std::vector<std::size_t> readers_;
  std::vector<Clock::time_point> lastRead_;
  bool running_ = false;
  bool finished_ = false;
};

}  // namespace tolvane
