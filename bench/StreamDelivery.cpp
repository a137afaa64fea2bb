// The stream group: the same hub lines to the same crowd of web users, once
// over held polls and once over streams, in one run. A hub says 20 lines a
// second to every web user (at 1000 and at 5000 of them); each row gives the
// service's CPU per delivered line in both modes and their ratio, the time
// from the hub's send to the last web user's read (p50, p99), RSS per web
// user, and that every line reached every web user once.
#include <sys/resource.h>

#include <thread>

#include "bench/ChatLatency.h"
#include "bench/DeliveryCrowd.h"
#include "bench/Measurements.h"
#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// Upper limit for the streams' CPU per delivered line divided by that of the held polls, so a
// smaller ratio is better and 1.0 would mean no gain.
constexpr double kCpuRatioTarget = 0.65;
constexpr double kLastReadP99TargetMs = 80;
constexpr auto kLinePeriod = std::chrono::milliseconds(50);  // 20 lines a second
// Used twice in a delivery run: after the logins, so that their work is over before the RSS
// baseline is taken, and again once the crowd listens, before deliveries and CPU are first read.
constexpr auto kSettle = std::chrono::milliseconds(1500);
// Time for the last lines to be read before the closing figures are taken; reads that come later
// are not in the count that the CPU is divided by.
constexpr auto kDrain = std::chrono::milliseconds(1500);

// Outcome of one delivery run. The figures mean something only when `ok` is true; otherwise `why`
// holds the reason that goes into the failure row.
struct Delivery {
  bool ok = false;
  std::string why;
  double cpuPerLineUs = 0;
  double cpuPercent = 0;
  double p50 = 0;
  double p99 = 0;
  // Bytes the service grew by per web user from just before the crowd connected to the end of the
  // drain. The logins and hub connections are already in the baseline, so this is the cost of the
  // delivery mode alone and can be negative.
  double rssPerVisitor = 0;
  std::size_t missing = 0;  // line reads that never came (or came twice)
};

// Runs one mode from login to figures with a hub, a service and a crowd of its own, all destroyed
// on return, so the next run inherits no memory or connections. Every early return leaves `ok`
// false and sets `why`.
Delivery deliver(const BenchOptions& options, std::size_t visitors, DeliveryCrowd::Mode mode,
                 std::size_t lines) {
  Delivery result;
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  if (!hub.listening() || !service.serving()) {
    result.why = "the service did not start";
    return result;
  }
  const char* const modeName = mode == DeliveryCrowd::Mode::Streams ? "streams" : "held polls";
  progress(options, cell("logging in %zu web users for %s", visitors, modeName));
  const auto cids = service.createWebUsers("d", "d", visitors);
  // A created web user only means that the service answered the request; the login at the hub
  // follows separately, and a broadcast would miss whoever is not logged in yet.
  if (!cids || !hub.waitForLoggedIn(visitors, std::chrono::seconds(300))) {
    result.why = "the web users could not be logged in";
    return result;
  }
  std::this_thread::sleep_for(kSettle);
  const auto rssBefore = residentBytes(service.pid());
  DeliveryCrowd crowd(service.webPort(), *cids, mode, lines);
  if (!crowd.running() || !crowd.waitUntilListening(std::chrono::seconds(120))) {
    result.why = "the web users could not listen";
    return result;
  }
  std::this_thread::sleep_for(kSettle);
  // Baseline for the counter, so that whatever the crowd read before the first numbered line is
  // not taken for a delivery.
  const std::uint64_t deliveredBefore = crowd.deliveries();
  progress(options,
           cell("%zu lines at 20 a second to %zu web users over %s", lines, visitors, modeName));
  std::vector<Clock::time_point> sent(lines);
  const auto cpuBefore = cpuSeconds(service.pid());
  const auto started = Clock::now();
  for (std::size_t k = 0; k < lines; ++k) {
    std::this_thread::sleep_until(started + k * kLinePeriod);
    // Stamped before the broadcast, so the delay to the last read includes the time the hub takes
    // to write to all its connections.
    sent[k] = Clock::now();
    hub.broadcast("<hub> line " + std::to_string(k) + "|");
  }
  std::this_thread::sleep_for(kDrain);
  // Read after the drain, so the CPU spent on the last lines is included. The window below covers
  // the drain too, which slightly lowers the percentage of a core but not the CPU per line.
  const auto cpuAfter = cpuSeconds(service.pid());
  const double window = std::chrono::duration<double>(Clock::now() - started).count();
  const auto rss = residentBytes(service.pid());
  const std::uint64_t delivered = crowd.deliveries() - deliveredBefore;
  crowd.finish();
  if (!cpuBefore || !cpuAfter || !rss || !rssBefore || delivered == 0) {
    result.why = "cannot read /proc, or nothing was delivered";
    return result;
  }
  std::vector<double> lastReads;
  for (std::size_t k = 0; k < lines; ++k) {
    // A line whose reader count is off adds the difference to `missing` and gives no delay sample:
    // with 1000 web users, 997 readers add 3 and 1002 add 2. The percentiles therefore describe
    // only lines with a full count.
    if (crowd.readers(k) != visitors) {
      result.missing +=
          crowd.readers(k) > visitors ? crowd.readers(k) - visitors : visitors - crowd.readers(k);
      continue;
    }
    lastReads.push_back(millisecondsBetween(sent[k], crowd.lastRead(k)));
  }
  if (lastReads.empty()) {
    result.why = "no line reached every web user";
    return result;
  }
  result.ok = true;
  // `delivered` counts reads, not lines sent: 1200 lines to 1000 web users are 1,200,000
  // deliveries, and 3 s of CPU over them gives 2.5 us each.
  result.cpuPerLineUs = (*cpuAfter - *cpuBefore) / static_cast<double>(delivered) * 1e6;
  result.cpuPercent = (*cpuAfter - *cpuBefore) / window * 100;
  result.p50 = percentile(lastReads, 0.5);
  result.p99 = percentile(lastReads, 0.99);
  result.rssPerVisitor =
      (static_cast<double>(*rss) - static_cast<double>(*rssBefore)) / static_cast<double>(visitors);
  // Failures of the crowd count as missing, so a run with any of them cannot meet its target even
  // when every line has its full count of readers.
  if (crowd.failures() > 0) result.missing += crowd.failures();
  return result;
}

std::string described(const Delivery& d) {
  std::string text = cell(
      "%.2f us per line, %.1f%% of a core; last read p50 %.1f ms, p99 %.1f ms; "
      "%+.0f B RSS per web user",
      d.cpuPerLineUs, d.cpuPercent, d.p50, d.p99, d.rssPerVisitor);
  if (d.missing > 0) text += cell("; %zu reads missing or repeated", d.missing);
  return text;
}

// As many of `wanted` web users with a stream each as the open-file limit
// lets both the service (which inherits it) and this process serve: three
// descriptors each, a hub connection, a stream and the connection of its
// first acknowledgement (of what the login brought), beside 200 others.
std::size_t streamsThatFit(std::size_t wanted) {
  constexpr std::size_t kOtherDescriptors = 200;
  rlimit limit{};
  // Without a readable or finite soft limit there is nothing to cap by, so the wanted number
  // stands.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  const std::size_t open = static_cast<std::size_t>(limit.rlim_cur);
  // With a limit of 1024 this gives (1024 - 200) / 3 = 274 web users. The comparison comes first
  // because the subtraction is unsigned and would wrap around for a limit below 200.
  return open > kOtherDescriptors ? std::min(wanted, (open - kOtherDescriptors) / 3) : 0;
}

// Idle web users with open streams: what they cost the service while
// nothing is said, keep-alives included, and the requests they make.
void measureIdleStreams(const BenchOptions& options, ResultTable& table) {
  const std::size_t count = streamsThatFit(options.manyIdleWebUsers);
  const std::string name = cell("%zu idle web users with open streams", count);
  FakeHub hub(loginHub());
  ServiceConfig config{hub.port()};
  config.statusPort = true;
  ServiceUnderTest service(options.serviceExecutable, config);
  if (!hub.listening() || !service.serving()) {
    table.addFailure(name, "the service did not start");
    return;
  }
  progress(options, cell("logging in %zu idle web users", count));
  const auto cids = service.createWebUsers("s", "s", count);
  if (!cids || !hub.waitForLoggedIn(count, std::chrono::seconds(300))) {
    table.addFailure(name, "the web users could not be logged in (open-file limits?)");
    return;
  }
  // No numbered line is sent in this measurement, so the crowd gets room for just one; only its
  // comments, failures and listening count are used.
  DeliveryCrowd crowd(service.webPort(), *cids, DeliveryCrowd::Mode::Streams, 1);
  if (!crowd.running() || !crowd.waitUntilListening(std::chrono::seconds(120))) {
    table.addFailure(name, cell("%zu of the streams opened, %llu failed", crowd.listening(),
                                static_cast<unsigned long long>(crowd.failures())));
    return;
  }
  // What the logins brought is acknowledged, once, within the first 2 s.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string streamSample = "tolvane_requests_total{route=\"live_stream\"}";
  const std::string ackSample = "tolvane_requests_total{route=\"live_ack\"}";
  const double window = std::chrono::duration<double>(options.streamIdleWindow).count();
  progress(options, cell("CPU, requests and keep-alives over %.0f s", window));
  // The counters are read outside the CPU measurement on both sides, so the requests for the
  // metrics do not fall into the measured CPU.
  const auto streamsBefore = service.metric(streamSample);
  const auto acksBefore = service.metric(ackSample);
  const std::uint64_t commentsBefore = crowd.comments();
  const auto cpu = cpuPercentOver({service.pid()}, options.streamIdleWindow);
  const auto streamsAfter = service.metric(streamSample);
  const auto acksAfter = service.metric(ackSample);
  const std::uint64_t comments = crowd.comments() - commentsBefore;
  const auto rss = residentBytes(service.pid());
  crowd.finish();
  if (!streamsBefore || !acksBefore || !streamsAfter || !acksAfter) {
    table.addFailure(name, "cannot read the status port");
    return;
  }
  if (!cpu[0] || !rss) {
    table.addFailure(name, "cannot read /proc");
    return;
  }
  // Turns a total over the window into a rate per web user and minute: with a 30 s window and 600
  // web users, 300 comments become 300 * 60 / 30 / 600 = 1.
  const double perMinute = 60 / window / static_cast<double>(count);
  const double requests = (*streamsAfter - *streamsBefore) + (*acksAfter - *acksBefore);
  table.add({name + ": service CPU and requests",
             cell("%.3f%% of one core; %.3f requests per web user per minute", *cpu[0],
                  requests * perMinute),
             cell("%.2f keep-alive comments per web user per minute; %.1f MiB RSS; %llu failed",
                  static_cast<double>(comments) * perMinute, static_cast<double>(*rss) / (1 << 20),
                  static_cast<unsigned long long>(crowd.failures())),
             "", std::nullopt});
}

}  // namespace

void measureStreamDelivery(const BenchOptions& options, ResultTable& table, Notes& notes) {
  // A quick run gets an empty list and skips the delivery rows, while the idle streams below are
  // still measured.
  for (const std::size_t visitors :
       options.quick ? std::vector<std::size_t>{} : options.streamVisitorCounts) {
    const std::size_t lines = options.streamLines;
    const std::string name =
        cell("%zu web users, a hub saying 20 lines/s for %zu s", visitors, lines / 20);
    // The modes run one after the other with the same crowd size and line count, so that the ratio
    // compares like with like on the same machine.
    const Delivery polls = deliver(options, visitors, DeliveryCrowd::Mode::Polls, lines);
    const Delivery streams = deliver(options, visitors, DeliveryCrowd::Mode::Streams, lines);
    if (!polls.ok || !streams.ok) {
      table.addFailure(name, !polls.ok ? "held polls: " + polls.why : "streams: " + streams.why);
      continue;
    }
    const double ratio = streams.cpuPerLineUs / polls.cpuPerLineUs;
    // Passing needs complete delivery in both modes, since a mode that lost lines would make the
    // ratio meaningless; the row after it judges the streams alone.
    table.add(
        {name + ": service CPU per delivered line, streams / held polls",
         cell("%.2fx (%.2f us against %.2f us)", ratio, streams.cpuPerLineUs, polls.cpuPerLineUs),
         "held polls in the same run", cell("<= %.2fx, every line once", kCpuRatioTarget),
         ratio <= kCpuRatioTarget && streams.missing == 0 && polls.missing == 0});
    table.add({name + ": streams", described(streams), "held polls: " + described(polls),
               cell("p99 <= %.0f ms", kLastReadP99TargetMs),
               streams.p99 <= kLastReadP99TargetMs && streams.missing == 0});
  }
  measureIdleStreams(options, table);
  notes.push_back(
      "The stream group's web users are served by 4 threads of this process; a streamer "
      "acknowledges at most every 2 s on a kept connection of its own, as the page does, and "
      "those requests are in the service's CPU. The last read is the latest of all web users' "
      "reads of a line, from the moment the fake hub was told to send it to every connection.");
}

}  // namespace tolvane
