// The stalled-console row of the latency group: the service's console is a
// pipe whose reader stops reading once the service listens, as a busy
// journald or "tolvane | less" does, while a noisy client's requests log a
// 16 KiB path each (the first kilobyte shown), far more than the pipe and
// the log's bound hold. A web
// user is polled meanwhile; its worst poll must not notice. Then the console
// is read again and must bring the count of the lines dropped.
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "bench/ChatLatency.h"
#include "bench/HttpClient.h"
#include "bench/Measurements.h"
#include "tests/support/FaultPeers.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempDir.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kWorstPollTargetMs = 20;
constexpr std::size_t kNoisyPathBytes = 16384;
// Well beyond the pipe's 64 KiB and the log's 1 MiB before the polls begin
// (a line shows a kilobyte of its path), so that every poll is made behind
// a console that takes nothing.
constexpr int kFillingRequests = 1200;
constexpr std::chrono::milliseconds kNoisePause{2};
constexpr std::chrono::milliseconds kPollPause{10};
constexpr int kDrainPatienceMs = 10000;
const std::string kDroppedLine =
    " console lines were dropped while the console was not taking them.\n";

}  // namespace

void measureStalledConsole(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::string name = "Worst bystander poll behind a stalled console";
  FakeHub hub(loginHub());
  TempDir directory;
  const std::uint16_t webPort = pickFreePort();
  directory.writeFile("tolvane.ini",
                      "[tolvane]\nhubaddress=127.0.0.1\nhubport=" + std::to_string(hub.port()) +
                          "\nhubshare=0\nhubtimeout=3600000\nwebport=" + std::to_string(webPort) +
                          "\nwebtimeout=5000\n");
  faults::ConsolePipeService service(options.serviceExecutable, directory.path(),
                                     directory.pathOf("errors.txt"), false);
  if (!hub.listening() || !service.started() ||
      !service.readUntil("Listening for connections...\n", 10000)) {
    table.addFailure(name, "the service did not start");
    return;
  }
  const std::string cid = "bystander";
  const std::optional<std::string> joined = httpGet(webPort, "/" + cid + "/join/" + cid);
  if (!joined || *joined != "0||" || hubPeerOf(hub, cid) == nullptr) {
    table.addFailure(name, "the bystander could not be made");
    return;
  }
  progress(options, "polls while the console takes nothing and a client logs 16 KiB a request");
  // Behind a CID, which the log shows as its short tag.
  const std::string noisyPath = "/n/" + std::string(kNoisyPathBytes, 'n');
  for (int i = 0; i < kFillingRequests; ++i) httpGet(webPort, noisyPath);

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> noisy{kFillingRequests};
  std::thread noise([&] {
    while (!stop.load()) {
      httpGet(webPort, noisyPath);
      ++noisy;
      std::this_thread::sleep_for(kNoisePause);
    }
  });
  std::vector<double> samples;
  std::size_t failed = 0;
  const auto end = Clock::now() + options.stalledConsoleWindow;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    const std::optional<std::string> body = httpGet(webPort, "/" + cid);
    const auto done = Clock::now();
    if (body) {
      samples.push_back(millisecondsBetween(start, done));
    } else {
      ++failed;
    }
    std::this_thread::sleep_for(kPollPause);
  }
  stop = true;
  noise.join();

  // The reader reads again: the count comes once it has taken what waited.
  const bool counted = service.readUntil(kDroppedLine, kDrainPatienceMs);
  const std::string& console = service.console();
  const std::size_t at = console.find(kDroppedLine);
  std::string dropped = "no count";
  if (at != std::string::npos) {
    const std::size_t lineStart = console.rfind('\n', at) + 1;
    dropped = console.substr(lineStart + 10, at - lineStart - 10) + " lines dropped";
  }
  if (samples.empty()) {
    table.addFailure(name, "no poll was answered");
    return;
  }
  const double worst = *std::max_element(samples.begin(), samples.end());
  std::string figure = cell("%.2f ms", worst);
  if (failed > 0) figure += cell(", %zu unanswered", failed);
  table.add({name, figure,
             cell("%zu polls, median %.2f ms; %zu requests of %zu KiB logged, %s", samples.size(),
                  percentile(samples, 0.5), noisy.load(), kNoisyPathBytes / 1024, dropped.c_str()),
             cell("<= %.0f ms", kWorstPollTargetMs),
             worst <= kWorstPollTargetMs && failed == 0 && counted});
  notes.push_back(
      "Behind the stalled console the service drops the lines beyond its 1 MiB of waiting ones "
      "and counts them; the count is read once the bench reads the console again.");
}

}  // namespace tolvane
