// The live group, on the live routes: how long a hub line takes until the
// reply of a held poll carries it, while 1000 other web users hold polls;
// what 10 000 idle web users holding polls cost the service and how many
// requests they send; and, in LiveLoss.cpp, nothing lost behind a proxy that
// resets replies.
#include <sys/resource.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "bench/ChatLatency.h"
#include "bench/HeldPollers.h"
#include "bench/KeptConnection.h"
#include "bench/LiveBody.h"
#include "bench/Measurements.h"
#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"
#include "tests/support/FakeHubPeer.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kHeldLatencyTargetMs = 5;
// A page re-polls at once when a reply comes; the next line follows after
// a pause drawn from this range, so each finds a poll held, at a random
// point of its hold.
constexpr std::chrono::microseconds kLinePauseMin{1000};
constexpr std::chrono::microseconds kLinePauseMax{30000};
constexpr std::chrono::seconds kLinePatience{5};
constexpr std::chrono::seconds kHoldPatience{300};
// What an idle web user may send at most: one request per 20 s.
constexpr double kIdleRequestsPerSecondTarget = 1.0 / 20;
constexpr std::chrono::milliseconds kSettle{1000};
constexpr std::string_view kSpeaker = "hub";
constexpr std::string_view kLineWord = "line ";
// Descriptors beside two per web user (its hub connection and its held
// poll's connection, in the service and in this process alike): listeners,
// the status port, pipes, and the service's own reserve of 64.
constexpr std::size_t kOtherDescriptors = 200;

// As many of `wanted` web users holding polls as the open-file limit lets
// both the service (which inherits it) and this process serve.
std::size_t heldPollsThatFit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const std::size_t open = static_cast<std::size_t>(limit.rlim_cur);
  return open > kOtherDescriptors ? std::min(wanted, (open - kOtherDescriptors) / 2) : 0;
}

// The lines of the watched web user's replies, by number, when they came.
class Arrivals {
 public:
  void record(std::size_t number, Clock::time_point when) {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_.emplace(number, when);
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

// Live polls with a short wait until one brings nothing: what the login
// brought is taken. The acknowledgement to go on with, or nothing.
std::optional<std::uint64_t> takeEverything(KeptConnection& connection, const std::string& cid) {
  std::uint64_t ack = 0;
  for (int i = 0; i < 1000; ++i) {
    const auto reply = connection.get(livePollPath(cid, ack, 200), std::chrono::seconds(10));
    if (!reply || reply->status != 200) return std::nullopt;
    const auto body = parseLiveBody(reply->body);
    if (!body || body->hubClosed) return std::nullopt;
    if (body->lines.empty()) return ack;
    ack = acknowledgementAfter(*body, ack);
  }
  return std::nullopt;
}

// The numbered line "<hub> line N" of the watched web user's chat.
std::optional<std::size_t> lineNumber(const LiveLine& line) {
  if (line.type != 2 || line.first != kSpeaker || line.second.rfind(kLineWord, 0) != 0) {
    return std::nullopt;
  }
  return std::stoul(line.second.substr(kLineWord.size()));
}

void measureHeldLatency(const BenchOptions& options, ResultTable& table) {
  const std::string name = cell("Hub line -> held poll's reply, %zu other web users holding polls",
                                options.idleWebUsers);
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  if (!hub.listening() || !service.serving()) {
    table.addFailure(name, "the service did not start");
    return;
  }
  progress(options, cell("logging in %zu idle web users", options.idleWebUsers));
  const auto cids = service.createWebUsers("idle", "idle", options.idleWebUsers);
  if (!cids || !hub.waitForLoggedIn(options.idleWebUsers, std::chrono::seconds(120))) {
    table.addFailure(name, "the idle web users could not be logged in");
    return;
  }
  HeldPollers idle(service.webPort(), *cids, options.liveWaitMs);
  const std::string cid = "watched";
  FakeHubPeer* peer = nullptr;
  if (service.createWebUser(cid, cid)) peer = hubPeerOf(hub, cid);
  KeptConnection connection(service.webPort());
  const std::optional<std::uint64_t> firstAck =
      peer != nullptr ? takeEverything(connection, cid) : std::nullopt;
  if (!idle.running() || !idle.waitUntilHolding(options.idleWebUsers, kHoldPatience) || !firstAck) {
    table.addFailure(name, "the web users could not hold their polls");
    return;
  }

  progress(options, cell("%zu hub lines, each to a held poll", options.heldLatencyLines));
  Arrivals arrivals;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> failedPolls{0};
  std::thread watcher([&] {
    std::uint64_t ack = *firstAck;
    while (!stop) {
      const auto reply = connection.get(livePollPath(cid, ack, options.liveWaitMs),
                                        std::chrono::milliseconds(options.liveWaitMs + 10000));
      const Clock::time_point when = Clock::now();
      const auto body = reply && reply->status == 200 ? parseLiveBody(reply->body) : std::nullopt;
      if (!body) {
        ++failedPolls;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      ack = acknowledgementAfter(*body, ack);
      for (const LiveLine& line : body->lines) {
        if (const auto number = lineNumber(line)) arrivals.record(*number, when);
      }
    }
  });

  std::mt19937 random(20261222u);
  std::uniform_int_distribution<long> pause(kLinePauseMin.count(), kLinePauseMax.count());
  std::vector<double> samples;
  std::size_t lost = 0;
  for (std::size_t number = 0; number < options.heldLatencyLines; ++number) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    const Clock::time_point sent = Clock::now();
    std::string line = "<";
    line += kSpeaker;
    line += "> ";
    line += kLineWord;
    line += std::to_string(number) + "|";
    peer->send(line);
    const std::optional<Clock::time_point> arrived = arrivals.waitFor(number);
    if (!arrived) {
      ++lost;
      continue;
    }
    samples.push_back(millisecondsBetween(sent, *arrived));
  }
  stop = true;
  // The last held poll ends with one line more.
  peer->send("<hub> the end|");
  watcher.join();
  if (samples.empty()) {
    table.addFailure(name, "no line arrived");
    return;
  }
  const double p99 = percentile(samples, 0.99);
  std::string figure = cell("p99 %.2f ms", p99);
  if (lost > 0) figure += cell(", %zu lost", lost);
  if (failedPolls > 0)
    figure += cell(", %llu polls failed", static_cast<unsigned long long>(failedPolls));
  table.add({name, figure,
             cell("p50 %.2f ms, max %.2f ms over %zu lines; idle web users' polls: %llu failed",
                  percentile(samples, 0.5), percentile(samples, 1.0), samples.size(),
                  static_cast<unsigned long long>(idle.failures())),
             cell("<= %.0f ms p99", kHeldLatencyTargetMs),
             p99 <= kHeldLatencyTargetMs && lost == 0 && failedPolls == 0 && idle.failures() == 0});
}

void measureIdleHeld(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::size_t count = heldPollsThatFit(options.manyIdleWebUsers);
  if (count < options.manyIdleWebUsers) {
    notes.push_back(
        cell("The open-file limit (ulimit -Hn) leaves room for %zu web users holding "
             "polls, not %zu: each takes two descriptors in the service and two here.",
             count, options.manyIdleWebUsers));
  }
  const std::string name = cell("%zu idle web users holding polls", count);
  FakeHub hub(loginHub());
  ServiceConfig config{hub.port()};
  config.statusPort = true;
  ServiceUnderTest service(options.serviceExecutable, config);
  if (!hub.listening() || !service.serving()) {
    table.addFailure(name, "the service did not start");
    return;
  }
  progress(options, cell("logging in %zu idle web users", count));
  const auto cids = service.createWebUsers("held", "held", count);
  if (!cids || !hub.waitForLoggedIn(count, std::chrono::seconds(300))) {
    table.addFailure(name, "the web users could not be logged in (open-file limits?)");
    return;
  }
  std::this_thread::sleep_for(kSettle);
  const std::optional<std::size_t> rssBefore = residentBytes(service.pid());
  progress(options, cell("%zu web users holding live polls", count));
  HeldPollers pollers(service.webPort(), *cids, options.liveWaitMs);
  const std::string heldSample = "tolvane_live_polls_held";
  bool allHeld = pollers.running() && pollers.waitUntilHolding(count, kHoldPatience);
  // Each ended poll is followed at once by the next, so at any moment all
  // but a few are held.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (allHeld && service.metric(heldSample).value_or(0) + 10 < static_cast<double>(count)) {
    if (Clock::now() > deadline) allHeld = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!allHeld) {
    table.addFailure(name, cell("only %zu of the web users' polls were held", pollers.holding()));
    return;
  }
  std::this_thread::sleep_for(kSettle);

  const std::string requestSample = "tolvane_requests_total{route=\"live_poll\"}";
  const double window = std::chrono::duration<double>(options.liveIdleWindow).count();
  progress(options, cell("requests, CPU and RSS over %.0f s", window));
  const auto arrivedBefore = service.metric(requestSample);
  const std::uint64_t sentBefore = pollers.requests();
  const std::uint64_t failuresBefore = pollers.failures();
  const auto cpu = cpuPercentOver({service.pid()}, options.liveIdleWindow);
  const auto arrivedAfter = service.metric(requestSample);
  const std::uint64_t sent = pollers.requests() - sentBefore;
  const std::uint64_t failures = pollers.failures() - failuresBefore;
  const auto held = service.metric(heldSample);
  const std::optional<std::size_t> rss = residentBytes(service.pid());
  if (!arrivedBefore || !arrivedAfter || !cpu[0] || !rss || !rssBefore || !held) {
    table.addFailure(name, "cannot read the status port or /proc");
    return;
  }
  const double arrived = *arrivedAfter - *arrivedBefore;
  const double perUser = arrived / window / static_cast<double>(count);
  std::string figure = cell("%.4f/s per web user (one per %.1f s), %.0f/s in all", perUser,
                            perUser > 0 ? 1 / perUser : 0, arrived / window);
  if (failures > 0) figure += cell(", %llu failed", static_cast<unsigned long long>(failures));
  table.add({name + ": requests arriving", figure,
             cell("%llu sent by the clients in %.0f s; %.0f polls held at the end",
                  static_cast<unsigned long long>(sent), window, *held),
             "<= 1 per 20 s per web user",
             perUser <= kIdleRequestsPerSecondTarget && failures == 0});
  table.add({name + ": service CPU", cell("%.3f%% of one core", *cpu[0]),
             cell("%.1f us per request", arrived > 0 ? *cpu[0] / 100 * window / arrived * 1e6 : 0),
             "", std::nullopt});
  const double growth = static_cast<double>(*rss) - static_cast<double>(*rssBefore);
  table.add({name + ": service RSS", cell("%.1f MiB", static_cast<double>(*rss) / (1 << 20)),
             cell("%.1f MiB before the polls, %+.0f B per held poll",
                  static_cast<double>(*rssBefore) / (1 << 20), growth / static_cast<double>(count)),
             "", std::nullopt});
  notes.push_back(cell(
      "Live polls ask a wait of %llu ms, the longest the chat page asks (the service would hold "
      "one for 60 s at this hubtimeout). "
      "Each idle web user's first held poll asks a wait drawn at random up to that, so that "
      "their ends are spread over the wait from the start, as for pages opened at different "
      "times; the requests are the service's own count (tolvane_requests_total, live_poll).",
      static_cast<unsigned long long>(options.liveWaitMs)));
}

}  // namespace

void measureLive(const BenchOptions& options, ResultTable& table, Notes& notes) {
  measureHeldLatency(options, table);
  measureIdleHeld(options, table, notes);
  measureLiveLoss(options, table, notes);
}

}  // namespace tolvane
