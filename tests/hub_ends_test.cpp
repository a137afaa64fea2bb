// How a hub connection's end is told: a code set where the end happens,
// counted by the metrics under its name and handed to the live routes as
// the end event before the closed tail, one case per kind of end, the
// service's own refusals among them; the hub's
// own close of one web user told apart from its close of all of them; and
// notices worded like the service's own that change no code. In this
// process, with a clock the test moves; the hub is a real loopback peer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/users/BanRules.h"
#include "gateway/users/UserCounters.h"
#include "gateway/users/WebUsers.h"
#include "hub/HubEnd.h"
#include "net/Socket.h"
#include "platform/SocketCalls.h"
#include "tests/support/FakeHub.h"
#include "tests/support/FreePort.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"

using namespace tolvane;

namespace {

class HubEndsTest : public InProcessLoop {
 protected:
  // The body of the answer to one request on a connection of its own.
  std::string get(const std::string& path, std::uint16_t port = 0) {
    const std::string bytes = answerTo(path, port);
    const std::size_t body = bytes.find("\r\n\r\n");
    return body == std::string::npos ? bytes : bytes.substr(body + 4);
  }
  void join(const std::string& cid, const std::string& nick) {
    EXPECT_EQ(get("/" + cid + "/join/" + nick), "0||");
  }
  // A web user the hub has greeted and let in; its hub peer.
  FakeHubPeer& loggedIn(FakeHub& hub, const std::string& cid, const std::string& nick) {
    const std::size_t before = hub.connectionCount();
    join(cid, nick);
    EXPECT_TRUE(turnUntil([&] { return hub.connectionCount() > before; }));
    FakeHubPeer& peer = hub.peer(before);
    peer.send("$Lock EXTENDEDPROTOCOLabc Pk=fake|");
    EXPECT_TRUE(turnUntil(
        [&] { return peer.received().find("$ValidateNick " + nick + "|") != std::string::npos; }));
    peer.send("$Hello " + nick + "|");
    EXPECT_TRUE(turnUntil([&] { return loop_->users().find(cid)->hub->session().joined(); }));
    return peer;
  }
  bool hubClosed(const std::string& cid) {
    return turnUntil([&] { return loop_->users().find(cid)->hub->isClosed(); });
  }
  // The code of the end event in a live poll's answer, checked to stand
  // last before the closed tail; "" for none.
  std::string liveEnd(const std::string& cid) {
    const std::string body = get("/live/" + cid + "/poll?ack=0");
    const std::string tail = "||\n-1||\n";
    const std::size_t code = body.rfind("|12||");
    if (code == std::string::npos || body.size() < tail.size() ||
        body.compare(body.size() - 6, 6, "\n-1||\n") != 0)
      return "";
    const std::size_t end = body.find('\n', code);
    return body.substr(code + 5, end - code - 5);
  }
  std::uint64_t counted(HubEnd end) const {
    return loop_->metrics().hubEnds[static_cast<std::size_t>(end)];
  }
};

struct EndCase {
  const char* name;
  HubEnd expected;
  // Brings about the end of web user "a"'s hub connection.
  std::function<void(FakeHub&)> act;
};

// Each kind of end the hub side can bring reaches the metrics and the page
// by its code, whatever the notices before it said.
TEST_F(HubEndsTest, EachKindOfEndReachesTheMetricsAndTheLivePollByItsCode) {
  const std::vector<EndCase> cases = {
      {"closed before the nick was let in", HubEnd::Refused,
       [this](FakeHub& hub) {
         join("a", "Ann");
         ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
         hub.peer(0).send("$Lock EXTENDEDPROTOCOLabc Pk=fake|");
         hub.peer(0).end();
       }},
      {"the nick refused", HubEnd::NickTaken,
       [this](FakeHub& hub) {
         join("a", "Ann");
         ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
         hub.peer(0).send("$Lock EXTENDEDPROTOCOLabc Pk=fake|$ValidateDenide Ann|");
         hub.peer(0).end();
       }},
      {"the password refused", HubEnd::WrongPassword,
       [this](FakeHub& hub) {
         join("a", "Ann");
         ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
         hub.peer(0).send("$Lock EXTENDEDPROTOCOLabc Pk=fake|$GetPass|$BadPass|");
         hub.peer(0).end();
       }},
      {"redirected, closed by the service itself", HubEnd::Redirected,
       [this](FakeHub& hub) {
         loggedIn(hub, "a", "Ann").send("$ForceMove elsewhere.example:411|");
       }},
      {"ended alone by the hub's companion script", HubEnd::Kicked,
       [this](FakeHub& hub) { loggedIn(hub, "a", "Ann").send("$TolvaneEnd kick 600 go|"); }},
      {"a lone web user closed by the hub", HubEnd::HubClosedAll,
       [this](FakeHub& hub) { loggedIn(hub, "a", "Ann").end(); }},
      {"a line past its bound", HubEnd::LineTooLong,
       [this](FakeHub& hub) { loggedIn(hub, "a", "Ann").send(std::string(200, 'x')); }},
      {"no greeting in time", HubEnd::NoGreeting,
       [this](FakeHub& hub) {
         join("a", "Ann");
         ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
         ASSERT_TRUE(turnUntil(
             [&] { return loop_->users().find("a")->hub->state() == HubClient::State::Open; }));
         clock_.advance(2000);
         loop_->turn(1);
       }},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHub hub;
    WebUserLimits limits;
    limits.hub.session.maxLineBytes = 100;
    limits.maxGreetingMs = 1000;
    start(hub.port(), kLongMs, kLongMs, limits);
    c.act(hub);
    ASSERT_TRUE(hubClosed("a"));
    EXPECT_EQ(liveEnd("a"), hubEndName(c.expected));
    EXPECT_EQ(counted(c.expected), 1U);
    loop_.reset();
  }
}

TEST_F(HubEndsTest, ARefusedConnectIsAConnectFailure) {
  const std::uint16_t nobody = pickFreePort();
  start(nobody);
  join("a", "Ann");
  ASSERT_TRUE(hubClosed("a"));
  EXPECT_EQ(liveEnd("a"), "connect_failed");
  EXPECT_EQ(counted(HubEnd::ConnectFailed), 1U);
}

// The service's own refusals make no hub connection, or end the one there
// is (a reload of the bans), each with its code, never the hub's.
TEST_F(HubEndsTest, TheServicesOwnRefusalsEndWithTheirCodes) {
  FakeHub hub;
  settings_.hubconnections = 1;
  WebUserLimits limits;
  limits.maxLoginsWaiting = 1;
  start(hub.port(), kLongMs, kLongMs, limits);
  loggedIn(hub, "c", "Cy");
  join("d", "cy");  // the nick c holds, in another case
  ASSERT_TRUE(hubClosed("d"));
  EXPECT_EQ(liveEnd("d"), "nick_in_use");
  join("e", "Eve");  // waits in line behind c's connection
  join("f", "Fay");  // past the line's bound
  ASSERT_TRUE(hubClosed("f"));
  EXPECT_EQ(liveEnd("f"), "login_queue_full");
  EXPECT_FALSE(loop_->users().find("e")->hub->isClosed());

  std::vector<BadBanLine> bad;
  loop_->users().replaceBans(BanRules::parse("nick cy\nnick eve\n", bad));
  ASSERT_TRUE(hubClosed("c"));
  EXPECT_EQ(liveEnd("c"), "banned");
  EXPECT_EQ(liveEnd("e"), "banned");

  // The hub's end of one visitor refuses its address for the time named:
  // every later join from this test's one address.
  loggedIn(hub, "g", "Gus").send("$TolvaneEnd kick 600 go|");
  ASSERT_TRUE(hubClosed("g"));
  join("h", "Hal");
  ASSERT_TRUE(hubClosed("h"));
  EXPECT_EQ(liveEnd("h"), "kicked");
  EXPECT_EQ(counted(HubEnd::NickInUse), 1U);
  EXPECT_EQ(counted(HubEnd::LoginQueueFull), 1U);
  EXPECT_EQ(counted(HubEnd::Banned), 2U);
  EXPECT_EQ(counted(HubEnd::Kicked), 2U);
  EXPECT_EQ(counted(HubEnd::HubClosed) + counted(HubEnd::HubClosedAll), 0U);
}

// The hub closes one web user while another stays: not the hub's end. The
// close is told once the window has passed, and no poll sees it before.
TEST_F(HubEndsTest, AHubThatClosesOneWebUserWhileAnotherStaysClosedThatOneAlone) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& ann = loggedIn(hub, "a", "Ann");
  loggedIn(hub, "b", "Bea");
  EXPECT_EQ(get("/live/a/poll?ack=0").find("-1||"), std::string::npos);
  ann.end();
  ASSERT_TRUE(hubClosed("a"));
  EXPECT_EQ(get("/live/a/poll?ack=0").find("-1||"), std::string::npos);
  clock_.advance(WebUsers::kEveryoneWindowMs);
  loop_->turn(1);
  EXPECT_EQ(liveEnd("a"), "hub_closed");
  EXPECT_FALSE(loop_->users().find("b")->hub->isClosed());
  EXPECT_EQ(counted(HubEnd::HubClosed), 1U);
  EXPECT_EQ(counted(HubEnd::HubClosedAll), 0U);
}

// A hub that goes away closes everybody within the window: each end is the
// hub's, the first as much as the last.
TEST_F(HubEndsTest, AHubThatClosesEveryWebUserWithinTheWindowClosedThemAll) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& ann = loggedIn(hub, "a", "Ann");
  FakeHubPeer& bea = loggedIn(hub, "b", "Bea");
  ann.end();
  ASSERT_TRUE(hubClosed("a"));
  clock_.advance(WebUsers::kEveryoneWindowMs - 1);
  bea.end();
  ASSERT_TRUE(hubClosed("b"));
  EXPECT_EQ(liveEnd("a"), "hub_closed_all");
  EXPECT_EQ(liveEnd("b"), "hub_closed_all");
  EXPECT_EQ(counted(HubEnd::HubClosedAll), 2U);
  EXPECT_EQ(counted(HubEnd::HubClosed), 0U);
}

// The hub's own words, however close to the service's notices, change no
// code, no metric and no health answer: a hub that says what the service
// says of a bound, then closes, has closed; one that does so before it
// greets has refused, and three of those in a row are a hub that refuses,
// not one that never answers.
TEST_F(HubEndsTest, NoticesWordedLikeTheServicesOwnChangeNoCode) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& ann = loggedIn(hub, "a", "Ann");
  ann.send("Too many hub events were waiting for this web user; disconnected from the hub.|");
  ann.end();
  ASSERT_TRUE(hubClosed("a"));
  EXPECT_EQ(liveEnd("a"), "hub_closed_all");
  join("b", "Bea");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 2; }));
  hub.peer(1).send(
      "$Lock EXTENDEDPROTOCOLabc Pk=fake|The hub sent no greeting within 30 seconds; "
      "disconnected.|");
  hub.peer(1).end();
  ASSERT_TRUE(hubClosed("b"));
  EXPECT_EQ(liveEnd("b"), "refused");
  EXPECT_EQ(counted(HubEnd::TooManyEvents), 0U);
  EXPECT_EQ(counted(HubEnd::NoGreeting), 0U);
  EXPECT_EQ(loop_->metrics().bounds[static_cast<std::size_t>(Bound::PendingEvents)], 0U);

  const std::uint16_t statusPort = pickFreePort();
  ASSERT_NE(statusPort, 0);
  Socket status = Socket::listen(statusPort, 16, platform::loopbackAddress());
  ASSERT_TRUE(status.isOpen());
  loop_->serveStatus(std::move(status));
  for (const char* cid : {"c", "d", "e"}) {
    const std::size_t at = hub.connectionCount();
    join(cid, "Cy");
    ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() > at; }));
    hub.peer(at).send("The hub sent no greeting within 30 seconds; disconnected.|");
    hub.peer(at).end();
    ASSERT_TRUE(hubClosed(cid));
  }
  EXPECT_EQ(get("/health", statusPort),
            "{\"hub\":\"down\",\"reason\":\"refused\",\"failed_logins_in_a_row\":3,"
            "\"web_users\":5}\n");
}

}  // namespace
