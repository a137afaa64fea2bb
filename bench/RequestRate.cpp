// The request-rate group: wrk polls one web user of the service (1000 other
// web users logged in and idle) and then nginx answering the same bytes, in
// alternating slices; the side not measured is stopped (SIGSTOP), so the two
// never compete for the machine, and each slice sees the other's leftovers
// (TIME_WAIT entries and the like) alike.
#include <csignal>
#include <optional>

#include "bench/ChildProcess.h"
#include "bench/HttpClient.h"
#include "bench/Measurements.h"
#include "bench/NginxReference.h"
#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"
#include "bench/WrkLoad.h"
#include "tests/support/FreePort.h"

namespace tolvane {

namespace {

constexpr double kMinimumRatio = 1.0;

struct SliceTotals {
  std::uint64_t requests = 0;
  double seconds = 0;
  std::uint64_t readErrors = 0;
  std::uint64_t otherErrors = 0;  // connect, write, time-out, non-2xx
  double cpuSeconds = 0;          // the server's, over its slices
  std::string failure;

  void add(const WrkResult& run, double cpu) {
    if (!run.failure.empty()) failure = run.failure;
    cpuSeconds += cpu;
    requests += run.requests;
    seconds += run.seconds;
    readErrors += run.readErrors;
    otherErrors += run.connectErrors + run.writeErrors + run.timeouts + run.non2xx;
  }
  double rate() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0; }
  double cpuMicrosecondsPerRequest() const {
    return requests > 0 ? cpuSeconds * 1e6 / static_cast<double>(requests) : 0;
  }
};

// SIGSTOP and SIGCONT of the service, which ServiceProcess runs alone.
void pauseService(ServiceUnderTest& service, bool paused) {
  ::kill(service.pid(), paused ? SIGSTOP : SIGCONT);
}

constexpr int kConnectionCounts[] = {1, 10};

std::string rowName(int connections, std::size_t idleWebUsers) {
  return cell("Requests/s, %d connection%s, %zu idle web users", connections,
              connections == 1 ? "" : "s", idleWebUsers);
}

// Both rows, skipped with the reason, when nginx or wrk is not installed:
// they are needed only to run this group, not to build the benchmark.
bool toolsPresent(const BenchOptions& options, ResultTable& table) {
  std::string missing;
  for (const char* tool : {"nginx", "wrk"}) {
    if (findProgram(tool)) continue;
    if (!missing.empty()) missing += " and ";
    missing += tool;
  }
  if (missing.empty()) return true;
  const std::string why =
      missing + " not installed (apt-get install --no-install-recommends nginx-light wrk)";
  progress(options, "requests per second skipped: " + why);
  for (const int connections : kConnectionCounts) {
    table.addSkipped(rowName(connections, options.idleWebUsers), why,
                     cell(">= %.1fx nginx", kMinimumRatio));
  }
  return false;
}

}  // namespace

void measureRequestRate(const BenchOptions& options, ResultTable& table, Notes& notes) {
  if (!toolsPresent(options, table)) return;
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  if (!hub.listening() || !service.serving()) {
    table.addFailure("Requests/s", "the service did not start");
    return;
  }
  progress(options, cell("logging in %zu idle web users", options.idleWebUsers));
  if (!addIdleWebUsers(service, hub, "idle", options.idleWebUsers, 0)) {
    table.addFailure("Requests/s", "the idle web users could not be logged in");
    return;
  }
  // The polled web user is drained, so that every poll is answered with the
  // 4 bytes that nginx sends too.
  const std::string cid = "polled";
  if (!service.createWebUser(cid, cid) || !service.drainWebUsers({cid}, 0) ||
      service.poll(cid) != std::optional<std::string>("0||\n")) {
    table.addFailure("Requests/s", "the polled web user could not be made");
    return;
  }
  NginxReference nginx(pickFreePort());
  if (!nginx.failure().empty()) {
    table.addFailure("Requests/s", nginx.failure());
    return;
  }

  const std::string path = "/" + cid;
  for (const int connections : kConnectionCounts) {
    // One wrk thread per five connections: a single thread would be the
    // bottleneck with ten.
    const int threads = (connections + 4) / 5;
    progress(
        options,
        cell("requests per second with %d connection(s): %d slices of %lld s each side",
             connections, options.rateSlices, static_cast<long long>(options.sliceLength.count())));
    SliceTotals served;
    SliceTotals referenced;
    for (int slice = 0; slice < options.rateSlices; ++slice) {
      nginx.stop();
      pauseService(service, false);
      double cpu = cpuSeconds(service.pid()).value_or(0);
      const WrkResult ours =
          runWrk(service.webPort(), path, threads, connections, options.sliceLength);
      served.add(ours, cpuSeconds(service.pid()).value_or(0) - cpu);
      pauseService(service, true);
      nginx.resume();
      cpu = groupCpuSeconds(nginx.group());
      const WrkResult theirs =
          runWrk(nginx.port(), path, threads, connections, options.sliceLength);
      referenced.add(theirs, groupCpuSeconds(nginx.group()) - cpu);
      progress(
          options,
          cell("  slice %d: service %.0f/s, nginx %.0f/s", slice + 1,
               ours.seconds > 0 ? static_cast<double>(ours.requests) / ours.seconds : 0,
               theirs.seconds > 0 ? static_cast<double>(theirs.requests) / theirs.seconds : 0));
    }
    pauseService(service, false);
    const std::string name = rowName(connections, options.idleWebUsers);
    if (!served.failure.empty() || !referenced.failure.empty()) {
      table.addFailure(name, served.failure.empty() ? referenced.failure : served.failure);
      continue;
    }
    const double ratio = served.rate() / referenced.rate();
    std::string serviceCell = cell("%.0f/s (%.2fx)", served.rate(), ratio);
    if (served.otherErrors > 0)
      serviceCell += cell(", %llu errors", static_cast<unsigned long long>(served.otherErrors));
    std::string nginxCell = cell("nginx %.0f/s", referenced.rate());
    if (referenced.otherErrors + referenced.readErrors > 0) {
      nginxCell += cell(", %llu errors", static_cast<unsigned long long>(referenced.otherErrors +
                                                                         referenced.readErrors));
    }
    table.add({name, serviceCell, nginxCell, cell(">= %.1fx nginx", kMinimumRatio),
               ratio >= kMinimumRatio && served.otherErrors == 0});
    notes.push_back(
        cell("With %d connection%s the service used %.1f us of CPU per request, nginx %.1f us (its "
             "master and worker).",
             connections, connections == 1 ? "" : "s", served.cpuMicrosecondsPerRequest(),
             referenced.cpuMicrosecondsPerRequest()));
    if (connections == 1) {
      notes.push_back(
          cell("wrk counts a read error for each of the service's replies (%llu of %llu requests): "
               "the reply has no "
               "\"Connection: close\" line, so wrk means to send its next request on the "
               "connection and finds it "
               "closed. It then connects anew, as it does at once for nginx, which says "
               "\"Connection: close\".",
               static_cast<unsigned long long>(served.readErrors),
               static_cast<unsigned long long>(served.requests)));
    }
  }
  notes.push_back(
      "Both servers write their console or log to nothing slower than a pipe: the service's two "
      "console lines "
      "per request go to a pipe drained by the benchmark (as under a service manager); nginx's "
      "access log is off.");
}

}  // namespace tolvane
