/*
 * Times one web user's polls while the service hands another a reply meant to hold at least 8 MiB.
 * Each round sends the flood, lets a thread poll the bystander back to back, and fetches the big
 * reply once from the calling thread. The polls are read only after that thread is joined, so
 * their vector needs no lock. The slowest overlapping poll of all rounds decides the row; an
 * unanswered poll or a short reply fails it too.
 */
#include "bench/BigReply.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "bench/ChatLatency.h"
#include "bench/HttpClient.h"
#include "tests/support/FaultPeers.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReplyBytes = 8 * 1024 * 1024;
constexpr std::size_t kTextBytes = 1000;
constexpr double kWorstPollTargetMs = 20;

struct TimedPoll {
  Clock::time_point start;
  Clock::time_point end;
  bool answered = false;
};

// Chat lines whose poll lines ("2|Cy|" text "\n") add up to 8 MiB at least.
std::string floodOfEightMiB() {
  std::string wire;
  std::size_t body = 0;
  // A line counts 5 + 1000 + 1 = 1006 bytes, so the loop stops after 8339 lines, the first count
  // to reach 8,388,608 bytes.
  for (std::size_t i = 0; body < kReplyBytes; ++i) {
    std::string text = "big " + std::to_string(i) + " ";
    text.resize(kTextBytes, 'x');
    wire += "<Cy> " + text + "|";
    body += 5 + text.size() + 1;
  }
  return wire;
}

}  // namespace

void measureBigReply(const BenchOptions& options, ResultTable& table, FakeHub& hub,
                     ServiceUnderTest& service, const std::string& bystander) {
  const std::string name = "Worst bystander poll behind one user's 8 MiB reply";
  const std::string cid = "bigreply";
  FakeHubPeer* peer = nullptr;
  // The peer is looked up only when the web user was made, so a null peer covers both failures
  // below.
  if (service.createWebUser(cid, cid)) peer = hubPeerOf(hub, cid);
  if (peer == nullptr || !service.drainWebUsers({cid}, 0)) {
    table.addFailure(name, "the web user with the big reply could not be made");
    return;
  }
  const int rounds = options.quick ? 3 : 10;
  progress(options, cell("%d polls of 8 MiB beside a web user polled without pause", rounds));
  const std::string flood = floodOfEightMiB();
  std::vector<double> worstPerRound;
  std::size_t bystanderPolls = 0;
  std::size_t unanswered = 0;
  std::size_t shortReplies = 0;
  std::vector<double> bigReplyMs;
  for (int round = 0; round < rounds; ++round) {
    peer->send(flood);
    // Both waits come before the big poll is timed; with chat still on its way the reply could
    // come back short.
    if (!peer->waitUntilSent() || !faults::waitUntilDrained(hub.port())) {
      table.addFailure(name, "the hub's chat did not reach the service");
      return;
    }
    std::atomic<bool> stop{false};
    std::vector<TimedPoll> polls;
    std::thread polling([&] {
      while (!stop.load()) {
        TimedPoll poll;
        poll.start = Clock::now();
        poll.answered = httpGet(service.webPort(), "/" + bystander).has_value();
        poll.end = Clock::now();
        polls.push_back(poll);
      }
    });
    // Let the bystander's polls run before the big one starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto bigStart = Clock::now();
    const std::optional<std::string> big = httpGet(service.webPort(), "/" + cid);
    const auto bigEnd = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
    // Nothing between the thread's start and this join may return early: destroying a joinable
    // std::thread ends the program.
    polling.join();
    if (!big || big->size() < kReplyBytes) ++shortReplies;
    bigReplyMs.push_back(millisecondsBetween(bigStart, bigEnd));
    double worst = 0;
    for (const TimedPoll& poll : polls) {
      // The polls that overlap the big one, from its request until 50 ms
      // after its end, when the service has let go of it.
      if (poll.end < bigStart) continue;
      ++bystanderPolls;
      if (!poll.answered) ++unanswered;
      // An overlapping poll counts whole: one that began 5 ms before the big request and ended 2
      // ms after it counts as 7 ms.
      worst = std::max(worst, millisecondsBetween(poll.start, poll.end));
    }
    worstPerRound.push_back(worst);
  }
  // There are at least 3 rounds and a failed one returns above, so the vector is not empty here.
  const double worst = *std::max_element(worstPerRound.begin(), worstPerRound.end());
  std::string figure = cell("%.2f ms", worst);
  if (unanswered > 0) figure += cell(", %zu unanswered", unanswered);
  if (shortReplies > 0) figure += cell(", %zu big replies short", shortReplies);
  table.add(
      {name, figure,
       cell("%zu polls over %d replies of 8 MiB (each read in median %.1f ms); median of "
            "the rounds' worst %.2f ms",
            bystanderPolls, rounds, percentile(bigReplyMs, 0.5), percentile(worstPerRound, 0.5)),
       cell("<= %.0f ms", kWorstPollTargetMs),
       worst <= kWorstPollTargetMs && unanswered == 0 && shortReplies == 0});
}

}  // namespace tolvane
