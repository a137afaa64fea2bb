// The soak's phases: set-up (fake hub, its witness, the service, 1000 web
// users or as many as asked for, logged in), traffic for the chosen minutes
// with readings of the service's memory, descriptors and CPU, a quiet drain
// that outlasts hubtimeout so that every web user that left has been
// dropped, and the ledger's check of every delivery.
#include "bench/SoakRun.h"

#include <charconv>
#include <optional>
#include <thread>

#include "bench/HubWitness.h"
#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"
#include "bench/SoakDriver.h"
#include "bench/SoakLedger.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough that a web user polled at most every second is never dropped
// by mistake, short enough that the drain at the end stays short.
constexpr int kHubTimeoutMs = 8000;
// A line answered less than this before a web user's last request is not required of that user,
// since no later poll may have been there to fetch it.
constexpr std::uint32_t kMarginMs = 500;
// After the chat stops: lines on their way arrive, and the web users that
// left are dropped.
constexpr std::chrono::milliseconds kDrain{kHubTimeoutMs + 3000};
constexpr double kQuickMinutes = 0.5;
// A fraction of the reading taken after warm-up: a service at 50 MiB then may end the traffic at
// 55 MiB at most.
constexpr double kRssGrowthTarget = 0.10;
constexpr std::size_t kDescriptorSlack = 10;

// One look at the service process; 0 in a field means that it could not be read.
struct Reading {
  std::size_t rss = 0;
  std::size_t descriptors = 0;
  double cpuSeconds = 0;
};

// A failed read becomes 0 instead of ending the soak. Where the reading is a baseline, runSoak's
// rows require it to be above 0, so an unreadable baseline misses the target.
Reading readService(pid_t pid) {
  return Reading{residentBytes(pid).value_or(0), openDescriptors(pid).value_or(0),
                 cpuSeconds(pid).value_or(0)};
}

double mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Goes to stderr, so that a table sent from stdout to a file stays free of progress lines.
void progressLine(Clock::time_point started, const std::string& text) {
  std::fprintf(stderr, "[%6.1f s] %s\n",
               std::chrono::duration<double>(Clock::now() - started).count(), text.c_str());
  std::fflush(stderr);
}

void reportVerdict(const SoakVerdict& verdict, ResultTable& table) {
  table.add({"Soak: lines delivered",
             cell("%llu", static_cast<unsigned long long>(verdict.delivered)),
             cell("%llu required; %llu chat lines, %llu private messages sent",
                  static_cast<unsigned long long>(verdict.expected),
                  static_cast<unsigned long long>(verdict.chatLines),
                  static_cast<unsigned long long>(verdict.privateMessages)),
             "", std::nullopt});
  // For the ledger's fault counts: the target is 0 and a single fault misses it. The rows passed
  // std::nullopt instead carry figures without a verdict.
  const auto zeroRow = [&](const std::string& name, std::uint64_t count) {
    table.add({name, cell("%llu", static_cast<unsigned long long>(count)), "", "0", count == 0});
  };
  zeroRow("Soak: lost", verdict.lost);
  zeroRow("Soak: said and answered, never reached the hub", verdict.neverRelayed);
  zeroRow("Soak: duplicated", verdict.duplicated);
  zeroRow("Soak: reordered", verdict.reordered);
  zeroRow("Soak: delivered to the wrong web user", verdict.misdelivered);
  table.add({"Soak: chat line delay, hub's send -> poll",
             cell("p50 %.0f ms, p99 %.0f ms", verdict.chatDelay.percentile(0.5),
                  verdict.chatDelay.percentile(0.99)),
             cell("%llu deliveries, polls every 200-1000 ms",
                  static_cast<unsigned long long>(verdict.chatDelay.count())),
             "", std::nullopt});
  table.add({"Soak: private message delay, sender answered -> poll",
             cell("p50 %.0f ms, p99 %.0f ms", verdict.privateDelay.percentile(0.5),
                  verdict.privateDelay.percentile(0.99)),
             cell("%llu deliveries", static_cast<unsigned long long>(verdict.privateDelay.count())),
             "", std::nullopt});
}

}  // namespace

void runSoak(const SoakOptions& options, ResultTable& table, Notes& notes) {
  const Clock::time_point started = Clock::now();
  const double minutes = options.quick ? kQuickMinutes : options.minutes;
  const auto traffic = std::chrono::milliseconds(static_cast<long long>(minutes * 60000));
  // A tenth of the traffic, at most 30 s: the quick half minute warms up for 3 s, ten minutes for
  // 30 s and not 60 s.
  const auto warmUp = std::min<std::chrono::milliseconds>(traffic / 10, std::chrono::seconds(30));
  const auto sampleEvery = options.quick ? std::chrono::seconds(10) : std::chrono::seconds(30);

  FakeHubOptions hubOptions;
  hubOptions.autoLogin = true;
  hubOptions.relayChat = true;
  FakeHub hub(hubOptions);
  // The witness's callback refers to the ledger and the epoch, so both are declared before it and
  // outlive it. On every return the driver is destroyed first, then the service, then the witness,
  // and the hub last.
  SoakLedger ledger;
  // The one zero point for times: the witness's callback counts from it and the driver is given it
  // too, so that a hub time and a poll time can be subtracted. Milliseconds in 32 bits last for
  // about 49 days.
  const Clock::time_point epoch = Clock::now();
  const auto sinceEpoch = [&] {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count());
  };
  // Chat lines are known by a 'c' and a serial: "c17" and "c17 hello" both give 17, as from_chars
  // stops at the first character that is no digit. A lone "c", or a 'c' without a digit behind it,
  // is passed over.
  HubWitness witness(hub.port(), "witness", [&](std::string_view, std::string_view text) {
    std::uint32_t serial = 0;
    if (text.size() > 1 && text[0] == 'c' &&
        std::from_chars(text.data() + 1, text.data() + text.size(), serial).ec == std::errc()) {
      ledger.chatRelayed(serial, sinceEpoch());
    }
  });
  // The witness must be logged in before any web user speaks, or the first chat lines would be
  // missing from the hub's order that the ledger checks against.
  if (!hub.listening() || !witness.connected() || !hub.waitForLoggedIn(1)) {
    table.addFailure("Soak", "the fake hub or its witness did not start");
    return;
  }
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port(), kHubTimeoutMs});
  if (!service.serving()) {
    table.addFailure("Soak", "the service did not start");
    return;
  }

  SoakDriver::Settings settings;
  settings.webPort = service.webPort();
  if (options.quick) settings.churnPeriod = std::chrono::milliseconds(500);
  SoakDriver driver(settings, ledger, epoch);
  progressLine(started, cell("creating %zu web users, a fifth of them chatting", options.users));
  // The witness is one of the hub's logins, hence the 1 added: 1000 web users are complete at
  // 1001.
  if (!driver.populate(options.users, 20240611u) ||
      !hub.waitForLoggedIn(1 + options.users, std::chrono::seconds(60))) {
    table.addFailure("Soak", "the web users could not be logged in");
    return;
  }
  // Taken with every web user logged in and no traffic yet: the baseline for the descriptors.
  // Memory is measured from the reading after warm-up instead.
  const Reading setup = readService(service.pid());
  progressLine(started, cell("traffic for %.1f minutes", minutes));
  driver.start();
  const Clock::time_point trafficStart = Clock::now();
  // The CPU time used up to here belongs to start and logins, and is subtracted from the figure at
  // the end.
  const Reading atStart = readService(service.pid());
  // Stands in for the warm-up reading should the traffic be too short for the loop to take one.
  Reading warm = atStart;
  bool warmRead = false;
  // Wakes at fixed points counted from the start of the traffic, so the time spent on readings
  // does not add up. The last wake is cut to the end of the traffic: a quick run wakes at 10, 20
  // and 30 s.
  for (auto next = trafficStart + sampleEvery;; next += sampleEvery) {
    const auto until = std::min(next, trafficStart + traffic);
    // Taken once, in the first round that ends after the warm-up. A quick run reads at 3 s, before
    // its 10 s wake. In a ten-minute run the first round ends at exactly 30 s and does not count,
    // so the second reads at once, just after 30 s.
    if (!warmRead && trafficStart + warmUp < until) {
      std::this_thread::sleep_until(trafficStart + warmUp);
      warm = readService(service.pid());
      warmRead = true;
    }
    std::this_thread::sleep_until(until);
    // Leaves before another progress reading, as the one that counts follows right below.
    if (until >= trafficStart + traffic) break;
    const Reading now = readService(service.pid());
    progressLine(
        started,
        cell(
            "%llu requests, %zu web users logged in, %llu joined, %llu left; RSS %.1f MiB, %zu fds",
            static_cast<unsigned long long>(driver.requests()), driver.liveUsers(),
            static_cast<unsigned long long>(driver.joins()),
            static_cast<unsigned long long>(driver.leaves()), mebibytes(now.rss), now.descriptors));
  }
  // Memory, CPU, time and requests are all read before the chat stops, so that the quiet drain
  // does not thin out the rates.
  const Reading trafficEnd = readService(service.pid());
  const double trafficSeconds = std::chrono::duration<double>(Clock::now() - trafficStart).count();
  const std::uint64_t trafficRequests = driver.requests();
  progressLine(started, "chat stops; polling on until every web user that left has been dropped");
  driver.quiet();
  std::this_thread::sleep_for(kDrain);
  // Read before the driver stops, while the remaining web users still poll, so that it compares
  // with the set-up reading, which had its web users logged in too.
  const Reading end = readService(service.pid());
  driver.stop();

  // The run goes on to print its rows, but the failure stays in the table.
  if (witness.broken())
    table.addFailure("Soak", "the hub witness lost its connection; the hub's order is unknown");
  const std::vector<const SoakUser*> users = driver.users();
  // Joins that failed count as unanswered requests, next to those each web user recorded.
  std::uint64_t failedRequests = driver.failedJoins();
  std::uint64_t closedTails = 0;
  for (const SoakUser* user : users) {
    failedRequests += user->failedRequests;
    closedTails += user->closedTails;
  }
  progressLine(started, "checking every delivery");
  const SoakVerdict verdict = ledger.check(users, kMarginMs);

  // The joins of the set-up are subtracted, which leaves those made during the traffic.
  table.add({"Soak: web users",
             cell("%zu at a time, %llu joins, %llu left", options.users,
                  static_cast<unsigned long long>(driver.joins() - options.users),
                  static_cast<unsigned long long>(driver.leaves())),
             cell("%.1f min of traffic, %.0f requests/s", trafficSeconds / 60,
                  static_cast<double>(trafficRequests) / trafficSeconds),
             "", std::nullopt});
  reportVerdict(verdict, table);
  table.add({"Soak: requests unanswered, hub connections closed",
             cell("%llu, %llu", static_cast<unsigned long long>(failedRequests),
                  static_cast<unsigned long long>(closedTails)),
             "", "0, 0", failedRequests == 0 && closedTails == 0});
  // From 50 to 54 MiB is 0.08, shown as +8.0%; shrinking gives a negative figure and passes. A
  // warm reading of 0 fails the row whatever the quotient is.
  const double growth = static_cast<double>(trafficEnd.rss) / static_cast<double>(warm.rss) - 1;
  table.add({"Soak: RSS after warm-up -> end of traffic",
             cell("%.1f -> %.1f MiB (%+.1f%%)", mebibytes(warm.rss), mebibytes(trafficEnd.rss),
                  growth * 100),
             cell("%.1f MiB at set-up, %.1f MiB after the drain", mebibytes(setup.rss),
                  mebibytes(end.rss)),
             cell("<= %+.0f%%", kRssGrowthTarget * 100),
             warm.rss > 0 && growth <= kRssGrowthTarget});
  // With 1010 descriptors at set-up, up to 1020 pass after the drain; more suggests that web users
  // that left still hold theirs.
  table.add({"Soak: open descriptors, set-up -> after the drain",
             cell("%zu -> %zu", setup.descriptors, end.descriptors),
             cell("%zu at the end of traffic", trafficEnd.descriptors),
             cell("<= +%zu", kDescriptorSlack),
             setup.descriptors > 0 && end.descriptors <= setup.descriptors + kDescriptorSlack});
  // 30 s of CPU over 600 s of traffic show as 5.0%.
  table.add({"Soak: service CPU during traffic",
             cell("%.1f%% of one core",
                  (trafficEnd.cpuSeconds - atStart.cpuSeconds) / trafficSeconds * 100),
             "", "", std::nullopt});
  notes.push_back(
      cell("The soak's hub order is what a plain client logged in to the fake hub read; a web user "
           "must hold every chat "
           "line from the first it got (or the first said after its login notice) to the last it "
           "got (or the last "
           "answered %u ms before its last request), once each, in that order. Private messages "
           "are checked per "
           "sender the same way. Web users that leave stop polling and are dropped by the service "
           "after hubtimeout "
           "(%d ms).",
           kMarginMs, kHubTimeoutMs));
}

}  // namespace tolvane
