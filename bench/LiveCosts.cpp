// The live-cost group: what one attacker of the live routes makes the service
// pay, beside an idle bystander polled every 2 ms on its own web user.
// Polls that never acknowledge a backlog of 10 or of 10 000 events (14 MiB);
// 200 clients that each ask for that backlog and read none of it; a hub that
// names a user of 1000 KiB details 20 000 times in a nick list. Each row: the
// bystander's worst and p99 poll, the service's CPU per attacker request (its
// CPU beside the bystander's alone taken out) and its RSS before, during and
// after.
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bench/ChatLatency.h"
#include "bench/HttpClient.h"
#include "bench/LiveBody.h"
#include "bench/Measurements.h"
#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"
#include "tests/support/FakeHubPeer.h"
#include "tests/support/FaultPeers.h"
#include "tests/support/Loopback.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWorstTargetMs = 20;
constexpr double kCpuRatioTarget = 2;
constexpr double kRssAfterTarget = 1.10;
constexpr std::size_t kBigBacklog = 10000;
constexpr std::size_t kSmallBacklog = 10;
constexpr std::size_t kChatBytes = 1400;
constexpr std::chrono::milliseconds kSettle{1500};
constexpr std::chrono::milliseconds kBystanderPause{2};

// An old-route web user polled every 2 ms from its own thread.
class Bystander {
 public:
  Bystander(std::uint16_t port, const std::string& cid)
      : thread_([this, port, path = "/" + cid] {
          while (!stop_.load()) {
            // A steady pace, so its own cost is the same before and during an attack.
            std::this_thread::sleep_until(Clock::now() + kBystanderPause);
            const auto start = Clock::now();
            const bool answered = httpGet(port, path).has_value();
            const double ms = millisecondsBetween(start, Clock::now());
            std::lock_guard<std::mutex> lock(mutex_);
            (answered ? polls_ : unanswered_).push_back(ms);
          }
        }) {}
  ~Bystander() { stop(); }
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;

  // The polls from now on only.
  void restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    polls_.clear();
    unanswered_.clear();
  }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::vector<double> polls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return polls_;
  }
  std::size_t unanswered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unanswered_.size();
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> polls_;
  std::vector<double> unanswered_;
  std::thread thread_;
};

// A live poll that reads its reply's head and nothing of its body; the
// connection is handed back open. Its Content-Length, or nothing.
std::optional<std::size_t> pollHeadOnly(std::uint16_t port, const std::string& path,
                                        loopback::Peer& peer) {
  peer = loopback::connectTo(port);
  if (!peer.valid() || !peer.sendAll("GET " + path + " HTTP/1.1\r\nHost: b\r\n\r\n")) return {};
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::string chunk = peer.readSome(loopback::kPatience);
    if (chunk.empty()) return {};
    head += chunk;
  }
  const std::size_t at = head.find("Content-Length: ");
  if (at == std::string::npos) return {};
  return std::stoul(head.substr(at + 16));
}

// A whole live poll on a connection the service closes behind it; the
// body's size, 0 when no whole reply came.
std::size_t pollWhole(std::uint16_t port, const std::string& path) {
  loopback::Peer peer = loopback::connectTo(port);
  if (!peer.valid() ||
      !peer.sendAll("GET " + path + " HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n")) {
    return 0;
  }
  const std::string reply = peer.readUntilEnd(60000);
  const std::size_t headEnd = reply.find("\r\n\r\n");
  return headEnd == std::string::npos ? 0 : reply.size() - headEnd - 4;
}

std::string chatFlood(std::size_t lines) {
  std::string wire;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string text = "backlog " + std::to_string(i) + " ";
    text.resize(kChatBytes, 'x');
    wire += "<Cy> " + text + "|";
  }
  return wire;
}

// A web user of the live routes (its first live poll taken) whose hub peer is
// returned; null when it could not be made.
FakeHubPeer* liveWebUser(ServiceUnderTest& service, FakeHub& hub, const std::string& cid) {
  if (!service.createWebUser(cid, cid)) return nullptr;
  FakeHubPeer* peer = hubPeerOf(hub, cid);
  if (peer == nullptr || !service.drainWebUsers({cid}, 0)) return nullptr;
  loopback::Peer connection;
  return pollHeadOnly(service.webPort(), livePollPath(cid, 0, 0), connection) ? peer : nullptr;
}

// Waits until a live poll of the web user is at least `bytes` long.
bool backlogReaches(ServiceUnderTest& service, const std::string& cid, std::size_t bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    loopback::Peer connection;
    const auto length = pollHeadOnly(service.webPort(), livePollPath(cid, 0, 0), connection);
    if (length && *length >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Readings {
  std::size_t rssBefore = 0;
  std::size_t rssDuring = 0;
  std::size_t rssAfter = 0;
  double cpuPerRequestUs = 0;
  double worstMs = 0;
  double p99Ms = 0;
  std::size_t bystanderPolls = 0;
  std::size_t unanswered = 0;
};

double mib(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Runs `attack` (which returns its request count and samples RSS during it)
// beside the bystander, with the service's CPU beside the bystander's alone.
template <typename Attack>
Readings measureBeside(ServiceUnderTest& service, Bystander& bystander, Attack attack) {
  Readings readings;
  const pid_t pid = service.pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  readings.rssBefore = residentBytes(pid).value_or(0);
  const auto quietStart = Clock::now();
  const double quietCpuStart = cpuSeconds(pid).value_or(0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double quietRate = (cpuSeconds(pid).value_or(0) - quietCpuStart) /
                           (millisecondsBetween(quietStart, Clock::now()) / 1000);
  bystander.restart();
  const auto start = Clock::now();
  const double cpuStart = cpuSeconds(pid).value_or(0);
  const std::size_t requests = attack(readings.rssDuring);
  const double seconds = millisecondsBetween(start, Clock::now()) / 1000;
  const double cpu = cpuSeconds(pid).value_or(0) - cpuStart - quietRate * seconds;
  const std::vector<double> polls = bystander.polls();
  readings.unanswered = bystander.unanswered();
  readings.bystanderPolls = polls.size();
  readings.cpuPerRequestUs =
      requests > 0 ? std::max(cpu, 0.0) * 1e6 / static_cast<double>(requests) : 0;
  readings.worstMs = polls.empty() ? 0 : percentile(polls, 1.0);
  readings.p99Ms = polls.empty() ? 0 : percentile(polls, 0.99);
  std::this_thread::sleep_for(kSettle);
  readings.rssAfter = residentBytes(pid).value_or(0);
  return readings;
}

std::string describe(const Readings& r) {
  return cell(
      "bystander worst %.2f ms, p99 %.2f ms over %zu polls%s; RSS %.1f / %.1f / %.1f MiB "
      "before / during / after",
      r.worstMs, r.p99Ms, r.bystanderPolls,
      r.unanswered > 0 ? cell(", %zu unanswered", r.unanswered).c_str() : "", mib(r.rssBefore),
      mib(r.rssDuring), mib(r.rssAfter));
}

bool bystanderMet(const Readings& r) {
  return r.bystanderPolls > 0 && r.worstMs <= kWorstTargetMs && r.unanswered == 0;
}

// Rounds of `polls` polls that never acknowledge, every 250 ms, each
// closed after its head; the polls made.
std::size_t pollWithoutAcknowledging(ServiceUnderTest& service, const std::string& cid, int rounds,
                                     std::size_t polls, std::size_t& rssDuring) {
  std::size_t made = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto next = Clock::now() + std::chrono::milliseconds(250);
    for (std::size_t i = 0; i < polls; ++i) {
      loopback::Peer connection;
      if (pollHeadOnly(service.webPort(), livePollPath(cid, 0, 0), connection)) ++made;
    }
    rssDuring = std::max(rssDuring, residentBytes(service.pid()).value_or(0));
    std::this_thread::sleep_until(next);
  }
  return made;
}

}  // namespace

void measureLiveCosts(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::string backlogRow = "Live polls that never acknowledge 10 000 events (14 MiB)";
  const std::string unreadRow = "200 unread live polls of one 14 MiB backlog";
  const std::string detailsRow = "A 1000 KiB description named 20 000 times, live polls";
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  if (!hub.listening() || !service.serving() || !service.createWebUser("bystander", "bystander") ||
      hubPeerOf(hub, "bystander") == nullptr || !service.drainWebUsers({"bystander"}, 0)) {
    table.addFailure(backlogRow, "the service or its bystander did not start");
    return;
  }
  Bystander bystander(service.webPort(), "bystander");
  const int rounds = options.quick ? 4 : 12;

  // Row 1: the same polls with a backlog of 10 and of 10 000.
  double cpuUs[2] = {0, 0};
  Readings big;
  const std::size_t backlogs[2] = {kSmallBacklog, kBigBacklog};
  for (int which = 0; which < 2; ++which) {
    const std::string cid = "backlog" + std::to_string(backlogs[which]);
    FakeHubPeer* peer = liveWebUser(service, hub, cid);
    if (peer == nullptr) {
      table.addFailure(backlogRow, "the attacker's web user could not be made");
      return;
    }
    peer->send(chatFlood(backlogs[which]));
    if (!peer->waitUntilSent() || !backlogReaches(service, cid, backlogs[which] * kChatBytes)) {
      table.addFailure(backlogRow, "the backlog did not reach the service");
      return;
    }
    progress(options, cell("%d rounds of 100 polls of a backlog of %zu", rounds, backlogs[which]));
    const Readings readings = measureBeside(service, bystander, [&](std::size_t& rss) {
      return pollWithoutAcknowledging(service, cid, rounds, 100, rss);
    });
    cpuUs[which] = readings.cpuPerRequestUs;
    if (which == 1) big = readings;
  }
  const double ratio = cpuUs[0] > 0 ? cpuUs[1] / cpuUs[0] : 0;
  table.add({backlogRow,
             cell("%.2f ms worst, CPU per poll %.0f us (10 events %.0f us, ratio %.2f)",
                  big.worstMs, cpuUs[1], cpuUs[0], ratio),
             describe(big) + "; 100 polls every 250 ms, each closed after its head",
             cell("worst <= %.0f ms, ratio <= %.0f", kWorstTargetMs, kCpuRatioTarget),
             bystanderMet(big) && ratio <= kCpuRatioTarget});

  // Row 2: 200 clients ask for the 14 MiB backlog and read none of it.
  const std::string bigCid = "backlog" + std::to_string(kBigBacklog);
  progress(options, "200 live polls of 14 MiB left unread");
  std::size_t lengthSeen = 0;
  const Readings unread = measureBeside(service, bystander, [&](std::size_t& rss) {
    std::vector<loopback::Peer> clients(200);
    std::size_t made = 0;
    for (loopback::Peer& client : clients) {
      if (const auto length = pollHeadOnly(service.webPort(), livePollPath(bigCid, 0, 0), client)) {
        ++made;
        lengthSeen = *length;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rss = residentBytes(service.pid()).value_or(0);
    return made;
  });
  const bool memoryBack = static_cast<double>(unread.rssAfter) <=
                          kRssAfterTarget * static_cast<double>(unread.rssBefore);
  table.add({unreadRow,
             cell("%.2f ms worst, RSS %.1f -> %.1f -> %.1f MiB", unread.worstMs,
                  mib(unread.rssBefore), mib(unread.rssDuring), mib(unread.rssAfter)),
             describe(unread) + cell("; CPU per request %.0f us; each reply %.1f MiB",
                                     unread.cpuPerRequestUs, mib(lengthSeen)),
             cell("worst <= %.0f ms, RSS after within 10%%", kWorstTargetMs),
             bystanderMet(unread) && memoryBack});

  // Row 4: one user of 1000 KiB details, named again 20 000 times.
  FakeHubPeer* peer = liveWebUser(service, hub, "details");
  if (peer == nullptr) {
    table.addFailure(detailsRow, "the attacker's web user could not be made");
    return;
  }
  std::string wire = "$MyINFO $ALL Ann " + std::string(1000 * 1024, 'd') + "$ $LAN\x01$$1$|";
  wire += "$NickList ";
  for (int i = 0; i < 20000; ++i) wire += "Ann$$";
  wire += "|";
  peer->send(wire);
  if (!peer->waitUntilSent() || !faults::waitUntilDrained(hub.port())) {
    table.addFailure(detailsRow, "the hub's lines did not reach the service");
    return;
  }
  progress(options, "a live poll of a user named 20 000 times");
  std::size_t contentLength = 0;
  const std::size_t detailPolls = options.quick ? 20 : 100;
  const Readings details = measureBeside(service, bystander, [&](std::size_t& rss) {
    for (std::size_t i = 0; i < detailPolls; ++i) {
      contentLength =
          std::max(contentLength, pollWhole(service.webPort(), livePollPath("details", 0, 0)));
      rss = std::max(rss, residentBytes(service.pid()).value_or(0));
    }
    return detailPolls;
  });
  table.add({detailsRow, cell("%.2f ms worst, Content-Length %zu", details.worstMs, contentLength),
             describe(details) + cell("; %zu whole polls, CPU per poll %.0f us", detailPolls,
                                      details.cpuPerRequestUs),
             cell("worst <= %.0f ms, <= 16 MiB", kWorstTargetMs),
             bystanderMet(details) && contentLength > 0 && contentLength <= (16u << 20)});
  bystander.stop();
  notes.push_back(
      cell("Live costs: CPU per attacker request is the service's CPU over the attack "
           "less its rate beside the bystander alone, measured just before."));
}

}  // namespace tolvane
