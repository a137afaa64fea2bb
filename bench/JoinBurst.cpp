#include "bench/JoinBurst.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChatLatency.h"
#include "bench/HttpClient.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kJoiners = 8;
constexpr double kWorstPollTargetMs = 20;

}  // namespace

void measureJoinBurst(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::string name = "Bystander's poll beside a burst of joins";
  const std::size_t joins = options.quick ? 3000 : 10000;
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  const std::string bystander = "bystander";
  if (!service.serving() || !service.createWebUser(bystander, bystander) ||
      !service.drainWebUsers({bystander}, 0)) {
    table.addFailure(name, "the service or the bystander could not be started");
    return;
  }
  progress(options, cell("%zu joins from %zu clients beside a bystander", joins, kJoiners));
  std::atomic<bool> stop{false};
  std::vector<double> polls;
  std::size_t unanswered = 0;
  std::thread polling([&] {
    while (!stop.load()) {
      const auto start = Clock::now();
      if (!httpGet(service.webPort(), "/" + bystander)) ++unanswered;
      polls.push_back(millisecondsBetween(start, Clock::now()));
    }
  });
  std::atomic<std::size_t> refused{0};
  const auto burstStart = Clock::now();
  std::vector<std::thread> joiners;
  for (std::size_t j = 0; j < kJoiners; ++j) {
    joiners.emplace_back([&, j] {
      for (std::size_t i = j; i < joins; i += kJoiners) {
        const std::string id = "j" + std::to_string(i);
        const std::optional<std::string> body =
            httpGet(service.webPort(), "/" + id + "/join/" + id);
        if (!body || *body != "0||") ++refused;
      }
    });
  }
  for (std::thread& joiner : joiners) joiner.join();
  const double burstMs = millisecondsBetween(burstStart, Clock::now());
  // The logins go on after the last join's answer: the bystander is polled
  // until the hub has seen them all, or ten seconds.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (hub.connectionCount() < joins + 1 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop.store(true);
  polling.join();
  if (polls.empty()) {
    table.addFailure(name, "the bystander got no poll");
    return;
  }
  const double worst = *std::max_element(polls.begin(), polls.end());
  std::string figure = cell("worst %.2f ms, p99 %.2f ms", worst, percentile(polls, 0.99));
  if (unanswered > 0) figure += cell(", %zu unanswered", unanswered);
  if (refused > 0) figure += cell(", %zu joins not answered 0||", refused.load());
  table.add({name, figure,
             cell("%zu polls; %zu joins answered in %.0f ms, %zu hub connections", polls.size(),
                  joins, burstMs, hub.connectionCount()),
             cell("worst <= %.0f ms", kWorstPollTargetMs),
             worst <= kWorstPollTargetMs && unanswered == 0 && refused == 0});
  notes.push_back(
      "The join burst: eight clients create web users on the old routes one after the other "
      "as fast as each is answered; each join's lookup, hub connect and login follow.");
}

}  // namespace tolvane
