// The memory group: the service's resident memory per web user with an empty
// hub; per web user and per roster entry on hubs of 1000 and 10 000 users
// with 200 and 1000 web users, made in batches and all at once, at the peak
// and after draining, with the CPU of each login; 1000 web users that see
// each other; and a hub that announces users of 512 KiB each.
#include <algorithm>
#include <optional>
#include <thread>

#include "bench/Measurements.h"
#include "bench/ProcStats.h"
#include "bench/RosterLoad.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

namespace {

constexpr double kMaximumBytesPerWebUser = 4096;
// Per web user, everything it adds included (its share of the roster too),
// once its batch is drained: on a hub of 1000 users and of 10 000.
constexpr double kMaximumBytesPerWebUserSmallHub = 20 << 10;
constexpr double kMaximumBytesPerWebUserBigHub = 40 << 10;
constexpr std::size_t kSmallHub = 1000;
constexpr std::size_t kBigHub = 10000;
// 1000 web users on the hub of 10 000, made in batches: the service's peak
// and what it keeps after.
constexpr double kMaximumBigHubPeak = 400.0 * (1 << 20);
constexpr double kMaximumBigHubAfter = 100.0 * (1 << 20);
constexpr std::size_t kBigHubWebUsers = 1000;
// 1000 web users that see each other: the whole service.
constexpr double kMaximumMutualBytes = 40.0 * (1 << 20);
// The hostile hub: closed with the notice, with the roster's 64 MiB of user
// information and what is on its way held at most.
constexpr double kMaximumHostilePeak = 200.0 * (1 << 20);
constexpr double kMiB = 1 << 20;
// Freed memory is not handed back at once; the figure is read after this.
constexpr std::chrono::milliseconds kSettle{300};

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

// The same load on the build compared with, when one is given.
std::optional<RosterReading> runBefore(const BenchOptions& options, const RosterLoad& load) {
  if (options.beforeExecutable.empty()) return std::nullopt;
  BenchOptions before = options;
  before.serviceExecutable = options.beforeExecutable;
  return runRosterLoad(before, load);
}

std::string rosterCell(const RosterReading& reading, const RosterLoad& load) {
  const double perWebUser =
      (reading.afterBytes - reading.baseBytes) / static_cast<double>(load.webUsers);
  return cell(
      "%.0f B per web user after (%.1f B per entry); peak %.0f MiB, after %.0f MiB; CPU "
      "%.2f ms per login",
      perWebUser, load.hubUsers == 0 ? 0.0 : perWebUser / static_cast<double>(load.hubUsers),
      reading.peakBytes / kMiB, reading.afterBytes / kMiB, reading.cpuSecondsPerLogin * 1000);
}

std::string beforeCell(const BenchOptions& options, const std::optional<RosterReading>& reading,
                       const RosterLoad& load) {
  if (options.beforeExecutable.empty()) return "";
  return reading ? "before: " + rosterCell(*reading, load) : "before: could not be measured";
}

void addRosterRows(const BenchOptions& options, ResultTable& table, Notes& notes) {
  for (const std::size_t hubUsers : options.rosterHubSizes) {
    for (const std::size_t webUsers : options.rosterWebUserCounts) {
      for (const std::size_t batch : {options.rosterBatch, webUsers}) {
        const bool burst = batch == webUsers;
        const std::string name =
            burst
                ? cell("Hub of %zu users, %zu web users all at once", hubUsers, webUsers)
                : cell("Hub of %zu users, %zu web users %zu at a time", hubUsers, webUsers, batch);
        const RosterLoad load{hubUsers, webUsers, batch, false};
        const auto before = runBefore(options, load);
        const auto reading = runRosterLoad(options, load);
        if (!reading) {
          table.addFailure(name, "the web users could not be made and drained");
          continue;
        }
        const double perWebUser =
            (reading->afterBytes - reading->baseBytes) / static_cast<double>(webUsers);
        std::string target;
        std::optional<bool> met;
        const bool bigHubRow = hubUsers == kBigHub && webUsers == kBigHubWebUsers;
        if (!burst && (hubUsers == kSmallHub || hubUsers == kBigHub)) {
          const double bound = hubUsers == kSmallHub ? kMaximumBytesPerWebUserSmallHub
                                                     : kMaximumBytesPerWebUserBigHub;
          target = cell("<= %.0f KB per web user", bound / 1024);
          met = perWebUser <= bound;
          if (bigHubRow) {
            target += cell(", peak <= %.0f MB, after <= %.0f MB", kMaximumBigHubPeak / kMiB,
                           kMaximumBigHubAfter / kMiB);
            met = *met && reading->peakBytes <= kMaximumBigHubPeak &&
                  reading->afterBytes <= kMaximumBigHubAfter;
          }
        }
        table.add(
            {name, rosterCell(*reading, load), beforeCell(options, before, load), target, met});
      }
    }
  }
  notes.push_back(cell(
      "Roster rows: a fresh service and hub each; a web user's figure is the growth of the "
      "service's RSS from before its first web user to after the last was drained, divided by "
      "the web users, so it holds everything a web user adds, its share of the hub's one "
      "roster included; per entry divides that by the hub's users. Batches of %zu are each "
      "polled until drained before the next is made. Peak is the service's VmHWM. The CPU per "
      "login is the service's from the first creating request to the last drain, per web user: "
      "its login, its user list and the polls that took it away.",
      options.rosterBatch));
}

void addMutualRow(const BenchOptions& options, ResultTable& table) {
  const std::size_t webUsers = options.mutualWebUsers;
  const std::string name = cell("%zu web users on one hub that see each other", webUsers);
  const RosterLoad load{0, webUsers, options.rosterBatch, true};
  const auto before = runBefore(options, load);
  const auto reading = runRosterLoad(options, load);
  if (!reading) {
    table.addFailure(name, "the web users could not be made and drained");
    return;
  }
  const auto whole = [](const RosterReading& r) {
    return cell("%.1f MiB after (peak %.1f MiB)", r.afterBytes / kMiB, r.peakBytes / kMiB);
  };
  table.add({name, whole(*reading) + cell(", %zu at a time", options.rosterBatch),
             options.beforeExecutable.empty() ? ""
             : before                         ? "before: " + whole(*before)
                                              : "before: could not be measured",
             cell("<= %.0f MiB", kMaximumMutualBytes / kMiB),
             reading->afterBytes <= kMaximumMutualBytes});
}

std::string hostileCell(const HostileHubReading& reading) {
  return (reading.closed
              ? cell("closed after %zu sent, \"%s\"; ", reading.usersSent, reading.notice.c_str())
              : cell("connection kept, %zu sent; ", reading.usersSent)) +
         cell("peak %.0f MiB; the other web user there %s", reading.peakBytes / kMiB,
              reading.otherClosed ? "closed too" : "kept");
}

void addHostileRow(const BenchOptions& options, ResultTable& table) {
  const std::string name =
      cell("A hub announcing %zu users of 512 KiB to one web user", options.hostileHubUsers);
  std::string compared;
  if (!options.beforeExecutable.empty()) {
    BenchOptions before = options;
    before.serviceExecutable = options.beforeExecutable;
    const auto reading = runHostileHub(before, options.hostileHubUsers);
    compared = reading ? "before: " + hostileCell(*reading) : "before: could not be measured";
  }
  const auto reading = runHostileHub(options, options.hostileHubUsers);
  if (!reading) {
    table.addFailure(name, "the web users could not be made");
    return;
  }
  table.add({name, hostileCell(*reading), compared,
             cell("notice and close, peak <= %.0f MiB", kMaximumHostilePeak / kMiB),
             reading->closed && reading->otherClosed && !reading->notice.empty() &&
                 reading->peakBytes <= kMaximumHostilePeak});
}

}  // namespace

void measureMemory(const BenchOptions& options, ResultTable& table, Notes& notes) {
  {
    FakeHub hub(loginHub());
    ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
    const std::size_t webUsers = options.memoryWebUsers;
    const std::string name = cell("RSS per web user, empty hub (%zu web users)", webUsers);
    if (!hub.listening() || !service.serving()) {
      table.addFailure(name, "the service did not start");
      return;
    }
    const std::optional<double> emptyHubBytes =
        bytesPerWebUser(options, service, webUsers, 0, "m", webUsers, 1);
    if (!emptyHubBytes) {
      table.addFailure(name, "the web users could not be made and drained");
      return;
    }
    table.add({name, cell("%.0f B", *emptyHubBytes), "", cell("<= %.0f B", kMaximumBytesPerWebUser),
               *emptyHubBytes <= kMaximumBytesPerWebUser});
  }
  addRosterRows(options, table, notes);
  addMutualRow(options, table);
  addHostileRow(options, table);
}

}  // namespace tolvane
