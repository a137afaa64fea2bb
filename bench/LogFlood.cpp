// The log-flood row of the latency group: 1000 kept connections send, again
// and again, requests whose 64 KiB paths are control bytes, each of which a
// log line shows as four. A bystander web user is polled meanwhile; its
// worst and 99th-percentile poll, the service's CPU per flooding request and
// its resident memory before, during and after the flood are the figures.
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "bench/ChatLatency.h"
#include "bench/HttpClient.h"
#include "bench/KeptConnection.h"
#include "bench/Measurements.h"
#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"
#include "tests/support/Loopback.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWorstPollTargetMs = 20;
constexpr double kMemoryBackWithin = 0.10;
constexpr std::size_t kFloodConnections = 1000;
constexpr std::size_t kFloodThreads = 8;
constexpr std::size_t kFloodAddresses = 100;
// The whole head stays below the service's 64 KiB bound on one.
constexpr std::size_t kControlBytes = 65000;
constexpr std::chrono::milliseconds kPollPause{10};
constexpr std::chrono::milliseconds kSettle{1500};
constexpr int kReplyPatienceMs = 5000;

struct Flood {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> failures{0};
};

// The flood's connections come from 127.0.2.1 to 127.0.2.100, ten an
// address, as one attacker's would from addresses of its own (one address
// alone would be held to its limit of open connections) and never the
// bystander's.
std::uint32_t floodSource(std::size_t index) {
  return 0x7f000200u + 1 + static_cast<std::uint32_t>(index % kFloodAddresses);
}

// One thread's share of the connections: a request sent on each, then each
// one's reply read, round after round; a connection the service closed is
// opened again.
void floodShare(std::uint16_t port, std::size_t first, std::size_t connections,
                const std::string& request, Flood& flood) {
  std::vector<loopback::Peer> peers(connections);
  std::vector<std::string> arrived(connections);
  while (!flood.stop.load()) {
    for (std::size_t i = 0; i < connections; ++i) {
      if (!peers[i].valid()) peers[i] = loopback::connectFrom(floodSource(first + i), port);
      if (!peers[i].valid() || !peers[i].sendAll(request)) {
        peers[i].close();
        ++flood.failures;
      }
    }
    for (std::size_t i = 0; i < connections; ++i) {
      if (!peers[i].valid()) continue;
      bool malformed = false;
      std::optional<HttpReply> reply;
      while (!(reply = takeReply(arrived[i], malformed)) && !malformed) {
        const std::string piece = peers[i].readSome(kReplyPatienceMs);
        if (piece.empty()) break;
        arrived[i] += piece;
      }
      if (reply) ++flood.requests;
      if (!reply || reply->closes) {
        if (!reply) ++flood.failures;
        peers[i].close();
        arrived[i].clear();
      }
    }
  }
}

double mebibytes(std::optional<std::size_t> bytes) {
  return bytes ? static_cast<double>(*bytes) / (1024.0 * 1024.0) : -1;
}

}  // namespace

void measureLogFlood(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::string name =
      "Log flood: 1000 kept connections (100 addresses) sending 64 KiB paths of control bytes";
  FakeHub hub(loginHub());
  ServiceConfig config;
  config.hubPort = hub.port();
  ServiceUnderTest service(options.serviceExecutable, config);
  if (!hub.listening() || !service.serving()) {
    table.addFailure(name, "the service did not start");
    return;
  }
  const std::string cid = "bystander";
  if (!service.createWebUser(cid, cid) || hubPeerOf(hub, cid) == nullptr) {
    table.addFailure(name, "the bystander could not be made");
    return;
  }
  const pid_t pid = service.pid();
  std::this_thread::sleep_for(kSettle);
  const std::optional<std::size_t> rssBefore = residentBytes(pid);
  const std::optional<double> cpuBefore = cpuSeconds(pid);

  progress(options, "polls while 1000 kept connections send 64 KiB paths of control bytes");
  // A path of the live family keeps its connection after its "400".
  const std::string request =
      "GET /live/flood/" + std::string(kControlBytes, '\x01') + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  Flood flood;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kFloodThreads; ++t)
    threads.emplace_back(floodShare, service.webPort(), t * (kFloodConnections / kFloodThreads),
                         kFloodConnections / kFloodThreads, std::cref(request), std::ref(flood));
  std::vector<double> samples;
  std::size_t unanswered = 0;
  std::size_t rssDuring = 0;
  const auto end = Clock::now() + options.stalledConsoleWindow * 3;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    const std::optional<std::string> body = httpGet(service.webPort(), "/" + cid);
    const auto done = Clock::now();
    if (body) {
      samples.push_back(millisecondsBetween(start, done));
    } else {
      ++unanswered;
    }
    rssDuring = std::max(rssDuring, residentBytes(pid).value_or(0));
    std::this_thread::sleep_for(kPollPause);
  }
  flood.stop = true;
  for (std::thread& thread : threads) thread.join();
  const std::optional<double> cpuAfter = cpuSeconds(pid);
  std::this_thread::sleep_for(kSettle);
  const std::optional<std::size_t> rssAfter = residentBytes(pid);

  if (samples.empty() || !rssBefore || !rssAfter || !cpuBefore || !cpuAfter) {
    table.addFailure(name, "no poll was answered or the service could not be read");
    return;
  }
  const double worst = *std::max_element(samples.begin(), samples.end());
  const std::uint64_t requests = std::max<std::uint64_t>(flood.requests.load(), 1);
  const double cpuPerRequestUs = (*cpuAfter - *cpuBefore) * 1e6 / static_cast<double>(requests);
  const bool memoryBack =
      static_cast<double>(*rssAfter) <= static_cast<double>(*rssBefore) * (1 + kMemoryBackWithin);
  std::string figure = cell("worst %.2f ms, p99 %.2f ms", worst, percentile(samples, 0.99));
  if (unanswered > 0) figure += cell(", %zu unanswered", unanswered);
  table.add({name, figure,
             cell("%zu polls; %llu flooding requests, %.1f us CPU each; RSS %.1f, %.1f, %.1f MiB "
                  "before, during, after",
                  samples.size(), static_cast<unsigned long long>(flood.requests.load()),
                  cpuPerRequestUs, mebibytes(rssBefore), mebibytes(rssDuring), mebibytes(rssAfter)),
             cell("worst <= %.0f ms; RSS after within %.0f%% of before", kWorstPollTargetMs,
                  kMemoryBackWithin * 100),
             worst <= kWorstPollTargetMs && unanswered == 0 && memoryBack});
  notes.push_back(
      "The log flood's lines show at most 1 KiB of a path, its length said, and a turn's lines "
      "are held to the log's 1 MiB bound as they are printed: what a request sends cannot grow "
      "the log past it.");
}

}  // namespace tolvane
