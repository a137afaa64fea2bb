// The poll-latency group, on a service with 1000 idle web users: polls while
// 20 clients hold half-sent requests open and behind another web user's
// reply of 8 MiB, a 5000-lines/s hub flood to a web user polled every
// 100 ms, and the chat line's way from the hub to a poll.
#include <algorithm>
#include <optional>
#include <thread>

#include "bench/BigReply.h"
#include "bench/ChatLatency.h"
#include "bench/FloodDelivery.h"
#include "bench/HttpClient.h"
#include "bench/Measurements.h"
#include "bench/ServiceUnderTest.h"
#include "tests/support/Loopback.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHalfSentClients = 20;
constexpr double kWorstPollTargetMs = 20;
constexpr std::chrono::milliseconds kHalfSentPollPause{10};
constexpr double kFloodLinesPerSecond = 5000;
constexpr double kFloodP99TargetMs = 300;
// The service bounds what one web user may have waiting at 16 MiB; the
// flood's growth must stay well inside that.
constexpr double kFloodRssTargetMiB = 16;
// Added to the poll period to make the chat line's p99 target: with polls every 100 ms, a p99 of
// up to 110 ms passes.
constexpr double kLatencyAllowanceMs = 10;
constexpr std::size_t kFanOutLines = 30;
constexpr std::chrono::milliseconds kFanOutPause{50};

// Polls of `cid` for `window`, each timed from connect to the reply's end.
std::vector<double> timePolls(std::uint16_t port, const std::string& cid,
                              std::chrono::milliseconds window, std::size_t& failed) {
  // The window bounds when a poll may start, not when it ends, so the last one can run past it. An
  // unanswered poll gives no sample and would be invisible in the worst time, which is why it is
  // counted in `failed`; that count is added to, so the caller sets it to zero first.
  std::vector<double> samples;
  const auto end = Clock::now() + window;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    const std::optional<std::string> body = httpGet(port, "/" + cid);
    const auto done = Clock::now();
    if (body) {
      samples.push_back(millisecondsBetween(start, done));
    } else {
      ++failed;
    }
    // The pause follows answered and failed polls alike, which keeps the rate below 100 polls a
    // second.
    std::this_thread::sleep_for(kHalfSentPollPause);
  }
  return samples;
}

void measureHalfSent(const BenchOptions& options, ResultTable& table, ServiceUnderTest& service,
                     const std::string& cid) {
  const std::string name = cell("Worst poll behind %zu half-sent requests", kHalfSentClients);
  progress(options,
           cell("polls while %zu clients hold \"GET /x\" without its end", kHalfSentClients));
  // The vector owns the connections and lives until the function returns, so they are still held
  // while the polls are timed and while the open ones are counted.
  std::vector<loopback::Peer> halfSent;
  for (std::size_t i = 0; i < kHalfSentClients; ++i) {
    halfSent.push_back(loopback::connectTo(service.webPort()));
    // One client that fails ends the measurement, since the row's name promises the full number of
    // half-sent requests.
    if (!halfSent.back().valid() || !halfSent.back().sendAll("GET /x")) {
      table.addFailure(name, "a half-sent request could not be made");
      return;
    }
  }
  std::size_t failed = 0;
  const std::vector<double> samples =
      timePolls(service.webPort(), cid, options.halfSentWindow, failed);
  // The window lies well inside webtimeout, so every half-sent request
  // must still be open: otherwise they did not stand in the way throughout.
  std::size_t stillOpen = 0;
  // The wait of 0 makes this a look at the present state: a connection that has ended adds 0, one
  // still open adds 1.
  for (loopback::Peer& peer : halfSent) stillOpen += loopback::waitForPeerEnd(peer.fd(), 0) ? 0 : 1;
  if (samples.empty()) {
    table.addFailure(name, "no poll was answered");
    return;
  }
  const double worst = *std::max_element(samples.begin(), samples.end());
  std::string figure = cell("%.2f ms", worst);
  if (failed > 0) figure += cell(", %zu unanswered", failed);
  // The verdict needs three things at once: a worst poll of 19 ms still fails if one poll went
  // unanswered or only 19 of the 20 connections stayed open.
  table.add({name, figure,
             cell("%zu polls, median %.2f ms; %zu of %zu held open", samples.size(),
                  percentile(samples, 0.5), stillOpen, kHalfSentClients),
             cell("<= %.0f ms", kWorstPollTargetMs),
             worst <= kWorstPollTargetMs && failed == 0 && stillOpen == kHalfSentClients});
}

void measureFlood(const BenchOptions& options, ResultTable& table, Notes& notes, FakeHub& hub,
                  ServiceUnderTest& service) {
  const std::string name =
      cell("Hub flood %.0f lines/s for %.0f s, polls every %lld ms: p99 hub -> poll",
           kFloodLinesPerSecond, std::chrono::duration<double>(options.floodLength).count(),
           static_cast<long long>(options.pollPeriod.count()));
  const std::string cid = "flooded";
  FakeHubPeer* peer = nullptr;
  // The hub's end of the connection is looked up only after the web user was made; if either step
  // fails, `peer` is null and the check below stops before draining.
  if (service.createWebUser(cid, cid)) peer = hubPeerOf(hub, cid);
  if (peer == nullptr || !service.drainWebUsers({cid}, 0)) {
    table.addFailure(name, "the flooded web user could not be made");
    return;
  }
  progress(options, "hub flood to one web user");
  const FloodResult flood = runFlood(*peer, service.pid(), service.webPort(), cid,
                                     kFloodLinesPerSecond, options.floodLength, options.pollPeriod);
  if (flood.delaysMs.empty()) {
    table.addFailure(name, "no line arrived");
    return;
  }
  const double p99 = percentile(flood.delaysMs, 0.99);
  // Delivery is judged in a row of its own, apart from the delay: a fast p99 can pass while one
  // lost, doubled or swapped line, or a closed hub connection, fails the second row.
  const bool whole =
      flood.lost == 0 && flood.duplicated == 0 && flood.reordered == 0 && !flood.hubClosed;
  table.add({name, cell("%.1f ms", p99),
             cell("median %.1f ms, max %.1f ms", percentile(flood.delaysMs, 0.5),
                  percentile(flood.delaysMs, 1.0)),
             cell("<= %.0f ms", kFloodP99TargetMs), p99 <= kFloodP99TargetMs});
  table.add({"Hub flood: lines lost, duplicated, reordered",
             cell("%zu, %zu, %zu of %zu%s", flood.lost, flood.duplicated, flood.reordered,
                  flood.sent, flood.hubClosed ? " (hub closed)" : ""),
             "", "0, 0, 0", whole});
  // The operands become doubles before the subtraction, so a peak below the starting figure gives
  // a negative growth and not a wrapped unsigned number. Dividing by 1 << 20 turns bytes into MiB:
  // 12582912 bytes more are 12.00 MiB, within the target of 16.
  const double growthMiB =
      (static_cast<double>(flood.rssPeak) - static_cast<double>(flood.rssBefore)) / (1 << 20);
  table.add({"Hub flood: RSS growth at its peak", cell("%.2f MiB", growthMiB),
             cell("%.1f MiB before, %.1f MiB after the drain",
                  static_cast<double>(flood.rssBefore) / (1 << 20),
                  static_cast<double>(flood.rssAfter) / (1 << 20)),
             cell("<= %.0f MiB", kFloodRssTargetMiB), growthMiB <= kFloodRssTargetMiB});
  // A line handed over at a random moment waits half a period on average for the next poll, so 100
  // ms between polls already explains a median near 50 ms.
  notes.push_back(
      cell("The flood's delay is measured from the moment the bench hands a line to the fake hub's "
           "thread; a poll every %lld ms alone makes a median of half that.",
           static_cast<long long>(options.pollPeriod.count())));
}

void measureChatLine(const BenchOptions& options, ResultTable& table, FakeHub& hub,
                     ServiceUnderTest& service) {
  const std::string cid = "listener";
  FakeHubPeer* peer = nullptr;
  if (service.createWebUser(cid, cid)) peer = hubPeerOf(hub, cid);
  if (peer == nullptr || !service.drainWebUsers({cid}, 0)) {
    table.addFailure("Chat line hub -> poll", "the web user could not be made");
    return;
  }
  progress(options, cell("chat line latency over %zu lines", options.latencyLines));
  const LatencyResult latency =
      measureChatLatency(*peer, service.webPort(), cid, options.latencyLines, options.pollPeriod);
  // The period is part of the target below because a line that just misses a poll has to wait
  // almost a full period for the next one, however fast the service is.
  const double period = static_cast<double>(options.pollPeriod.count());
  const std::string what =
      cell("%zu lines, polls every %.0f ms", latency.milliseconds.size(), period);
  // Without samples there is nothing to take a percentile of, so this check must come before the
  // rows.
  if (latency.milliseconds.empty()) {
    table.addFailure("Chat line hub -> poll", "no line arrived");
    return;
  }
  // The median is given for information: it has an empty target and no verdict, unlike the p99
  // row.
  table.add({"Chat line hub -> poll, median",
             cell("%.1f ms", percentile(latency.milliseconds, 0.5)), what, "", std::nullopt});
  const double p99 = percentile(latency.milliseconds, 0.99);
  std::string p99Cell = cell("%.1f ms", p99);
  if (latency.lost > 0) p99Cell += cell(", %zu lost", latency.lost);
  // Lost lines have no delay and cannot raise the p99, so one lost line fails the row by itself.
  table.add({"Chat line hub -> poll, p99", p99Cell, what,
             cell("<= %.0f ms", period + kLatencyAllowanceMs),
             p99 <= period + kLatencyAllowanceMs && latency.lost == 0});
}

// One chat line to every web user at once, as a hub relays main chat: how
// long the service takes, once the hub has sent the line to the last web
// user's connection, until a poll of that web user returns it (polled
// without pause), next to the time the hub's own sends took.
void measureFanOut(const BenchOptions& options, ResultTable& table, FakeHub& hub,
                   ServiceUnderTest& service) {
  const std::string cid = "last";
  FakeHubPeer* peer = nullptr;
  if (service.createWebUser(cid, cid)) peer = hubPeerOf(hub, cid);
  // The name is built after the attempt to create the web user, so that the count of logged-in
  // users can include it.
  const std::string name =
      cell("Chat line to all %zu web users: hub's last send -> poll", hub.loggedInCount());
  if (peer == nullptr || !service.drainWebUsers({cid}, 0)) {
    table.addFailure(name, "the web user could not be made");
    return;
  }
  progress(options, cell("one chat line to every web user, %zu times", kFanOutLines));
  std::vector<double> serviceMs;
  std::vector<double> hubSends;
  for (std::size_t n = 0; n < kFanOutLines; ++n) {
    std::this_thread::sleep_for(kFanOutPause);
    // The number makes each round's text its own, so a line left over from an earlier round is not
    // taken for this one.
    const std::string text = "fan " + std::to_string(n);
    const auto start = Clock::now();
    hub.broadcast("<hub> " + text + "|");
    // If the send cannot be confirmed, the whole series ends here; rounds already measured are
    // kept and reported.
    if (!peer->waitUntilSent()) break;
    const auto sent = Clock::now();
    const auto giveUp = sent + std::chrono::seconds(5);
    // The deadline is checked only after a poll, so each round polls at least once. A round that
    // gives up adds no sample and the next one starts, which the row shows as, say, 29 of 30
    // lines.
    for (;;) {
      const std::optional<std::string> body = service.poll(cid);
      // The bar before the text and the newline after it make the match exact: looking for "fan 1"
      // does not stop at "fan 10".
      if (body && body->find("|" + text + "\n") != std::string::npos) {
        serviceMs.push_back(millisecondsBetween(sent, Clock::now()));
        // Both lists grow together, so the hub's median covers the same rounds as the service's.
        hubSends.push_back(millisecondsBetween(start, sent));
        break;
      }
      if (Clock::now() > giveUp) break;
    }
  }
  if (serviceMs.empty()) {
    table.addFailure(name, "no line arrived");
    return;
  }
  table.add(
      {name,
       cell("median %.2f ms, max %.2f ms", percentile(serviceMs, 0.5), percentile(serviceMs, 1.0)),
       cell("%zu of %zu lines; the fake hub's sends took median %.2f ms", serviceMs.size(),
            kFanOutLines, percentile(hubSends, 0.5)),
       "", std::nullopt});
}

}  // namespace

void measurePollLatency(const BenchOptions& options, ResultTable& table, Notes& notes) {
  // The hub comes first because the service's configuration needs its port. Destruction runs the
  // other way round, so the service goes while the hub still exists.
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  if (!hub.listening() || !service.serving()) {
    table.addFailure("Poll latency", "the service did not start");
    return;
  }
  progress(options, cell("logging in %zu idle web users", options.idleWebUsers));
  if (!addIdleWebUsers(service, hub, "idle", options.idleWebUsers, 0)) {
    table.addFailure("Poll latency", "the idle web users could not be logged in");
    return;
  }
  const std::string cid = "polled";
  if (!service.createWebUser(cid, cid) || !service.drainWebUsers({cid}, 0)) {
    table.addFailure("Poll latency", "the polled web user could not be made");
    return;
  }
  // The measurements run one after another on the same hub and service, and the web users made
  // earlier stay part of the load. The first two share the web user "polled", the last three make
  // their own. No result is checked here, so a failure recorded by one does not keep the next from
  // running.
  measureHalfSent(options, table, service, cid);
  measureBigReply(options, table, hub, service, cid);
  measureFlood(options, table, notes, hub, service);
  measureChatLine(options, table, hub, service);
  measureFanOut(options, table, hub, service);
}

}  // namespace tolvane
