// HostResolver: the hub's name lookups, made on a worker thread of its own so
// that a slow or dead name server never holds the turn loop. The loop asks
// under a ticket, is woken through a WakeSignal when answers are ready, and
// takes them. Answers found are kept for a minute: every hub client asks for
// the same host, and a thousand joins should not make a thousand lookups.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WakeSignal.h"

namespace tolvane {

class HostResolver {
 public:
  using Lookup = bool (*)(const std::string& host, std::uint32_t* addressNetworkOrder);
  struct Answer {
    std::uint64_t ticket = 0;
    bool found = false;
    std::uint32_t address = 0;  // network order
  };

  HostResolver(platform::WakeSignal& wake, Lookup lookup);
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  void request(std::uint64_t ticket, const std::string& host);
  // Moves the answers ready so far into `answers` (which it empties first).
  void takeAnswers(std::vector<Answer>& answers);

 private:
  struct Question {
    std::uint64_t ticket;
    std::string host;
  };
  struct Known {
    std::uint32_t address;
    std::uint64_t foundAt;
  };
  void work();
  bool answerFromCache(const std::string& host, std::uint32_t* address);

  platform::WakeSignal& wake_;
  const Lookup lookup_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::deque<Question> questions_;
  std::vector<Answer> answers_;
  std::map<std::string, Known> known_;  // touched by the worker only
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tolvane
