/*
 * Passes questions and answers between the caller's thread and one worker through two queues under
 * a single mutex. The mutex is not held during a lookup, so request and takeAnswers wait only for
 * brief queue work. The worker takes questions in the order asked, one at a time, so a slow lookup
 * delays those behind it. An answer is queued before the wake signal, so a woken caller finds it.
 */
#include "net/HostResolver.h"

#include <utility>

#include "platform/Clock.h"

namespace tolvane {

namespace {

constexpr std::uint64_t kKeepAnswerMs = 60000;

}  // namespace

// The thread starts here and uses the other members at once, so worker_ must stay the last member
// declared.
HostResolver::HostResolver(platform::WakeSignal& wake, Lookup lookup)
    : wake_(wake), lookup_(lookup), worker_([this] { work(); }) {}

HostResolver::~HostResolver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_one();
  // A lookup in progress is waited for: the system's resolver has no cancel.
  worker_.join();
}

void HostResolver::request(std::uint64_t ticket, const std::string& host) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    questions_.push_back(Question{ticket, host});
  }
  asked_.notify_one();
}

void HostResolver::takeAnswers(std::vector<Answer>& answers) {
  answers.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  answers.swap(answers_);
}

bool HostResolver::answerFromCache(const std::string& host, std::uint32_t* address) {
  const auto known = known_.find(host);
  if (known == known_.end()) return false;
  // An answer exactly 60000 ms old still serves; at 60001 it is erased and looked up again.
  if (platform::monotonicMilliseconds() - known->second.foundAt > kKeepAnswerMs) {
    known_.erase(known);
    return false;
  }
  *address = known->second.address;
  return true;
}

void HostResolver::work() {
  for (;;) {
    Question question;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      asked_.wait(lock, [this] { return stopping_ || !questions_.empty(); });
      // Stopping wins over waiting questions: those left in the queue get no answer.
      if (stopping_) return;
      question = std::move(questions_.front());
      questions_.pop_front();
    }
    Answer answer;
    answer.ticket = question.ticket;
    answer.found = answerFromCache(question.host, &answer.address);
    if (!answer.found && lookup_(question.host, &answer.address)) {
      // Failures are not kept: the next join asks the name server again.
      answer.found = true;
      known_[question.host] = Known{answer.address, platform::monotonicMilliseconds()};
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answers_.push_back(answer);
    }
    wake_.signal();
  }
}

}  // namespace tolvane
