#include "bench/RosterLoad.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

namespace {

// Freed memory is not handed back at once; the figure is read after this.
constexpr std::chrono::milliseconds kSettle{300};
constexpr std::size_t kHostileDescriptionBytes = 512 << 10;
// Announcements queued at a time: the hub sends them as the service reads.
constexpr std::size_t kHostilePiece = 8;

// The last "4||" line of a poll body, without its type.
std::string lastNotice(const std::string& body) {
  const std::size_t at = body.rfind("\n4||");
  if (at == std::string::npos) return "";
  const std::size_t end = body.find('\n', at + 1);
  return body.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

// Polls until the hub connection is closed ("-1||") or `patience` passes;
// the last notice on the way.
bool pollUntilClosed(ServiceUnderTest& service, const std::string& cid, std::string& notice,
                     std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> body = service.poll(cid);
    if (!body) return false;
    const std::string last = lastNotice(*body);
    if (!last.empty()) notice = last;
    if (body->find("-1||\n") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

std::optional<RosterReading> runRosterLoad(const BenchOptions& options, const RosterLoad& load) {
  FakeHubOptions hubOptions = loginHub(load.hubUsers);
  hubOptions.announceClients = load.seeEachOther;
  FakeHub hub(hubOptions);
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  if (!hub.listening() || !service.serving()) return std::nullopt;
  std::this_thread::sleep_for(kSettle);
  RosterReading reading;
  const std::optional<std::size_t> base = residentBytes(service.pid());
  const std::optional<double> cpuBefore = cpuSeconds(service.pid());
  if (!base || !cpuBefore) return std::nullopt;
  reading.baseBytes = static_cast<double>(*base);

  progress(options,
           cell("%zu web users on a hub of %zu users%s, %zu at a time", load.webUsers,
                load.hubUsers, load.seeEachOther ? " (seeing each other)" : "", load.batch));
  std::vector<std::string> all;
  for (std::size_t made = 0; made < load.webUsers; made += load.batch) {
    const std::size_t count = std::min(load.batch, load.webUsers - made);
    // Appended rather than concatenated: GCC 12 warns falsely (-Wrestrict)
    // about "w" + std::string in an optimised build.
    std::string prefix = std::to_string(made);
    prefix.insert(0, 1, 'w');
    prefix += '_';
    const auto cids = service.createWebUsers(prefix, prefix, count);
    // Seeing each other, every web user also hears of its own arrival.
    if (!cids || !service.drainWebUsers(*cids, load.hubUsers + (load.seeEachOther ? 1 : 0))) {
      return std::nullopt;
    }
    all.insert(all.end(), cids->begin(), cids->end());
  }
  const std::optional<double> cpuAfter = cpuSeconds(service.pid());
  if (!cpuAfter || !service.emptyWebUsers(all)) return std::nullopt;
  reading.cpuSecondsPerLogin = (*cpuAfter - *cpuBefore) / static_cast<double>(load.webUsers);
  std::this_thread::sleep_for(kSettle);
  const std::optional<std::size_t> after = residentBytes(service.pid());
  const std::optional<std::size_t> peak = peakResidentBytes(service.pid());
  if (!after || !peak) return std::nullopt;
  reading.afterBytes = static_cast<double>(*after);
  reading.peakBytes = static_cast<double>(*peak);
  return reading;
}

std::optional<HostileHubReading> runHostileHub(const BenchOptions& options, std::size_t users) {
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  if (!hub.listening() || !service.serving()) return std::nullopt;
  const auto cids = service.createWebUsers("bad", "bad", 2);
  if (!cids || !service.drainWebUsers(*cids, 0)) return std::nullopt;
  FakeHubPeer* flooded = hubPeerOf(hub, "bad0");
  if (flooded == nullptr) return std::nullopt;
  progress(options, cell("a hub announcing %zu users of %zu KiB each to one web user", users,
                         kHostileDescriptionBytes >> 10));

  HostileHubReading reading;
  const std::string description(kHostileDescriptionBytes, 'd');
  for (std::size_t sent = 0; sent < users && !flooded->clientClosed();) {
    std::string piece;
    for (std::size_t i = 0; i < kHostilePiece && sent < users; ++i, ++sent) {
      piece += "$MyINFO $ALL big" + std::to_string(sent) + " " + description + "$ $c\x01$$1$|";
    }
    flooded->send(piece);
    // A connection the service keeps takes it all; one it closed stops here.
    if (!flooded->waitUntilSent(std::chrono::seconds(30))) break;
    reading.usersSent = sent;
    // Polled meanwhile, as a page would, so the nicks do not pile up.
    const std::optional<std::string> body = service.poll((*cids)[0]);
    if (!body) return std::nullopt;
    if (const std::string last = lastNotice(*body); !last.empty()) reading.notice = last;
  }
  reading.closed = pollUntilClosed(service, (*cids)[0], reading.notice, std::chrono::seconds(2));
  std::string otherNotice;
  reading.otherClosed = pollUntilClosed(service, (*cids)[1], otherNotice, std::chrono::seconds(1));
  const std::optional<std::size_t> peak = peakResidentBytes(service.pid());
  if (!peak) return std::nullopt;
  reading.peakBytes = static_cast<double>(*peak);
  return reading;
}

}  // namespace tolvane
