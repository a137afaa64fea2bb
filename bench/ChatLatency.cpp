#include "bench/ChatLatency.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "bench/HttpClient.h"
#include "tests/support/FakeHubPeer.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// A line that no poll returned within this is counted as lost.
constexpr std::chrono::seconds kLinePatience{3};
constexpr std::string_view kSpeaker = "hub";

std::string chatLine(std::size_t number) {
  std::string line = "<";
  line += kSpeaker;
  line += "> line ";
  line += std::to_string(number);
  line += '|';
  return line;
}

// A poll body carries that chat line as this prefix and the line's number.
std::string pollLinePrefix() { return "2|" + std::string(kSpeaker) + "|line "; }

// The poller records when each numbered line first came back.
class Arrivals {
 public:
  void record(const std::string& body, Clock::time_point when) {
    const std::string prefix = pollLinePrefix();
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t start = 0;
    while (start < body.size()) {
      std::size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      const std::string line = body.substr(start, end - start);
      if (line.rfind(prefix, 0) == 0) {
        arrived_.emplace(std::stoul(line.substr(prefix.size())), when);
      }
      start = end + 1;
    }
    changed_.notify_all();
  }

  std::optional<Clock::time_point> waitFor(std::size_t number) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kLinePatience, [&] { return arrived_.count(number) > 0; })) {
      return std::nullopt;
    }
    return arrived_.at(number);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::size_t, Clock::time_point> arrived_;
};

}  // namespace

LatencyResult measureChatLatency(FakeHubPeer& peer, std::uint16_t webPort, const std::string& cid,
                                 std::size_t lines, std::chrono::milliseconds pollPeriod) {
  Arrivals arrivals;
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    // A fixed schedule, as a front-end's interval timer keeps it.
    auto next = Clock::now();
    while (!stop) {
      std::this_thread::sleep_until(next);
      const std::optional<std::string> body = httpGet(webPort, "/" + cid);
      if (body) arrivals.record(*body, Clock::now());
      next += pollPeriod;
    }
  });

  std::mt19937 random(20240601u);
  std::uniform_int_distribution<long> phase(0, std::chrono::microseconds(pollPeriod).count() - 1);
  LatencyResult result;
  for (std::size_t number = 0; number < lines; ++number) {
    // A random pause after the last arrival puts the send at a random point
    // of the poll period.
    std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
    const auto sent = Clock::now();
    peer.send(chatLine(number));
    const std::optional<Clock::time_point> arrived = arrivals.waitFor(number);
    if (!arrived) {
      ++result.lost;
      continue;
    }
    result.milliseconds.push_back(
        std::chrono::duration<double, std::milli>(*arrived - sent).count());
  }
  stop = true;
  poller.join();
  return result;
}

double percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto rank =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

}  // namespace tolvane
