// SoakDriver: the soak's web users and the threads that play them. A pool of
// workers takes web users from a queue ordered by when each is due, makes its
// request (a poll, or for a chatter now and then a chat line or a private
// message, which are answered with a poll too), hands every line of the
// reply to the web user's record and queues it again 200 to 1000 ms later. A
// churn thread lets a web user go silent (the service drops it after
// hubtimeout) and creates a new one, over and over. Lives for one soak.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include "bench/SoakLedger.h"

namespace tolvane {

class SoakDriver {
 public:
  struct Settings {
    std::uint16_t webPort = 0;
    std::chrono::milliseconds churnPeriod{1000};
    std::uint32_t minPollMs = 200;
    std::uint32_t maxPollMs = 1000;
    double sayChance = 0.06;      // per request of a chatter
    double privateChance = 0.04;  // per request of a chatter
    int workers = 32;
  };

  SoakDriver(Settings settings, SoakLedger& ledger, std::chrono::steady_clock::time_point epoch);
  ~SoakDriver();
  SoakDriver(const SoakDriver&) = delete;
  SoakDriver& operator=(const SoakDriver&) = delete;

  // Creates web users before the start; a fifth of them, at random, chat.
  bool populate(std::size_t count, unsigned seed);
  void start();
  // From now on nobody chats and nobody leaves or joins; polls go on.
  void quiet();
  void stop();

  // Milliseconds since the soak's epoch.
  std::uint32_t now() const;
  // Every web user there was; read only once stop() has returned.
  std::vector<const SoakUser*> users() const;
  std::size_t liveUsers() const;
  std::uint64_t requests() const { return requests_; }
  std::uint64_t joins() const { return joins_; }
  std::uint64_t leaves() const { return leaves_; }
  std::uint64_t failedJoins() const { return failedJoins_; }

 private:
  struct Due {
    std::uint32_t ms;
    SoakUser* user;
    bool operator>(const Due& other) const { return ms > other.ms; }
  };

  SoakUser* create(bool chatter);
  void schedule(SoakUser* user, std::uint32_t ms);
  void work(unsigned seed);
  void serve(SoakUser& user, std::mt19937& random);
  void record(SoakUser& user, const std::string& body, std::uint32_t ms);
  bool pickTarget(const SoakUser& self, std::mt19937& random, std::uint32_t& serial,
                  std::string& nick);
  void churn(unsigned seed);

  const Settings settings_;
  SoakLedger& ledger_;
  const std::chrono::steady_clock::time_point epoch_;

  mutable std::mutex usersMutex_;
  std::deque<std::unique_ptr<SoakUser>> users_;
  std::vector<SoakUser*> live_;  // logged in and not leaving: targets and churn candidates

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> queue_;
  bool stopping_ = false;

  std::atomic<bool> quiet_{false};
  std::vector<std::thread> workers_;
  std::thread churner_;
  std::mutex churnMutex_;
  std::condition_variable churnWake_;
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> joins_{0};
  std::atomic<std::uint64_t> leaves_{0};
  std::atomic<std::uint64_t> failedJoins_{0};
};

}  // namespace tolvane
