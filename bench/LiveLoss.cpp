// The live routes behind a proxy that resets every tenth reply after the
// service wrote it: a web user's page holds polls and sends chat lines, each
// request repeated on a new connection until its reply comes, as the page
// does; the hub sends 10 000 numbered chat lines meanwhile. Every line must
// reach the page once and in order, and every send the hub once and in order.
#include <atomic>
#include <optional>
#include <thread>

#include "bench/KeptConnection.h"
#include "bench/LiveBody.h"
#include "bench/Measurements.h"
#include "bench/ResettingProxy.h"
#include "bench/ServiceUnderTest.h"
#include "tests/support/FakeHubPeer.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kResetPeriod = 10;
constexpr std::size_t kLinesPerBatch = 20;
constexpr std::chrono::milliseconds kBatchPause{10};
constexpr std::chrono::milliseconds kSendPause{5};
constexpr std::chrono::seconds kPatience{60};
constexpr std::chrono::seconds kSendPatience{10};
constexpr std::string_view kCid = "lossy";
// How the hub sees the web user's chat line N.
constexpr std::string_view kSendPrefix = "<lossy> s";

// What arrived in order, with the counts that must stay at 0.
struct Tally {
  std::size_t lost = 0;
  std::size_t duplicated = 0;
  std::size_t reordered = 0;
};

// `numbers` in the order they came, each meant to be 0, 1, ... total - 1 once.
Tally tally(const std::vector<std::size_t>& numbers, std::size_t total) {
  Tally result;
  std::vector<bool> seen(total, false);
  std::size_t distinct = 0;
  std::size_t highest = 0;
  for (const std::size_t number : numbers) {
    if (number >= total || seen[number]) {
      ++result.duplicated;
      continue;
    }
    if (distinct > 0 && number < highest) ++result.reordered;
    seen[number] = true;
    highest = std::max(highest, number);
    ++distinct;
  }
  result.lost = total - distinct;
  return result;
}

// The numbers N of the "<lossy> sN|" lines the hub received, in order.
std::vector<std::size_t> sendsAtHub(const std::string& received) {
  std::vector<std::size_t> numbers;
  for (std::size_t at = received.find(kSendPrefix); at != std::string::npos;
       at = received.find(kSendPrefix, at + 1)) {
    numbers.push_back(std::stoul(received.substr(at + kSendPrefix.size())) - 1);
  }
  return numbers;
}

std::string tallyCell(const Tally& tally, std::size_t total) {
  return cell("%zu, %zu, %zu of %zu", tally.lost, tally.duplicated, tally.reordered, total);
}

}  // namespace

void measureLiveLoss(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::string name = cell("Live routes, every %zuth reply reset", kResetPeriod);
  const std::string cid(kCid);
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  FakeHubPeer* peer = nullptr;
  if (hub.listening() && service.serving() && service.createWebUser(cid, cid)) {
    peer = hubPeerOf(hub, cid);
  }
  std::optional<std::uint64_t> firstAck;
  if (peer != nullptr) {
    // What the login brought, taken straight from the service.
    KeptConnection direct(service.webPort());
    for (std::uint64_t ack = 0; !firstAck;) {
      const auto reply = direct.get(livePollPath(cid, ack, 200), std::chrono::seconds(10));
      const auto body = reply ? parseLiveBody(reply->body) : std::nullopt;
      if (!body) break;
      if (body->lines.empty()) firstAck = ack;
      ack = acknowledgementAfter(*body, ack);
    }
  }
  ResettingProxy proxy(service.webPort(), kResetPeriod);
  if (!firstAck || !proxy.listening()) {
    table.addFailure(name, "the web user or the proxy could not be made");
    return;
  }

  progress(options,
           cell("%zu hub lines and %zu sends through a proxy that resets every %zuth reply",
                options.lossLines, options.lossSends, kResetPeriod));
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> linesTaken{0};
  std::vector<std::size_t> lineOrder;  // the poller's alone until it is joined
  std::size_t numberingGaps = 0;
  std::uint64_t pollsRepeated = 0;
  std::thread poller([&] {
    KeptConnection connection(proxy.port());
    std::uint64_t ack = *firstAck;
    while (!stop) {
      const auto reply = connection.get(livePollPath(cid, ack, options.liveWaitMs),
                                        std::chrono::milliseconds(options.liveWaitMs) + kPatience);
      const auto body = reply && reply->status == 200 ? parseLiveBody(reply->body) : std::nullopt;
      if (!body) {
        ++pollsRepeated;  // the same acknowledgement again: the lost events come back
        continue;
      }
      for (const LiveLine& line : body->lines) {
        if (line.number != ack + 1) ++numberingGaps;
        ack = line.number;
        if (line.type == 2 && line.first == "hub" && line.second.rfind('h', 0) == 0) {
          lineOrder.push_back(std::stoul(line.second.substr(1)));
          ++linesTaken;
        }
      }
    }
  });

  std::uint64_t sendsRepeated = 0;
  std::uint64_t doneAnswers = 0;
  std::uint64_t refused = 0;
  std::thread sender([&] {
    KeptConnection connection(proxy.port());
    for (std::size_t n = 1; n <= options.lossSends; ++n) {
      std::this_thread::sleep_for(kSendPause);
      const std::string number = std::to_string(n);
      const auto giveUp = Clock::now() + kPatience;
      while (Clock::now() < giveUp) {
        const auto reply = connection.get(liveSayPath(cid, n, "s" + number), kSendPatience);
        if (!reply) {
          ++sendsRepeated;  // the same number again: acted on once
          continue;
        }
        if (reply->body == "done|" + number + "\n") ++doneAnswers;
        if (reply->body != "sent|" + number + "\n" && reply->body != "done|" + number + "\n") {
          ++refused;
        }
        break;
      }
    }
  });

  for (std::size_t sent = 0; sent < options.lossLines;) {
    std::string batch;
    for (std::size_t i = 0; i < kLinesPerBatch && sent < options.lossLines; ++i, ++sent) {
      batch += "<hub> h" + std::to_string(sent) + "|";
    }
    peer->send(batch);
    std::this_thread::sleep_for(kBatchPause);
  }
  sender.join();
  const auto giveUp = Clock::now() + kPatience;
  while (linesTaken < options.lossLines && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string lastSend(kSendPrefix);
  lastSend += std::to_string(options.lossSends) + "|";
  peer->waitForReceived(lastSend);
  // Anything more would have come by now; the last held poll ends with one line more.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  peer->send("<other> the end|");
  poller.join();

  const Tally lines = tally(lineOrder, options.lossLines);
  const Tally sends = tally(sendsAtHub(peer->received()), options.lossSends);
  const std::string resets =
      cell("%llu of %llu replies reset", static_cast<unsigned long long>(proxy.resets()),
           static_cast<unsigned long long>(proxy.replies()));
  table.add(
      {name + ": hub lines lost, duplicated, reordered", tallyCell(lines, options.lossLines),
       cell("%s; %llu polls repeated; %zu gaps in the event numbers", resets.c_str(),
            static_cast<unsigned long long>(pollsRepeated), numberingGaps),
       "0, 0, 0",
       lines.lost == 0 && lines.duplicated == 0 && lines.reordered == 0 && numberingGaps == 0});
  table.add(
      {name + ": sends lost, duplicated, reordered at the hub", tallyCell(sends, options.lossSends),
       cell("%llu sends repeated, %llu answered done, %llu refused",
            static_cast<unsigned long long>(sendsRepeated),
            static_cast<unsigned long long>(doneAnswers), static_cast<unsigned long long>(refused)),
       "0, 0, 0",
       sends.lost == 0 && sends.duplicated == 0 && sends.reordered == 0 && refused == 0});
  notes.push_back(
      "The resetting proxy reads each reply whole from the service before it drops it and resets "
      "its client's connection; the client then repeats the same request on a new connection: a "
      "poll with the same acknowledgement, a send with the same number.");
}

}  // namespace tolvane
