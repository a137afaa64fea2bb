#include "bench/TurnCost.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "gateway/WebApi.h"
#include "platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clock reads are spread over this many calls, so that they do not weigh on
// calls that cost only nanoseconds.
constexpr int kCallsPerClockRead = 64;
// Calls in a row that find every queue empty before the web users count as idle.
constexpr int kQuietCalls = 50;
constexpr std::chrono::seconds kLoginPatience{30};

// Runs `call` for at least `batch` and returns the time of one call in microseconds.
template <typename Call>
double microsecondsPerCall(std::chrono::milliseconds batch, Call call) {
  std::size_t calls = 0;
  const auto start = Clock::now();
  auto now = start;
  while (now - start < batch) {
    for (int i = 0; i < kCallsPerClockRead; ++i) call();
    calls += kCallsPerClockRead;
    now = Clock::now();
  }
  return std::chrono::duration<double, std::micro>(now - start).count() /
         static_cast<double>(calls);
}

FakeHubOptions loginHub() {
  FakeHubOptions options;
  options.autoLogin = true;
  return options;
}

}  // namespace

TurnBench::TurnBench(std::size_t webUsers) : webUsers_(webUsers), hub_(loginHub()) {
  if (!hub_.listening()) return;
  settings_.hubaddress = "127.0.0.1";
  settings_.hubport = hub_.port();
  // Nobody polls here: the web users must outlive the measurement.
  settings_.hubtimeout = std::numeric_limits<std::int32_t>::max();
  settings_.webtimeout = 5000;
  for (std::size_t i = 0; i < webUsers; ++i) {
    const std::string nick = "turn" + std::to_string(i);
    WebUser& user = registry_["cid" + std::to_string(i)];
    user.hub = std::make_unique<HubClient>(settings_.hubaddress.c_str(), settings_.hubport,
                                           nick.c_str(), settings_.hubshare);
    user.lastRequestTick = platform::GetTickCount();
    if (!user.hub->isConnected()) return;
  }
  ready_ = drain();
}

// Runs turns until the logins are over and nothing arrives any more, then
// empties the pending lists: what is measured is the idle turn.
bool TurnBench::drain() {
  const auto deadline = Clock::now() + kLoginPatience;
  int quiet = 0;
  while (quiet < kQuietCalls) {
    if (Clock::now() > deadline) return false;
    // The turns themselves carry the logins forward.
    serviceWebUsers(registry_, settings_);
    bool idle = hub_.loggedInCount() == webUsers_;
    for (const auto& [cid, user] : registry_) idle = idle && user.hub->queuedEvents() == 0;
    quiet = idle ? quiet + 1 : 0;
  }
  for (auto& [cid, user] : registry_) user.pending.clear();
  return true;
}

double TurnBench::timeTurn(std::chrono::milliseconds batch) {
  return microsecondsPerCall(batch, [&] { serviceWebUsers(registry_, settings_); });
}

// A drop would leave fewer web users than the figure is divided by.
bool TurnBench::intact() const { return registry_.size() == webUsers_; }

ReceiveBench::ReceiveBench(std::size_t sockets) {
  if (!hub_.listening()) return;
  for (std::size_t i = 0; i < sockets; ++i) {
    connections_.push_back(Socket::connect("127.0.0.1", hub_.port()));
    if (!connections_.back().isOpen()) return;
    handles_.push_back(connections_.back().handle());
  }
  ready_ = !handles_.empty();
}

double ReceiveBench::timeReceive(std::chrono::milliseconds batch) {
  char buffer[4096];  // the size every receive of the service asks for
  return microsecondsPerCall(batch, [&] {
    platform::recv(handles_[next_], buffer, sizeof buffer, 0);
    next_ = next_ + 1 == handles_.size() ? 0 : next_ + 1;
  });
}

double sleepMilliseconds(std::size_t sleeps) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < sleeps; ++i) platform::Sleep(1);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
         static_cast<double>(sleeps);
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}
