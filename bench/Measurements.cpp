// The helpers the groups share, the quick sizes, and the idle-CPU group.
#include "bench/Measurements.h"

#include <cstdio>
#include <optional>
#include <thread>

#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

namespace {

constexpr double kIdleCpuTargetPercent = 5;
constexpr double kManyIdleCpuTargetPercent = 15;
// Logins that the hub completes in the background settle before the
// service's CPU is read.
constexpr std::chrono::milliseconds kSettle{500};
// Bounds both the wait for a batch of logins and the search for one logged-in peer in hubPeerOf.
constexpr std::chrono::seconds kLoginPatience{120};

// Holds the caller for the settling pause and then the whole idle window. If /proc cannot be read
// it adds a failure row and returns normally, so measureIdleCpu still goes on to its next row.
void addIdleRow(const BenchOptions& options, ResultTable& table, ServiceUnderTest& service,
                std::size_t webUsers, double targetPercent) {
  const std::string name = cell("Idle CPU, %zu idle web users", webUsers);
  std::this_thread::sleep_for(kSettle);
  progress(options, cell("idle CPU with %zu web users over %.0f s", webUsers,
                         std::chrono::duration<double>(options.idleWindow).count()));
  const auto percent = cpuPercentOver({service.pid()}, options.idleWindow);
  const std::optional<std::size_t> descriptors = openDescriptors(service.pid());
  if (!percent[0] || !descriptors) {
    table.addFailure(name, "cannot read /proc");
    return;
  }
  // The verdict compares the unrounded figure: 5.0004 against a target of 5 prints as 5.000% and
  // still misses it.
  table.add({name, cell("%.3f%% of one core", *percent[0]),
             cell("%zu descriptors open", *descriptors), cell("<= %.0f%%", targetPercent),
             *percent[0] <= targetPercent});
}

}  // namespace

// Overwrites whatever these fields held, so a size chosen by hand has to be set after this call.
// idleWebUsers and manyIdleWebUsers are left alone: a quick idle-CPU run logs in as many web users
// as a full one and only measures for a shorter time.
void BenchOptions::makeQuick() {
  quick = true;
  rateSlices = 2;
  sliceLength = std::chrono::seconds(1);
  halfSentWindow = std::chrono::milliseconds(1000);
  stalledConsoleWindow = std::chrono::milliseconds(1000);
  floodLength = std::chrono::milliseconds(2000);
  latencyLines = 60;
  memoryWebUsers = 300;
  rosterWebUserCounts = {50, 200};
  rosterBatch = 25;
  mutualWebUsers = 300;
  idleWindow = std::chrono::milliseconds(2000);
  heldLatencyLines = 200;
  liveIdleWindow = std::chrono::milliseconds(10000);
  lossLines = 2000;
  lossSends = 200;
  recipeRounds = 2;
  streamVisitorCounts = {1000};
  streamLines = 200;
  streamIdleWindow = std::chrono::milliseconds(30000);
}

void progress(const BenchOptions& options, const std::string& text) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - options.started).count();
  std::fprintf(stderr, "[%6.1f s] %s\n", seconds, text.c_str());
  std::fflush(stderr);
}

FakeHubOptions loginHub(std::size_t users) {
  FakeHubOptions options;
  options.autoLogin = true;
  options.users = FakeHub::numberedNicks("user", users);
  return options;
}

// The hub's count covers all logins since it started, not this batch, so the caller passes how
// many came before. With 1000 already in and 9000 more, the wait is for 10000; leaving out the
// 1000 would end it while logins are still under way.
bool addIdleWebUsers(ServiceUnderTest& service, FakeHub& hub, const std::string& cidPrefix,
                     std::size_t count, std::size_t alreadyLoggedIn) {
  if (!service.createWebUsers(cidPrefix, cidPrefix, count)) return false;
  return hub.waitForLoggedIn(alreadyLoggedIn + count, kLoginPatience);
}

// Polls the hub every 5 ms until the nick's login is complete, so a caller can send chat lines at
// once. The peer belongs to the hub and must not outlive it; null means the patience ran out.
FakeHubPeer* hubPeerOf(FakeHub& hub, const std::string& nick) {
  const auto deadline = std::chrono::steady_clock::now() + kLoginPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    // The newest connections are at the end.
    for (std::size_t index = hub.connectionCount(); index-- > 0;) {
      FakeHubPeer& peer = hub.peer(index);
      if (peer.nick() == nick && peer.loggedIn()) return &peer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

double millisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Both rows use one service and one hub, the second adding its web users to those of the first. A
// failed first login therefore ends the group.
void measureIdleCpu(const BenchOptions& options, ResultTable& table, Notes& notes) {
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  if (!hub.listening() || !service.serving()) {
    table.addFailure("Idle CPU", "the service did not start");
    return;
  }
  progress(options, cell("logging in %zu idle web users", options.idleWebUsers));
  if (!addIdleWebUsers(service, hub, "idle", options.idleWebUsers, 0)) {
    table.addFailure("Idle CPU", "the web users could not be logged in");
    return;
  }
  addIdleRow(options, table, service, options.idleWebUsers, kIdleCpuTargetPercent);

  // The subtraction is unsigned, so manyIdleWebUsers must not be below idleWebUsers.
  const std::size_t more = options.manyIdleWebUsers - options.idleWebUsers;
  progress(options, cell("logging in %zu more idle web users", more));
  if (!addIdleWebUsers(service, hub, "many", more, options.idleWebUsers)) {
    table.addFailure(cell("Idle CPU, %zu idle web users", options.manyIdleWebUsers),
                     "the web users could not be logged in (open-file limits?)");
    return;
  }
  addIdleRow(options, table, service, options.manyIdleWebUsers, kManyIdleCpuTargetPercent);

  const std::string output = service.output();
  const std::size_t room = output.find("--> Room for ");
  if (room != std::string::npos) {
    // The 4 skips the arrow and its space. With the match at 10 and the line's end at 50, this
    // takes 36 characters from 14. Without a line end the length is huge and substr stops at the
    // end of the output.
    notes.push_back("The service said at start: \"" +
                    output.substr(room + 4, output.find('\n', room) - room - 4) + "\"");
  }
}

}  // namespace tolvane
