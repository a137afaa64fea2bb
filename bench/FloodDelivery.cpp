/*
 * Sends numbered chat lines to one web user at a set rate and works out which came back, how late
 * and in what order. A sender thread stamps each line's send time, while the calling thread polls
 * on a fixed schedule, notes arrivals and samples the service's memory. The counting starts after
 * the sender is joined, so the stamps are read without a lock.
 */
#include "bench/FloodDelivery.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <thread>

#include "bench/HttpClient.h"
#include "bench/PollBody.h"
#include "bench/ProcStats.h"
#include "tests/support/FakeHubPeer.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSpeaker = "floodbot";
// After the flood the poller goes on until every line came or this passed.
constexpr std::chrono::seconds kDrainPatience{5};
// The sender wakes this often and sends what is due since its last send.
constexpr std::chrono::microseconds kSendTick{1000};

struct Arrival {
  std::size_t number;
  Clock::time_point when;
};

// Takes the number from the digits after the "f": the text "f42" from the flood's speaker gives
// 42. Other chat is passed over. hubClosed is only ever set here, so it holds for the whole run.
void recordBody(const std::string& body, Clock::time_point when, std::vector<Arrival>& arrivals,
                bool& hubClosed) {
  for (const PollLine& line : pollLines(body)) {
    if (line.type == -1) hubClosed = true;
    if (line.type != 2 || line.first != kSpeaker || line.second.empty() || line.second[0] != 'f')
      continue;
    std::size_t number = 0;
    const auto [end, error] =
        std::from_chars(line.second.data() + 1, line.second.data() + line.second.size(), number);
    if (error == std::errc()) arrivals.push_back({number, when});
  }
}

}  // namespace

FloodResult runFlood(FakeHubPeer& peer, pid_t service, std::uint16_t webPort,
                     const std::string& cid, double linesPerSecond,
                     std::chrono::milliseconds length, std::chrono::milliseconds pollPeriod) {
  FloodResult result;
  const std::size_t total =
      static_cast<std::size_t>(linesPerSecond * std::chrono::duration<double>(length).count());
  std::vector<Clock::time_point> sentAt(total);
  result.rssBefore = residentBytes(service).value_or(0);
  result.rssPeak = result.rssBefore;

  std::atomic<bool> sending{true};
  const Clock::time_point start = Clock::now();
  std::thread sender([&] {
    std::size_t sent = 0;
    std::string batch;
    while (sent < total) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const std::size_t due =
          std::min(total, static_cast<std::size_t>(elapsed * linesPerSecond) + 1);
      batch.clear();
      const Clock::time_point now = Clock::now();
      for (; sent < due; ++sent) {
        batch += "<";
        batch += kSpeaker;
        batch += "> f" + std::to_string(sent) + "|";
        // Stamped before the send, so a line's delay includes the time the send takes.
        sentAt[sent] = now;
      }
      if (!batch.empty()) peer.send(batch);
      std::this_thread::sleep_for(kSendTick);
    }
    sending = false;
  });

  std::vector<Arrival> arrivals;
  arrivals.reserve(total);
  auto next = start;
  const auto giveUp = start + length + kDrainPatience;
  for (;;) {
    std::this_thread::sleep_until(next);
    // Counted from the planned time, not from now, so a slow poll does not shift the later ones.
    next += pollPeriod;
    const std::optional<std::string> body = httpGet(webPort, "/" + cid);
    const Clock::time_point when = Clock::now();
    if (body) recordBody(*body, when, arrivals, result.hubClosed);
    result.rssPeak = std::max(result.rssPeak, residentBytes(service).value_or(0));
    // Even after the hub closed, the loop goes on until the sender is done.
    if (!sending && (arrivals.size() >= total || when > giveUp || result.hubClosed)) break;
  }
  sender.join();
  result.rssAfter = residentBytes(service).value_or(0);

  result.sent = total;
  std::vector<bool> seen(total, false);
  std::size_t highest = 0;
  bool any = false;
  for (const Arrival& arrival : arrivals) {
    // A number outside the flood would index past `seen` and `sentAt`.
    if (arrival.number >= total) continue;
    if (seen[arrival.number]) {
      ++result.duplicated;
      continue;
    }
    seen[arrival.number] = true;
    if (any && arrival.number < highest) ++result.reordered;
    highest = std::max(highest, arrival.number);
    any = true;
    result.delaysMs.push_back(
        std::chrono::duration<double, std::milli>(arrival.when - sentAt[arrival.number]).count());
  }
  result.delivered = result.delaysMs.size();
  // Each distinct line adds one delay, so this cannot go below zero.
  result.lost = total - result.delivered;
  return result;
}

}  // namespace tolvane
