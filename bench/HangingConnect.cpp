// The hanging-connect group: the service's hub is a loopback listener whose
// accept queue is full, so every hub connect hangs in SYN_SENT. Web users
// made before are polled without pause while another joins; its creating
// request must be answered at once, the polls must not notice, and its hub
// client must end with a notice and "-1||" once the connect bound passes
// (hubtimeout, set short here so the group stays short).
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "bench/ChatLatency.h"
#include "bench/HangingListener.h"
#include "bench/HttpClient.h"
#include "bench/Measurements.h"
#include "bench/PollBody.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHubTimeoutMs = 5000;
constexpr std::size_t kOtherWebUsers = 10;
constexpr double kAnswerTargetMs = 20;
// The closed tail comes within a poll period after the bound, or a little later.
constexpr double kEndSlackMs = 1000;
constexpr std::chrono::milliseconds kJoinerPollPeriod{100};
constexpr std::chrono::milliseconds kOtherPollPause{5};
constexpr std::chrono::seconds kEndPatience{15};

// afterMs stays empty when the closing line did not come in time; the notice may be filled even
// then.
struct JoinerEnd {
  std::optional<double> afterMs;  // from the creating request to the poll with "-1||"
  std::string notice;
};

// Polls `cid` every 100 ms until a line of type -1 comes or the patience, counted from `joined`
// and not from this call, runs out. The closing line is seen only by the next poll, so the time
// returned can lie a poll period and that poll's own length after the service queued it.
JoinerEnd waitForClosedTail(ServiceUnderTest& service, const std::string& cid,
                            Clock::time_point joined) {
  JoinerEnd end;
  while (Clock::now() - joined < kEndPatience) {
    std::this_thread::sleep_for(kJoinerPollPeriod);
    const std::optional<std::string> body = service.poll(cid);
    if (!body) continue;
    // The whole body is read even once the closing line was met, so a notice behind it still
    // counts. Of several notices the last one stays.
    for (const PollLine& line : pollLines(*body)) {
      if (line.type == 4) end.notice = std::string(line.second);
      if (line.type == -1) end.afterMs = millisecondsBetween(joined, Clock::now());
    }
    if (end.afterMs) break;
  }
  return end;
}

}  // namespace

// Adds three rows: how fast the join is answered, the other web users' worst poll, and when and
// how the hung connect ends. Each early return comes before the poller thread starts, so no return
// can leave it unjoined.
void measureHangingConnect(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::string name = "Worst poll while hub connects hang";
  HangingListener hang;
  if (!hang.full()) {
    table.addFailure(name, "no listener whose connects hang could be made");
    return;
  }
  // Declared after the listener, whose port it needs, and therefore destroyed before it: the hub
  // goes on hanging for as long as the service runs.
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hang.port(), kHubTimeoutMs});
  if (!service.serving()) {
    table.addFailure(name, "the service did not start");
    return;
  }
  progress(options, "polls and a join while every hub connect hangs");
  std::vector<std::string> others;
  for (std::size_t i = 0; i < kOtherWebUsers; ++i) {
    others.push_back("other" + std::to_string(i));
    if (!service.createWebUser(others.back(), others.back())) {
      table.addFailure(name, "the other web users could not be made");
      return;
    }
  }

  // The poller thread alone writes `polls` and `unanswered`, and they are read after the join;
  // only `stop` is shared while it runs. service.poll is called from both threads at once during
  // the wait for the joiner's end.
  std::atomic<bool> stop{false};
  std::vector<double> polls;
  std::size_t unanswered = 0;
  std::thread poller([&] {
    for (std::size_t i = 0; !stop; ++i) {
      const auto start = Clock::now();
      // Takes the web users in turn: with ten of them, i = 13 polls "other3".
      const std::optional<std::string> body = service.poll(others[i % others.size()]);
      const auto done = Clock::now();
      if (body) {
        polls.push_back(millisecondsBetween(start, done));
      } else {
        ++unanswered;
      }
      std::this_thread::sleep_for(kOtherPollPause);
    }
  });
  // Gives the poller time to be under way, so that its polls surround the join.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string joiner = "joiner";
  // Both the answer time and the closing time count from here, before the request goes out.
  const auto joined = Clock::now();
  // Asked directly rather than through createWebUser, because the row shows and checks the reply's
  // body.
  const std::optional<std::string> created =
      httpGet(service.webPort(), "/" + joiner + "/join/" + joiner);
  const double answerMs = millisecondsBetween(joined, Clock::now());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Counted while the joiner's connect should still be hanging; after the wait below the bound has
  // passed and the figure would no longer describe the polls' conditions.
  const std::size_t hanging = hang.hangingConnects();
  // Without the expected answer there is no joiner to wait for, and the empty result shows as
  // "never" in its row.
  const JoinerEnd end = created == std::optional<std::string>("0||")
                            ? waitForClosedTail(service, joiner, joined)
                            : JoinerEnd{};
  // Stopped only now, so the polls also cover the time in which the hung connect is given up.
  stop = true;
  poller.join();

  table.add({"Join while hub connects hang: creating request answered", cell("%.2f ms", answerMs),
             cell("body \"%s\"", created ? created->c_str() : "(none)"),
             cell("<= %.0f ms", kAnswerTargetMs),
             created == std::optional<std::string>("0||") && answerMs <= kAnswerTargetMs});
  // max_element on an empty vector would give an iterator that must not be read.
  if (polls.empty()) {
    table.addFailure(name, "no poll was answered");
  } else {
    const double worst = *std::max_element(polls.begin(), polls.end());
    std::string figure = cell("%.2f ms", worst);
    if (unanswered > 0) figure += cell(", %zu unanswered", unanswered);
    table.add({name, figure,
               cell("%zu polls of %zu web users, median %.2f ms; %zu connects in SYN_SENT",
                    polls.size(), kOtherWebUsers, percentile(polls, 0.5), hanging),
               cell("<= %.0f ms", kAnswerTargetMs),
               worst <= kAnswerTargetMs && unanswered == 0 && hanging > 0});
  }
  // Compared word for word with the service's notice. 5000 ms gives "5 seconds"; the division
  // drops fractions, so the timeout has to stay a whole number of seconds.
  const std::string expected = "Couldn't connect to the hub: no answer within " +
                               std::to_string(kHubTimeoutMs / 1000) + " seconds.";
  // Accepts 4950 to 6000 ms. The first test guards the two reads of the optional after it.
  const bool inTime = end.afterMs && *end.afterMs >= kHubTimeoutMs - 50 &&
                      *end.afterMs <= kHubTimeoutMs + kEndSlackMs;
  table.add(
      {cell("Hung connect reaches its web user as \"-1||\" (hubtimeout %d ms)", kHubTimeoutMs),
       end.afterMs ? cell("after %.2f s", *end.afterMs / 1000) : std::string("never"),
       cell("notice \"%s\"", end.notice.c_str()),
       cell("%.1f-%.1f s, that notice", kHubTimeoutMs / 1000.0,
            (kHubTimeoutMs + kEndSlackMs) / 1000),
       inTime && end.notice == expected});
  notes.push_back(cell(
      "The hanging hub is a loopback listener with backlog 0 whose queue holds connections it "
      "never accepts; the kernel drops further SYNs, which their senders retry for minutes. The "
      "joiner was polled every %lld ms.",
      static_cast<long long>(kJoinerPollPeriod.count())));
}

}  // namespace tolvane
