// What the service itself keeps from the hub, in this process against a fake
// hub: a nick another of its web users holds (refused at once, as a hub
// refuses a nick in use), a redirect (the connection closed once relayed),
// and the operator's ban file (read at start, read again on SIGHUP, ending
// exactly the web users a new rule names; a file gone keeps the rules). And
// what the hub refuses before it lets a nick in: the visitor's notice, and
// the same last words three times in a row in /health and on the console.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "gateway/TurnLoop.h"
#include "net/Socket.h"
#include "platform/StopSignal.h"
#include "tests/support/FakeHub.h"
#include "tests/support/FreePort.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

class WebUserRefusals : public InProcessLoop {
 protected:
  std::string get(const std::string& path, std::uint16_t port = 0) {
    const std::string bytes = answerTo(path, port);
    return bytes;
  }
  void join(const std::string& cid, const std::string& nick) {
    EXPECT_NE(get("/" + cid + "/join/" + nick).find("0||"), std::string::npos);
  }
  bool closed(const std::string& cid) {
    const WebUser* user = loop_->users().find(cid);
    return user != nullptr && user->hub->isClosed();
  }
  // Turns until the web user's hub connection is closed, then its poll.
  std::string endOf(const std::string& cid) {
    EXPECT_TRUE(turnUntil([&] { return closed(cid); })) << cid;
    return get("/" + cid);
  }
  void settle() {
    for (int i = 0; i < 20; ++i) loop_->turn(1);
  }
};

const std::string kNickInUse = "4||This nick is already in use!\n";

TEST_F(WebUserRefusals, ANickAnotherWebUserHoldsIsRefusedAtOnceInAnyLetterCase) {
  FakeHub hub;
  start(hub.port());
  join("a", "Ann");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  for (const char* nick : {"Ann", "aNN", "ANN"}) {
    SCOPED_TRACE(nick);
    const std::string cid = std::string("x") + nick;
    join(cid, nick);
    const std::string body = endOf(cid);
    EXPECT_NE(body.find(kNickInUse), std::string::npos) << body;
    EXPECT_NE(body.find("-1||"), std::string::npos) << body;
  }
  settle();
  EXPECT_EQ(hub.connectionCount(), 1u);
  EXPECT_FALSE(closed("a"));
  // Once its holder's connection has ended, the nick is free again.
  hub.peer(0).end();
  ASSERT_TRUE(turnUntil([&] { return closed("a"); }));
  join("b", "ann");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 2; }));
  EXPECT_FALSE(closed("b"));
}

TEST_F(WebUserRefusals, ARedirectIsRelayedAndItsConnectionClosed) {
  FakeHub hub;
  start(hub.port());
  join("a", "Ann");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  FakeHubPeer& peer = hub.peer(0);
  peer.send("$ForceMove elsewhere.example:411|");
  ASSERT_TRUE(turnUntil([&] { return peer.clientClosed(); }));
  EXPECT_NE(endOf("a").find("4||The hub redirects to elsewhere.example:411.\n"), std::string::npos);
}

TEST_F(WebUserRefusals, TheBanFileRefusesJoinsAndAReloadEndsExactlyWhomItNames) {
  platform::StopSignal stop;  // before the loop: its lookups' thread inherits the mask
  ASSERT_TRUE(stop.valid());
  FakeHub hub;
  TempDir dir;
  dir.writeFile("bans", "# the operator's bans\nnick troll* spamming the chat\n");
  settings_.banfile = dir.path() + "/bans";
  start(hub.port());
  loop_->watchStop(stop);
  loop_->loadBans();

  join("t", "TrollFace");
  const std::string refused = endOf("t");
  EXPECT_NE(refused.find("4||This service does not let you in: spamming the chat. Only this "
                         "service's operator can change that.\n"),
            std::string::npos)
      << refused;
  for (const char* cid : {"a", "b", "c"}) join(cid, std::string("user-") + cid);
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 3; }));
  EXPECT_EQ(loop_->metrics().banRefusals, 1u);

  // A bad line costs only itself; an expired rule names nobody.
  dir.writeFile("bans",
                "nick troll*\n"
                "nick USER-B until 2099-01-01T00:00Z flooding\n"
                "nick user-* until 2000-01-01\n"
                "bogus user-c\n"
                "address 127.0.0.0/33\n");
  ASSERT_EQ(::raise(SIGHUP), 0);
  const std::string ended = endOf("b");
  EXPECT_NE(ended.find("4||This service does not let you in until 2099-01-01 00:00 UTC: "
                       "flooding. Only this service's operator can change that.\n"),
            std::string::npos)
      << ended;
  settle();
  EXPECT_FALSE(closed("a"));
  EXPECT_FALSE(closed("c"));
  EXPECT_FALSE(loop_->stopped());
  EXPECT_EQ(loop_->metrics().banRefusals, 2u);
  const std::string log = console_.text();
  EXPECT_NE(log.find("line 4: a rule starts with 'address' or 'nick'; the line is skipped."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("line 5: '127.0.0.0/33' is no IPv4 address or range"), std::string::npos);
  EXPECT_NE(log.find("Read 3 ban rules from"), std::string::npos);

  // The file gone: the rules in force stay, and nobody else is touched.
  dir.writeFile("other", "");
  ASSERT_EQ(::remove(settings_.banfile.c_str()), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_TRUE(turnUntil(
      [&] { return console_.text().find("Couldn't read the ban file") != std::string::npos; }));
  join("b2", "user-B");
  EXPECT_NE(endOf("b2").find("flooding"), std::string::npos);
  EXPECT_FALSE(closed("a"));
  EXPECT_FALSE(closed("c"));
}

// An address rule needs the visitor's address, which the service takes
// from the connection's peer (here loopback) once a ban file is set.
TEST_F(WebUserRefusals, AnAddressRuleRefusesTheVisitorsFromIt) {
  FakeHub hub;
  TempDir dir;
  dir.writeFile("bans", "address 127.0.0.0/8 no loopback visitors\n");
  settings_.banfile = dir.path() + "/bans";
  start(hub.port());
  loop_->loadBans();
  join("a", "Ann");
  EXPECT_NE(endOf("a").find("no loopback visitors"), std::string::npos);
  settle();
  EXPECT_EQ(hub.connectionCount(), 0u);
}

// A hub at its limit of connections from one address (PtokaX's
// MaxConnSameIP) greets, says why in chat and closes.
TEST_F(WebUserRefusals, LoginsRefusedWithTheSameWordsAreTheHubRefusingTheServicesAddress) {
  FakeHub hub;
  start(hub.port());
  const std::uint16_t statusPort = pickFreePort();
  ASSERT_NE(statusPort, 0);
  Socket status = Socket::listen(statusPort, 16, platform::loopbackAddress());
  ASSERT_TRUE(status.isOpen());
  loop_->serveStatus(std::move(status));
  const std::string words =
      "<PtokaX> Sorry, the number of maximum connections from your IP has already been reached.";
  const std::string warning = "the hub refuses this service's address (it said '" + words + "')";
  for (int i = 0; i < 3; ++i) {
    const std::string cid = "v" + std::to_string(i);
    EXPECT_EQ(get("/health", statusPort).rfind("HTTP/1.1 200 OK", 0), 0u) << i;
    join(cid, "visitor" + std::to_string(i));
    ASSERT_TRUE(
        turnUntil([&] { return hub.connectionCount() == static_cast<std::size_t>(i + 1); }));
    FakeHubPeer& peer = hub.peer(static_cast<std::size_t>(i));
    peer.send("$Lock EXTENDEDPROTOCOLabc Pk=x|" + words + "|");
    peer.end();
    const std::string body = endOf(cid);
    EXPECT_NE(body.find("2|PtokaX|Sorry, the number"), std::string::npos) << body;
    EXPECT_NE(body.find("4||The hub ended this login before it let the nick in. If it does so "
                        "for every visitor here, it refuses this service's address"),
              std::string::npos)
        << body;
    settle();
    EXPECT_EQ(console_.text().find(warning) != std::string::npos, i == 2) << i;
  }
  const std::string health = get("/health", statusPort);
  EXPECT_EQ(health.rfind("HTTP/1.1 503", 0), 0u) << health;
  EXPECT_NE(health.find(R"("reason":"address_refused","hub_said":")" + words + "\""),
            std::string::npos)
      << health;
  // A login the hub lets in ends the run.
  join("ok", "someone");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 4; }));
  hub.peer(3).send("$Lock EXTENDEDPROTOCOLabc Pk=x|$Hello someone|");
  ASSERT_TRUE(
      turnUntil([&] { return get("/health", statusPort).rfind("HTTP/1.1 200 OK", 0) == 0; }));
}

}  // namespace
