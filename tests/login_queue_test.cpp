// The line before the hub's login: the two limits (connections held at once,
// logins started within any 60 s) and the bound on those waiting, each
// one's place and estimate as the line moves, a place freed by a leave; then
// in this process, with a clock the test moves, 30 joins under a limit of 10
// a minute all logged in, batch by batch in the order they came, each told
// its place; a flood past the line's bound refused with a notice; and a live
// web user shown its place as the live routes carry it.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/TurnLoop.h"
#include "gateway/users/LoginQueue.h"
#include "tests/support/FakeHub.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"

using namespace tolvane;

namespace {

using Admission = LoginQueue::Admission;
constexpr std::uint64_t kMinute = LoginQueue::kWindowMs;

TEST(LoginQueue, AdmitsWithinTheLimitsAndQueuesPastThemUpToItsBound) {
  struct Case {
    const char* name;
    LoginQueueLimits limits;
    std::uint64_t held;  // hub connections held meanwhile
    std::vector<Admission> admitted;
  };
  const Case cases[] = {
      {"no limits", {0, 0, 2}, 1000, {Admission::Start, Admission::Start, Admission::Start}},
      {"connections", {3, 0, 2}, 3, {Admission::Wait, Admission::Wait, Admission::Full}},
      {"room for connections",
       {3, 0, 2},
       2,
       {Admission::Start, Admission::Start, Admission::Start}},
      {"rate",
       {0, 2, 1},
       0,
       {Admission::Start, Admission::Start, Admission::Wait, Admission::Full}},
      {"no waiting at all", {0, 1, 0}, 0, {Admission::Start, Admission::Full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginQueue queue(c.limits);
    std::vector<Admission> admitted;
    for (std::uint64_t id = 1; id <= c.admitted.size(); ++id)
      admitted.push_back(queue.admit(id, 5000, c.held));
    EXPECT_EQ(admitted, c.admitted);
  }
}

// Nobody overtakes: once one waits, a newcomer waits behind it even where
// the limits have room again, and the front goes first.
TEST(LoginQueue, StartsTheFrontOnceTheOldestStartLeavesTheMinute) {
  LoginQueue queue({0, 2, 10});
  const std::uint64_t t0 = 5000;
  EXPECT_EQ(queue.admit(1, t0, 0), Admission::Start);
  EXPECT_EQ(queue.admit(2, t0 + 10000, 0), Admission::Start);
  EXPECT_EQ(queue.admit(3, t0 + 20000, 0), Admission::Wait);
  EXPECT_EQ(queue.nextStart(t0 + 20000, 0), t0 + kMinute);
  EXPECT_FALSE(queue.takeNext(t0 + kMinute - 1, 0));
  EXPECT_EQ(queue.admit(4, t0 + kMinute, 0), Admission::Wait);
  const auto started = queue.takeNext(t0 + kMinute, 0);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->id, 3U);
  EXPECT_EQ(started->waitedMs, kMinute - 20000);
  EXPECT_FALSE(queue.takeNext(t0 + kMinute, 0));  // 2 and 3 are the minute's two
  EXPECT_EQ(queue.nextStart(t0 + kMinute, 0), t0 + 10000 + kMinute);
  EXPECT_EQ(queue.takeNext(t0 + 10000 + kMinute, 0)->id, 4U);
  EXPECT_EQ(queue.nextStart(t0 + 10000 + kMinute, 0), UINT64_MAX);
}

TEST(LoginQueue, ALeaverFreesItsPlaceAndAConnectionLetGoOfLetsTheFrontIn) {
  LoginQueue queue({1, 0, 2});
  EXPECT_EQ(queue.admit(1, 0, 1), Admission::Wait);
  EXPECT_EQ(queue.admit(2, 0, 1), Admission::Wait);
  EXPECT_EQ(queue.admit(3, 0, 1), Admission::Full);
  EXPECT_TRUE(queue.remove(1));
  EXPECT_FALSE(queue.remove(1));
  EXPECT_EQ(queue.admit(3, 0, 1), Admission::Wait);
  EXPECT_EQ(queue.nextStart(0, 1), UINT64_MAX);  // up to the connection's end
  EXPECT_FALSE(queue.takeNext(0, 1));
  EXPECT_EQ(queue.nextStart(0, 0), 0U);
  EXPECT_EQ(queue.takeNext(0, 0)->id, 2U);
  EXPECT_EQ(queue.idAt(0), 3U);
}

// Ten a minute, ten started at t0: the next ten a minute after t0, the ten
// behind them a minute after those; a connections limit alone tells no time.
TEST(LoginQueue, EstimatesEachPlaceByTheRatesSlots) {
  LoginQueue queue({0, 10, 100});
  const std::uint64_t t0 = 5000;
  for (std::uint64_t id = 1; id <= 10; ++id) ASSERT_EQ(queue.admit(id, t0, 0), Admission::Start);
  for (std::uint64_t id = 11; id <= 30; ++id) ASSERT_EQ(queue.admit(id, t0, 0), Admission::Wait);
  std::vector<std::uint64_t> estimates;
  queue.estimates(t0 + 15000, estimates);
  ASSERT_EQ(estimates.size(), 20U);
  EXPECT_EQ(estimates[0], 45000U);
  EXPECT_EQ(estimates[9], 45000U);
  EXPECT_EQ(estimates[10], 105000U);
  EXPECT_EQ(estimates[19], 105000U);

  LoginQueue byConnections({1, 0, 10});
  ASSERT_EQ(byConnections.admit(1, t0, 1), Admission::Wait);
  byConnections.estimates(t0, estimates);
  EXPECT_EQ(estimates, std::vector<std::uint64_t>{LoginQueue::kNoEstimate});
}

TEST(LoginQueue, TheNoticeSaysThePlaceAsAnOrdinalAndTheSecondsRoundedUp) {
  struct Case {
    std::size_t place;
    std::uint64_t estimateMs;
    std::string_view notice;
  };
  const Case cases[] = {
      {1, 60000, "1st in line to join the hub, about 60 s."},
      {2, 59001, "2nd in line to join the hub, about 60 s."},
      {3, 20000, "3rd in line to join the hub, about 20 s."},
      {4, 1, "4th in line to join the hub, about 1 s."},
      {11, 0, "11th in line to join the hub, about 0 s."},
      {12, LoginQueue::kNoEstimate, "12th in line to join the hub."},
      {13, LoginQueue::kNoEstimate, "13th in line to join the hub."},
      {21, 1000, "21st in line to join the hub, about 1 s."},
      {102, 1000, "102nd in line to join the hub, about 1 s."},
      {111, 1000, "111th in line to join the hub, about 1 s."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queuePlaceNotice(c.place, c.estimateMs), c.notice);
    EXPECT_EQ(queuePlaceEvent(false, c.place, c.estimateMs).second.view(), c.notice);
  }
  // The live form: the place and the whole seconds, rounded up the same way.
  const HubEvent live = queuePlaceEvent(true, 3, 19001);
  EXPECT_EQ(live.type, HubEventType::LoginQueue);
  EXPECT_EQ(live.first.view(), "3");
  EXPECT_EQ(live.second.view(), "20");
  EXPECT_EQ(queuePlaceEvent(true, 12, LoginQueue::kNoEstimate).second.view(), "");
  EXPECT_EQ(queuePlaceEvent(true, 0, 0).first.view(), "0");
  EXPECT_EQ(queuePlaceEvent(true, 0, 0).second.view(), "");
}

// ---- In the turn loop ----------------------------------------------------

class LoginQueueLoop : public InProcessLoop {
 protected:
  // One request on a connection of its own: the reply's body, cut by its
  // Content-Length.
  std::string body(std::string_view path) {
    loopback::Peer client = loopback::connectTo(webport_);
    EXPECT_TRUE(client.valid() &&
                client.sendAll("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    std::string arrived;
    std::string whole;
    turnUntil([&] {
      arrived += client.readSome(0);
      const std::size_t headEnd = arrived.find("\r\n\r\n");
      const std::size_t at = arrived.find("Content-Length: ");
      if (headEnd == std::string::npos || at == std::string::npos) return false;
      const std::size_t length = std::stoul(arrived.substr(at + 16));
      if (arrived.size() < headEnd + 4 + length) return false;
      whole = arrived.substr(headEnd + 4, length);
      return true;
    });
    return whole;
  }
  void join(const std::string& cid, const std::string& nick) {
    EXPECT_EQ(body("/" + cid + "/join/" + nick), "0||");
  }
  // The line's notices waiting for the web user (the hub's own left out), taken.
  std::vector<std::string> notices(const std::string& cid) {
    std::vector<std::string> texts;
    WebUser* user = loop_->users().find(cid);
    if (user == nullptr) return texts;
    // Taken as a poll whose reply was read whole takes them: handed out, then
    // acknowledged, so the next call sees only what came after.
    const std::deque<HubEvent> arrived = user->events.arrived();
    loop_->users().handOut(*user, clock_.milliseconds());
    loop_->users().acknowledgeTaken(user->id, user->events.highestGiven());
    for (const HubEvent& event : arrived) {
      const std::string_view text = event.second.view();
      if (event.type == HubEventType::Notice &&
          (text.find(" in line to join the hub") != std::string_view::npos ||
           text.substr(0, 9) == "Your turn"))
        texts.emplace_back(text);
    }
    return texts;
  }
  // The nicks of the hub's connections from `from` on, once `count` are in.
  std::set<std::string> nicksAtHub(FakeHub& hub, std::size_t from, std::size_t count) {
    std::set<std::string> nicks;
    EXPECT_TRUE(turnUntil([&] { return hub.loggedInCount() == count; }));
    for (std::size_t i = from; i < count; ++i) nicks.insert(hub.peer(i).nick());
    return nicks;
  }
  static std::set<std::string> nicks(int from, int to) {
    std::set<std::string> all;
    for (int i = from; i < to; ++i) all.insert("n" + std::to_string(i));
    return all;
  }
};

// 30 join at once with a limit of 10 a minute: ten log in, twenty wait and
// each hears its place; a minute on the next ten log in and those behind
// hear their new places; another minute, the last ten. Nobody is lost, none
// overtakes a batch ahead of it, and no wall-clock minute passes.
TEST_F(LoginQueueLoop, ThirtyJoinsAtTenAMinuteAllLogInInOrderEachToldItsPlace) {
  FakeHubOptions options;
  options.autoLogin = true;
  FakeHub hub(options);
  settings_.hubloginsperminute = 10;
  start(hub.port());
  for (int i = 0; i < 30; ++i) join("c" + std::to_string(i), "n" + std::to_string(i));
  EXPECT_EQ(nicksAtHub(hub, 0, 10), nicks(0, 10));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(notices("c" + std::to_string(i)).size(), 0U) << i;
  for (int i = 10; i < 30; ++i) {
    EXPECT_EQ(notices("c" + std::to_string(i)),
              std::vector<std::string>{queuePlaceNotice(static_cast<std::size_t>(i - 9),
                                                        i < 20 ? kMinute : 2 * kMinute)})
        << i;
  }
  EXPECT_EQ(loop_->users().hubConnections(), 10U);

  clock_.advance(kMinute);
  EXPECT_EQ(nicksAtHub(hub, 10, 20), nicks(10, 20));
  EXPECT_EQ(notices("c10").front(), "Your turn to join the hub has come.");
  for (int i = 20; i < 30; ++i) {
    EXPECT_EQ(notices("c" + std::to_string(i)),
              std::vector<std::string>{queuePlaceNotice(static_cast<std::size_t>(i - 19), kMinute)})
        << i;
  }

  clock_.advance(kMinute);
  EXPECT_EQ(nicksAtHub(hub, 20, 30), nicks(20, 30));
  MetricsSnapshot now;
  loop_->users().describe(now);
  EXPECT_EQ(now.loginQueueLength, 0U);
  EXPECT_EQ(now.hubsLookingUp, 0U);
}

// A flood past the line's bound: those in line wait, the next is refused at
// once with the notice and a closed hub, and counted.
TEST_F(LoginQueueLoop, AFloodPastTheLinesBoundIsRefusedWithANotice) {
  FakeHubOptions options;
  options.autoLogin = true;
  FakeHub hub(options);
  settings_.hubloginsperminute = 1;
  WebUserLimits limits;
  limits.maxLoginsWaiting = 3;
  start(hub.port(), kLongMs, kLongMs, limits);
  for (int i = 0; i < 6; ++i) join("c" + std::to_string(i), "n" + std::to_string(i));
  const std::string refused =
      "0||\n4||Couldn't connect to the hub: too many web users are waiting to join the hub; try "
      "again later.\n-1||\n";
  EXPECT_EQ(body("/c4"), refused);
  EXPECT_EQ(body("/c5"), refused);
  EXPECT_EQ(body("/c3"), "0||\n4||" + queuePlaceNotice(3, 3 * kMinute) + "\n");
  MetricsSnapshot now;
  loop_->users().describe(now);
  EXPECT_EQ(now.loginQueueLength, 3U);
  EXPECT_EQ(loop_->metrics().bounds[static_cast<std::size_t>(Bound::LoginQueue)], 2U);
}

// One connection at a time: B and C wait. C, on the live routes, is shown
// its place as the live type with no estimate (a connection's end is not
// the service's to foresee); B leaves and C moves up; A leaves and C's login
// starts.
TEST_F(LoginQueueLoop, ALiveWebUserSeesItsPlaceMoveAsOthersLeave) {
  FakeHubOptions options;
  options.autoLogin = true;
  FakeHub hub(options);
  settings_.hubconnections = 1;
  start(hub.port());
  join("a", "A");
  join("b", "B");
  join("c", "C");
  ASSERT_TRUE(turnUntil([&] { return hub.loggedInCount() == 1; }));
  EXPECT_EQ(body("/live/c/poll?ack=0"),
            "live|2\n1|4||" + queuePlaceNotice(2, LoginQueue::kNoEstimate) + "\n2|11|2|\n");
  EXPECT_EQ(body("/live/b/leave"), "left\n");
  EXPECT_EQ(body("/live/c/poll?ack=2"), "live|3\n3|11|1|\n");
  EXPECT_EQ(body("/live/a/leave"), "left\n");
  EXPECT_EQ(body("/live/c/poll?ack=3"), "live|4\n4|11|0|\n");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 2 && hub.peer(1).loggedIn(); }));
  EXPECT_EQ(hub.peer(1).nick(), "C");
}

}  // namespace
