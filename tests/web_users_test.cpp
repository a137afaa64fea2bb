// The web users' figures for the status port, kept as each web user changes
// rather than walked at a scrape: after every step of a web user's life
// (joins, connects, a join past the room, events in, an old poll, a live
// poll and its acknowledgement, a hub's close, a leave, the drop for
// silence) they agree with a walk over the web users, and a scrape of
// /metrics visits none of them. In this process, with a clock the test moves.
// And with a lookup that answers at once: a burst of joins whose lookups have
// all been answered starts its hub connects a bounded share per turn, in
// order, and every one in the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/status/Metrics.h"
#include "gateway/users/WebUsers.h"
#include "log/ConsoleLog.h"
#include "net/HostResolver.h"
#include "platform/Poller.h"
#include "platform/WakeSignal.h"
#include "settings/ServiceSettings.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/FakeHub.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"
#include "tests/support/PrometheusText.h"

using namespace tolvane;

namespace {

constexpr std::int32_t kHubTimeoutMs = 60000;

class WebUsersTest : public InProcessLoop {
 protected:
  // Everything the service answers to one request on a connection of its own.
  std::string get(const std::string& path, std::uint16_t port = 0) {
    const std::string bytes = answerTo(path, port);
    return bytes;
  }
  void settle() {
    for (int i = 0; i < 20; ++i) loop_->turn(1);
  }

  // The figures as a walk over the web users finds them.
  MetricsSnapshot walk(std::uint64_t& bytesIn) {
    MetricsSnapshot now;
    bytesIn = 0;
    for (const char* cid : {"a", "b", "c", "d"}) {
      const WebUser* user = loop_->users().find(cid);
      if (user == nullptr) continue;
      ++now.webUsers;
      const HubClient::State state = user->hub->state();
      now.hubsLookingUp += state == HubClient::State::AwaitingAddress ? 1 : 0;
      now.hubsConnecting += state == HubClient::State::Connecting ? 1 : 0;
      now.hubsOpen += state == HubClient::State::Open ? 1 : 0;
      const std::uint64_t waiting = user->events.size();
      now.eventsPending += waiting;
      now.eventsPendingLargest = std::max(now.eventsPendingLargest, waiting);
      bytesIn += user->hub->bytesReceived();
    }
    return now;
  }
  std::uint64_t walkedPending() {
    std::uint64_t bytesIn = 0;
    return walk(bytesIn).eventsPending;
  }
  std::size_t closedHubs() {
    std::size_t closed = 0;
    for (const char* cid : {"a", "b", "c", "d"}) {
      const WebUser* user = loop_->users().find(cid);
      if (user != nullptr && user->hub->isClosed()) ++closed;
    }
    return closed;
  }
};

struct Step {
  const char* name;
  std::function<void()> act;
};

TEST_F(WebUsersTest, TheKeptFiguresAgreeWithAWalkAfterEveryChange) {
  FakeHub hub;
  WebUserLimits limits;
  limits.maxHubConnections = 3;
  start(hub.port(), kHubTimeoutMs, kLongMs, limits);
  const auto openHubs = [&] {
    std::uint64_t bytesIn = 0;
    return walk(bytesIn).hubsOpen;
  };
  bool someoneGone = false;
  const std::vector<Step> steps = {
      {"three joins",
       [&] {
         for (const char* cid : {"a", "b", "c"}) get("/" + std::string(cid) + "/join/N" + cid);
       }},
      {"their connects", [&] { ASSERT_TRUE(turnUntil([&] { return openHubs() == 3; })); }},
      {"a join past the room", [&] { get("/d/join/Dee"); }},
      {"greetings and chat in",
       [&] {
         // Each hub connection greets, then says 1, 2 and 3 lines.
         for (std::size_t i = 0; i < 3; ++i) {
           std::string lines = "$Lock EXTENDEDPROTOCOLabc Pk=fake|";
           for (std::size_t n = 0; n <= i; ++n) lines += "<Cy> line|";
           hub.peer(i).send(lines);
         }
         // Each a notice "Found a hub." and its lines; the one past the room its notice.
         ASSERT_TRUE(turnUntil([&] { return walkedPending() == 3 + 6 + 1; }));
       }},
      {"an old poll", [&] { get("/b"); }},
      {"a live poll", [&] { get("/live/a/poll?ack=0"); }},
      {"its acknowledgement",
       [&] {
         const std::uint64_t given = loop_->users().find("a")->events.highestGiven();
         get("/live/a/poll?wait=0&ack=" + std::to_string(given));
       }},
      {"a hub's close",
       [&] {
         hub.peer(2).end();
         ASSERT_TRUE(turnUntil([&] { return closedHubs() == 2; }));
       }},
      {"a leave",
       [&] {
         get("/live/b/leave");
         someoneGone = true;
       }},
      {"the drop for silence",
       [&] {
         clock_.advance(kHubTimeoutMs + 1);
         settle();
         ASSERT_EQ(loop_->users().size(), 0u);
       }},
  };
  std::uint64_t keptBytesBefore = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    std::uint64_t walkedBytesIn = 0;
    const MetricsSnapshot walked = walk(walkedBytesIn);
    MetricsSnapshot kept;
    loop_->users().describe(kept);
    EXPECT_EQ(kept.webUsers, walked.webUsers);
    EXPECT_EQ(kept.hubsLookingUp, walked.hubsLookingUp);
    EXPECT_EQ(kept.hubsConnecting, walked.hubsConnecting);
    EXPECT_EQ(kept.hubsOpen, walked.hubsOpen);
    EXPECT_EQ(kept.eventsPending, walked.eventsPending);
    EXPECT_EQ(kept.eventsPendingLargest, walked.eventsPendingLargest);
    // The bytes of hub connections gone stay counted.
    MetricsCounters traffic;
    loop_->users().addHubTraffic(traffic);
    if (someoneGone) {
      EXPECT_GE(traffic.hubBytesIn, keptBytesBefore);
    } else {
      EXPECT_EQ(traffic.hubBytesIn, walkedBytesIn);
    }
    keptBytesBefore = traffic.hubBytesIn;
  }
  EXPECT_GT(keptBytesBefore, 0u);
}

// However many web users there are, a scrape reads the kept figures: it
// visits none of them.
TEST_F(WebUsersTest, AScrapeVisitsNoWebUser) {
  FakeHub hub;
  start(hub.port());
  const std::uint16_t statusPort = pickFreePort();
  ASSERT_NE(statusPort, 0);
  Socket status = Socket::listen(statusPort, 16, platform::loopbackAddress());
  ASSERT_TRUE(status.isOpen());
  loop_->serveStatus(std::move(status));
  for (int i = 0; i < 200; ++i) get("/u" + std::to_string(i) + "/join/N" + std::to_string(i));
  const std::uint64_t swept = loop_->users().usersSwept();
  const std::string answer = get("/metrics", statusPort);
  const prometheus::Exposition parsed =
      prometheus::parse(answer.substr(answer.find("\r\n\r\n") + 4));
  ASSERT_EQ(parsed.error, "") << answer;
  EXPECT_EQ(parsed.value("tolvane_web_users"), 200.0);
  EXPECT_GT(parsed.value("tolvane_open_descriptors").value_or(0), 0.0);
  EXPECT_EQ(loop_->users().usersSwept(), swept);
}

}  // namespace

namespace {

bool loopbackAtOnce(const std::string&, std::uint32_t* address) {
  *address = 0x0100007f;  // 127.0.0.1, network order
  return true;
}

std::uint64_t lookingUp(const WebUsers& users) {
  MetricsSnapshot now;
  users.describe(now);
  return now.hubsLookingUp;
}

TEST(WebUsersJoinBurstTest, ABurstOfJoinsStartsItsConnectsAShareATurn) {
  ConsoleCapture console;  // the joins' log lines
  ASSERT_TRUE(console.capturing());
  ServiceSettings settings;
  settings.hubaddress = "hub.example";
  settings.hubport = 9;  // nobody listens: each connect ends, refused
  platform::Poller poller;
  platform::WakeSignal wake;
  HostResolver resolver(wake, loopbackAtOnce);
  ConsoleLog log;
  MetricsCounters metrics;
  WebUsers users(settings, poller, resolver, log, metrics);
  constexpr std::uint64_t kJoins = 3 * WebUsers::kConnectsPerTurn + 10;
  for (std::uint64_t i = 0; i < kJoins; ++i)
    users.create("c" + std::to_string(i), "n" + std::to_string(i), 0);
  // Every answer ready before the first turn takes them (were the worker
  // slower, the turns below would only share fewer each).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  int turns = 0;
  for (std::uint64_t before = lookingUp(users); before > 0 && turns < 1000; ++turns) {
    users.takeLookups(0);
    const std::uint64_t after = lookingUp(users);
    EXPECT_LE(before - after, WebUsers::kConnectsPerTurn) << "turn " << turns;
    // Answers left waiting make the next turn due at once.
    if (users.lookupsWaiting()) {
      EXPECT_EQ(users.nextDeadline(), 0u);
    }
    if (after == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    before = after;
  }
  EXPECT_EQ(lookingUp(users), 0u);
  EXPECT_GE(turns, 4);
  log.flush();
}

}  // namespace
