#include "bench/Measurements.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "bench/ChatLatency.h"
#include "bench/ProcStats.h"
#include "bench/ReferenceServer.h"
#include "bench/RequestLoad.h"
#include "bench/ServiceUnderTest.h"
#include "bench/TurnCost.h"
#include "tests/support/FakeHub.h"
#include "tests/support/FreePort.h"

namespace {

// Targets.
constexpr double kMinimumShareOfReference = 0.95;
constexpr double kLatencyAllowanceMs = 10;
constexpr double kMaximumReceiveMultiple = 2.0;
constexpr double kMaximumBytesPerWebUser = 4096;
constexpr double kMaximumBytesPerRosterEntry = 200;

// Freed memory is not handed back at once; the figure is read after this.
constexpr std::chrono::milliseconds kSettle{300};
constexpr std::size_t kSleepSamples = 2000;
// Timed batches per figure of the in-process turn measurement; the median counts.
constexpr int kTimingRounds = 7;

// A line on standard error per step, with the seconds since the run began,
// so that a long run shows where it is and the table stays clean.
void progress(const BenchOptions& options, const std::string& text) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - options.started).count();
  std::fprintf(stderr, "[%6.1f s] %s\n", seconds, text.c_str());
  std::fflush(stderr);
}

FakeHubOptions loginHub(std::size_t users = 0) {
  FakeHubOptions options;
  options.autoLogin = true;
  options.users = FakeHub::numberedNicks("user", users);
  return options;
}

void addRequestRate(ResultTable& table, int clients, const LoadResult& service,
                    const LoadResult& reference) {
  const double share = service.requestsPerSecond / reference.requestsPerSecond;
  std::string serviceCell = cell("%.1f/s (%.1f%%)", service.requestsPerSecond, share * 100);
  if (service.failed + reference.failed > 0) {
    serviceCell += cell(", %zu+%zu failed", service.failed, reference.failed);
  }
  table.add({cell("Requests/s, %d client%s, 1 web user", clients, clients == 1 ? "" : "s"),
             serviceCell, cell("reference %.1f/s", reference.requestsPerSecond),
             cell(">= %.0f%% of reference", kMinimumShareOfReference * 100),
             share >= kMinimumShareOfReference && service.failed == 0});
}

void addLatency(ResultTable& table, const BenchOptions& options, const LatencyResult& latency) {
  const double period = static_cast<double>(options.pollPeriod.count());
  const std::string what =
      cell("%zu lines, polls every %.0f ms", latency.milliseconds.size(), period);
  if (latency.milliseconds.empty()) {
    table.addFailure("Chat line hub -> poll", "no line arrived");
    return;
  }
  const double median = percentile(latency.milliseconds, 0.5);
  const double p99 = percentile(latency.milliseconds, 0.99);
  table.add({"Chat line hub -> poll, median", cell("%.1f ms", median), what, "", std::nullopt});
  std::string p99Cell = cell("%.1f ms", p99);
  if (latency.lost > 0) p99Cell += cell(", %zu lost", latency.lost);
  table.add({"Chat line hub -> poll, p99", p99Cell, what,
             cell("<= %.0f ms", period + kLatencyAllowanceMs),
             p99 <= period + kLatencyAllowanceMs && latency.lost == 0});
}

// The idle service next to a reference loop that receives from as many idle
// connections as the service has web users, over the same window.
void addIdleCpu(ResultTable& table, const BenchOptions& options, pid_t service,
                std::size_t webUsers) {
  const std::string name = cell("Idle CPU, %zu web users", webUsers);
  progress(options, cell("idle CPU with %zu web users, next to the reference loop", webUsers));
  ReferenceProcess reference(options.selfExecutable, pickFreePort(), static_cast<int>(webUsers));
  if (!reference.waitUntilServing()) {
    table.addFailure(name, "the reference loop did not start");
    return;
  }
  const auto percent = cpuPercentOver({service, reference.pid()}, options.idleWindow);
  if (!percent[0] || !percent[1]) {
    table.addFailure(name, "cannot read /proc");
    return;
  }
  table.add({name, cell("%.1f%% of one core", *percent[0]), cell("reference %.1f%%", *percent[1]),
             "", std::nullopt});
}

// The description a roster entry keeps for a fake hub user: what stands
// between "$ALL nick " and the next "$" of the user's information.
std::size_t descriptionLength(const std::string& nick) {
  const std::string line = FakeHub::myInfoLine(nick);
  const std::size_t start = std::string("$MyINFO $ALL ").size() + nick.size() + 1;
  return line.find('$', start) - start;
}

// The bytes of nick and description text an average roster entry holds.
double textBytesPerEntry(std::size_t hubUsers) {
  double total = 0;
  for (const std::string& nick : FakeHub::numberedNicks("user", hubUsers)) {
    total += static_cast<double>(nick.size() + descriptionLength(nick));
  }
  return hubUsers == 0 ? 0 : total / static_cast<double>(hubUsers);
}

// Resident bytes that `webUsers` more web users add to a service on `hub`,
// per web user, once everything they were sent has been polled away. They
// are made `batch` at a time, each batch drained before the next. `warmUpUsers`
// web users are made and drained before the baseline is read, so that one-
// time costs (code paged in, the heap's first growth, the memory one batch
// needs on its way in and frees again) stay out of the figure. The service
// is left running with its web users for what follows.
std::optional<double> bytesPerWebUser(const BenchOptions& options, ServiceUnderTest& service,
                                      std::size_t webUsers, std::size_t hubUsers,
                                      const std::string& prefix, std::size_t batch,
                                      std::size_t warmUpUsers) {
  const auto warmUp = service.createWebUsers(prefix + "warm", prefix + "warm", warmUpUsers);
  if (!warmUp || !service.drainWebUsers(*warmUp, hubUsers)) return std::nullopt;
  std::this_thread::sleep_for(kSettle);
  const std::optional<std::size_t> before = residentBytes(service.pid());
  progress(options,
           cell("creating %zu web users, %zu at a time, and polling each batch until its events "
                "are drained",
                webUsers, batch));
  for (std::size_t made = 0; made < webUsers; made += batch) {
    const std::size_t count = std::min(batch, webUsers - made);
    const std::string batchPrefix = prefix + std::to_string(made) + "_";
    const auto cids = service.createWebUsers(batchPrefix, batchPrefix, count);
    if (!cids || !service.drainWebUsers(*cids, hubUsers)) return std::nullopt;
  }
  std::this_thread::sleep_for(kSettle);
  const std::optional<std::size_t> after = residentBytes(service.pid());
  if (!before || !after) return std::nullopt;
  return (static_cast<double>(*after) - static_cast<double>(*before)) /
         static_cast<double>(webUsers);
}

}  // namespace

void BenchOptions::makeQuick() {
  quick = true;
  loadWarmup = std::chrono::milliseconds(300);
  loadWindow = std::chrono::milliseconds(1500);
  latencyLines = 60;
  timingBatch = std::chrono::milliseconds(50);
  memoryWebUsers = 300;
  rosterWebUsers = 40;
  rosterBatch = 20;
  idleWindow = std::chrono::milliseconds(2000);
}

void measureRequests(const BenchOptions& options, ResultTable& table, Notes& notes) {
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, hub.port());
  if (!hub.listening() || !service.serving()) {
    table.addFailure("Requests/s", "the service did not start");
    return;
  }
  addIdleCpu(table, options, service.pid(), 0);

  const std::string cid = "bench";
  if (!service.createWebUser(cid, "bench") || !service.drainWebUsers({cid}, 0)) {
    table.addFailure("Requests/s", "the web user could not be made");
    return;
  }
  // The reference receives from one idle connection per turn, as the service
  // does from the one web user's hub connection.
  ReferenceProcess reference(options.selfExecutable, pickFreePort(), 1);
  if (!reference.waitUntilServing()) {
    table.addFailure("Requests/s", "the reference loop did not start");
    return;
  }
  for (const int clients : {1, 10}) {
    progress(options,
             cell("requests per second with %d client(s): service, then reference", clients));
    const LoadResult served = runRequestLoad(service.webPort(), "/" + cid, clients,
                                             options.loadWarmup, options.loadWindow);
    const LoadResult referenced = runRequestLoad(reference.port(), "/" + cid, clients,
                                                 options.loadWarmup, options.loadWindow);
    addRequestRate(table, clients, served, referenced);
  }

  progress(options, cell("chat line latency over %zu lines", options.latencyLines));
  addLatency(
      table, options,
      measureChatLatency(hub, service.webPort(), cid, options.latencyLines, options.pollPeriod));

  const double sleep = sleepMilliseconds(kSleepSamples);
  notes.push_back(
      cell("A 1 ms sleep lasts %.3f ms here. Every request costs the service two of "
           "them (the turn's and the wait before the request is read), so one "
           "request per turn tops out near %.0f requests/s, with or without web users.",
           sleep, 1000.0 / (2 * sleep)));
}

void measureTurnCost(const BenchOptions& options, ResultTable& table, Notes& notes) {
  progress(options, "cost of a turn without web users and of an empty receive");
  TurnBench idleTurn(0);
  ReceiveBench oneSocket(1);
  if (!idleTurn.ready() || !oneSocket.ready()) {
    table.addFailure("Turn cost", "no loopback connection to measure with");
    return;
  }
  std::vector<double> idleSamples;
  for (int round = 0; round < kTimingRounds; ++round) {
    idleSamples.push_back(idleTurn.timeTurn(options.timingBatch));
  }
  table.add({"Turn cost, 0 web users", cell("%.3f us per turn", median(idleSamples)), "", "",
             std::nullopt});

  for (const std::size_t webUsers : options.turnWebUsers) {
    if (webUsers == 0) continue;
    progress(options, cell("cost of a turn with %zu web users", webUsers));
    const std::string name = cell("Turn cost per web user, %zu web users", webUsers);
    TurnBench turns(webUsers);
    ReceiveBench spreadSockets(webUsers);
    if (!turns.ready() || !spreadSockets.ready()) {
      table.addFailure(name, "the web users could not be set up");
      continue;
    }
    // Interleaved rounds: a moment when the machine is busy elsewhere slows
    // the turn and the receives it is compared with alike.
    std::vector<double> perWebUser, receive, spread, multiple;
    for (int round = 0; round < kTimingRounds; ++round) {
      const double base = idleTurn.timeTurn(options.timingBatch);
      receive.push_back(oneSocket.timeReceive(options.timingBatch));
      perWebUser.push_back((turns.timeTurn(options.timingBatch) - base) /
                           static_cast<double>(webUsers));
      spread.push_back(spreadSockets.timeReceive(options.timingBatch));
      multiple.push_back(perWebUser.back() / receive.back());
    }
    if (!turns.intact()) {
      table.addFailure(name, "a web user was dropped while measuring");
      continue;
    }
    const double ratio = median(multiple);
    table.add({name, cell("%.3f us (%.2fx)", median(perWebUser), ratio),
               cell("empty recv %.3f us", median(receive)),
               cell("<= %.0fx empty recv", kMaximumReceiveMultiple),
               ratio <= kMaximumReceiveMultiple});
    notes.push_back(cell(
        "With %zu web users a turn takes %.2f ms, %.3f us per web user. An empty "
        "receive takes %.3f us on one socket and %.3f us when the receives go "
        "round %zu sockets, as a turn's do; the rest, %.3f us per web user, is "
        "the service's own code.",
        webUsers, median(perWebUser) * static_cast<double>(webUsers) / 1000, median(perWebUser),
        median(receive), median(spread), webUsers, median(perWebUser) - median(spread)));
  }
}

void measureMemory(const BenchOptions& options, ResultTable& table, Notes& notes) {
  std::optional<double> emptyHubBytes;
  {
    FakeHub hub(loginHub());
    ServiceUnderTest service(options.serviceExecutable, hub.port());
    const std::size_t webUsers = options.memoryWebUsers;
    const std::string name = cell("RSS per web user, empty hub (%zu web users)", webUsers);
    if (!hub.listening() || !service.serving()) {
      table.addFailure(name, "the service did not start");
      return;
    }
    emptyHubBytes = bytesPerWebUser(options, service, webUsers, 0, "m", webUsers, 1);
    if (!emptyHubBytes) {
      table.addFailure(name, "the web users could not be made and drained");
      return;
    }
    table.add({name, cell("%.0f B", *emptyHubBytes), "", cell("<= %.0f B", kMaximumBytesPerWebUser),
               *emptyHubBytes <= kMaximumBytesPerWebUser});
    // The warm-up web user counts too.
    addIdleCpu(table, options, service.pid(), webUsers + 1);
  }

  const std::size_t hubUsers = options.rosterHubUsers;
  const std::size_t webUsers = options.rosterWebUsers;
  const std::string name =
      cell("RSS per roster entry beyond nick and description (%zu web users x %zu hub users)",
           webUsers, hubUsers);
  std::optional<double> rosterBytes;
  std::optional<double> burstBytes;
  for (const std::size_t batch : {options.rosterBatch, webUsers}) {
    FakeHub hub(loginHub(hubUsers));
    ServiceUnderTest service(options.serviceExecutable, hub.port());
    if (!hub.listening() || !service.serving()) {
      table.addFailure(name, "the service did not start");
      return;
    }
    // In batches the warm-up is one batch; all at once it is one web user,
    // so that the figure shows what a burst of logins leaves behind.
    const bool burst = batch == webUsers;
    (burst ? burstBytes : rosterBytes) =
        bytesPerWebUser(options, service, webUsers, hubUsers, "r", batch, burst ? 1 : batch);
  }
  if (!rosterBytes || !burstBytes) {
    table.addFailure(name, "the web users could not be made and drained");
    return;
  }
  const double perEntry = (*rosterBytes - *emptyHubBytes) / static_cast<double>(hubUsers);
  const double text = textBytesPerEntry(hubUsers);
  const double beyondText = perEntry - text;
  table.add(
      {cell("RSS per web user, hub of %zu users (%zu at a time)", hubUsers, options.rosterBatch),
       cell("%.0f B", *rosterBytes), "", "", std::nullopt});
  table.add({name, cell("%.0f B (%.0f B with %.0f B of text)", beyondText, perEntry, text), "",
             cell("<= %.0f B", kMaximumBytesPerRosterEntry),
             beyondText <= kMaximumBytesPerRosterEntry});
  table.add(
      {cell("RSS per web user, hub of %zu users (all %zu at once)", hubUsers, webUsers),
       cell("%.0f B", *burstBytes),
       cell("%.0f B per entry", (*burstBytes - *emptyHubBytes) / static_cast<double>(hubUsers)), "",
       std::nullopt});
  notes.push_back(cell(
      "A roster entry's cost is the growth per web user between the empty hub and the hub of %zu "
      "users, divided by %zu, less the bytes of its nick and description. The web users are made "
      "%zu at a time after a first batch, each batch polled until drained: the %zu join events "
      "and the copies of the received data that each of them queues on the way in are freed "
      "once polled, but the heap keeps the pages, so web users that all log in at once leave a "
      "higher RSS behind.",
      hubUsers, hubUsers, options.rosterBatch, hubUsers));
}
