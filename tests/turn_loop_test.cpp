// The turn loop in this process, on a loopback listener, with a clock the
// test moves by hand: each deadline of the gateway (the webtimeout of a
// request on its way and of a reply not taken, the drop of a web user silent
// past hubtimeout, the bounds on a hub connect and on the hub's greeting) is
// met at its very millisecond and not one before, and a turn waits no longer
// than to the next one; the old routes' events and bounds beside a hub that
// tells its operators and topic, and a live take that carries them. Clients
// and hubs are real loopback peers; while the test waits for their bytes,
// the loop's clock stands still.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/TurnLoop.h"
#include "gateway/users/PollBody.h"
#include "log/ConsoleLog.h"
#include "net/Socket.h"
#include "platform/SocketCalls.h"
#include "settings/ServiceSettings.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/FakeHub.h"
#include "tests/support/FaultPeers.h"
#include "tests/support/FreePort.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TurnLoopFixture.h"

using namespace tolvane;

namespace {

using namespace std::chrono_literals;
// Nothing here connects to the hub unless a test starts one.
constexpr std::uint16_t kNoHubPort = 9;
// ---- A request that does not arrive whole in time ------------------------

struct UnfinishedRequest {
  const char* name;
  std::string_view sent;
};
void PrintTo(const UnfinishedRequest& row, std::ostream* out) { *out << row.name; }

class RequestAtWebtimeout : public TurnLoopTest,
                            public testing::WithParamInterface<UnfinishedRequest> {};

// The connection is held while others are served; it is closed, and its
// request logged as malformed, at the millisecond its webtimeout ends.
TEST_P(RequestAtWebtimeout, IsClosedAsMalformedThenAndNotBefore) {
  start(kNoHubPort, kLongMs, /*webtimeout=*/3000);
  loopback::Peer slow = loopback::connectTo(webport_);
  ASSERT_TRUE(slow.valid());
  ASSERT_TRUE(slow.sendAll(GetParam().sent));
  // Accepted in order: once the request behind it has its answer, the slow
  // connection was taken, at the same (still) time.
  EXPECT_EQ(get("/sync"), "");
  const std::string served =
      " * Web request '/" + tagOf("sync") + "' (2)..\n * Malformed request.\n";
  ASSERT_EQ(log(), served);

  clock_.advance(2999);
  turnJustBeforeTheDeadline();
  EXPECT_TRUE(faults::stillOpen(slow));
  EXPECT_EQ(log(), served);

  clock_.advance(1);
  loop_->turn(0);
  EXPECT_TRUE(loopback::waitForPeerEnd(slow.fd(), loopback::kPatience));
  EXPECT_EQ(log(), served + " * Web request '' (1)..\n * Malformed request.\n");
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestAtWebtimeout,
                         testing::Values(UnfinishedRequest{"NothingSent", ""},
                                         UnfinishedRequest{"PartOfAHead", "GET /abc/say/nev"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The loop keeps its connections in deadline order: each held request ends
// at its own webtimeout, whatever came before or after it.
TEST_F(TurnLoopTest, HeldRequestsEndEachAtItsOwnWebtimeout) {
  start(kNoHubPort, kLongMs, /*webtimeout=*/3000);
  loopback::Peer first = loopback::connectTo(webport_);
  EXPECT_EQ(get("/sync"), "");
  clock_.advance(1000);
  loopback::Peer second = loopback::connectTo(webport_);
  ASSERT_TRUE(second.sendAll("GET /abc"));
  EXPECT_EQ(get("/sync"), "");
  const std::string unread = " * Web request '' (1)..\n * Malformed request.\n";
  const std::string served =
      " * Web request '/" + tagOf("sync") + "' (2)..\n * Malformed request.\n";

  clock_.advance(2000);
  loop_->turn(0);
  EXPECT_TRUE(loopback::waitForPeerEnd(first.fd(), loopback::kPatience));
  EXPECT_TRUE(faults::stillOpen(second));
  EXPECT_EQ(log(), served + served + unread);

  clock_.advance(999);
  turnJustBeforeTheDeadline();
  EXPECT_TRUE(faults::stillOpen(second));
  clock_.advance(1);
  loop_->turn(0);
  EXPECT_TRUE(loopback::waitForPeerEnd(second.fd(), loopback::kPatience));
  EXPECT_EQ(log(), served + served + unread + unread);
}

// ---- A reply the client does not take in time ----------------------------

// Ten megabytes of chat: more than the system takes of a reply for a client
// that reads little, so the loop still holds the rest at the deadline; the
// events of the lost reply all come again with the next poll, in order.
TEST_F(TurnLoopTest, ReplyNotTakenWithinWebtimeoutGivesItsEventsBack) {
  FakeHub hub;
  start(hub.port(), kLongMs, /*webtimeout=*/3000);
  join("abc", "Bob");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  FakeHubPeer& bob = hub.peer(0);
  std::string wire;
  std::vector<std::string> sent;
  for (int i = 0; i < 10000; ++i) {
    std::string text = "b" + std::to_string(i);
    text.resize(1000, 'x');
    wire += "<Cy> " + text + "|";
    sent.push_back("2|Cy|" + text);
  }
  bob.send(wire);
  ASSERT_TRUE(turnUntil(
      [&] { return loop_->users().find("abc")->events.arrived().size() == sent.size(); }));

  // The request takes two seconds to arrive whole; its reply then has a
  // webtimeout of its own, which ends after the one of its request would have.
  loopback::Peer slow = faults::connectWithSmallWindow(webport_);
  ASSERT_TRUE(slow.valid());
  ASSERT_TRUE(slow.sendAll("GET /abc HT"));
  EXPECT_EQ(get("/sync"), "");  // accepted in order: the slow one was taken now
  clock_.advance(2000);
  ASSERT_TRUE(slow.sendAll("TP/1.1\r\n\r\n"));
  ASSERT_TRUE(turnUntil([&] { return loopback::waitForReadableBytes(slow.fd(), 1, 0); }));

  clock_.advance(2999);
  turnJustBeforeTheDeadline();
  EXPECT_TRUE(faults::otherEndOpen(slow));

  // At the deadline the loop lets go: what the system still holds for the
  // client comes, then the end, short of the whole reply.
  clock_.advance(1);
  loop_->turn(0);
  EXPECT_FALSE(faults::otherEndOpen(slow));
  const std::string taken = slow.readUntilEnd(loopback::kPatience);
  EXPECT_TRUE(loopback::waitForPeerEnd(slow.fd(), 0));
  EXPECT_LT(taken.size(), wire.size());

  const std::string body = pollBody("/abc");
  std::vector<std::string> lines;
  for (std::size_t at = body.find('\n') + 1; at < body.size();) {
    const std::size_t end = body.find('\n', at);
    lines.push_back(body.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(body.substr(0, 4), "0||\n");
  EXPECT_TRUE(lines == sent) << lines.size() << " lines, not the " << sent.size() << " sent";
  EXPECT_EQ(log().find("Web request ''"), std::string::npos) << "the reply was logged as unread";
}

// ---- A web user that stops asking ----------------------------------------

struct LastRequest {
  const char* name;
  // Sent hubtimeout after the join; empty: nothing after the join.
  std::string_view path;
};
void PrintTo(const LastRequest& row, std::ostream* out) { *out << row.name; }

class SilentWebUser : public TurnLoopTest, public testing::WithParamInterface<LastRequest> {};

// Every request for a web user counts as its activity: it is dropped, with
// its line, at the first millisecond past hubtimeout after its last one,
// and its CID then names nobody.
TEST_P(SilentWebUser, IsDroppedTheMomentHubtimeoutHasPassed) {
  FakeHubOptions options;
  options.autoLogin = true;
  FakeHub hub(options);
  start(hub.port(), /*hubtimeout=*/5000, kLongMs);
  join("abc", "Bob");
  ASSERT_TRUE(turnUntil([&] { return hub.loggedInCount() == 1; }));
  FakeHubPeer& bob = hub.peer(0);
  const std::string identity = newHubIdentity(log());
  ASSERT_FALSE(identity.empty()) << log();
  if (!GetParam().path.empty()) {
    clock_.advance(5000);
    EXPECT_NE(pollBody(GetParam().path), "");
  }
  const std::string before = log();

  clock_.advance(5000);
  turnJustBeforeTheDeadline();
  EXPECT_EQ(log(), before);
  EXPECT_FALSE(bob.clientClosed());

  clock_.advance(1);
  loop_->turn(0);
  EXPECT_EQ(log().substr(before.size()),
            " * Dropping hub " + identity + " (timeout from web user).\n");
  EXPECT_TRUE(bob.waitForClientClose());
  EXPECT_EQ(get("/abc"), "");
}

INSTANTIATE_TEST_SUITE_P(Requests, SilentWebUser,
                         testing::Values(LastRequest{"OnlyTheJoin", ""},
                                         LastRequest{"APoll", "/abc"},
                                         LastRequest{"APost", "/abc/say/hi"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- A hub connect that hangs --------------------------------------------

struct ConnectBound {
  const char* name;
  std::int32_t hubtimeout;
  std::uint64_t maxConnectMs;
  std::uint64_t boundMs;  // the shorter of the two
};
void PrintTo(const ConnectBound& row, std::ostream* out) { *out << row.name; }

class HangingConnect : public TurnLoopTest, public testing::WithParamInterface<ConnectBound> {};

// The hub's accept queue is full, so the connect neither succeeds nor fails:
// it is ended at its bound, in the notice and the closed tail of the next
// poll, and the web user stays until it stops asking.
TEST_P(HangingConnect, EndsAtItsBoundWithItsNotice) {
  faults::FullListener hubAddress;
  ASSERT_NE(hubAddress.port(), 0);
  ASSERT_TRUE(hubAddress.fill());
  WebUserLimits limits;
  limits.maxConnectMs = GetParam().maxConnectMs;
  start(hubAddress.port(), GetParam().hubtimeout, kLongMs, limits);
  join("b", "Bob");
  ASSERT_TRUE(turnUntil([&] { return faults::connectUnderWay(hubAddress.port()); }));

  clock_.advance(GetParam().boundMs - 1);
  turnJustBeforeTheDeadline();
  EXPECT_EQ(pollBody("/b"), "0||\n");
  EXPECT_TRUE(faults::connectUnderWay(hubAddress.port()));

  clock_.advance(1);
  loop_->turn(0);
  EXPECT_EQ(pollBody("/b"), "0||\n4||Couldn't connect to the hub: no answer within " +
                                std::to_string(GetParam().boundMs / 1000) + " seconds.\n-1||\n");
  EXPECT_FALSE(faults::connectUnderWay(hubAddress.port()));
  EXPECT_EQ(log().find("Dropping hub"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bounds, HangingConnect,
                         testing::Values(ConnectBound{"TheLimit", InProcessLoop::kLongMs, 5000,
                                                      5000},
                                         ConnectBound{"Hubtimeout", 3000, 30000, 3000}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- A hub that never greets ---------------------------------------------

class SilentHub : public TurnLoopTest, public testing::WithParamInterface<ConnectBound> {};

// The hub accepts and sends nothing, not even its lock: the connection is
// ended at its bound from the connect, with a notice that says the hub
// never greeted, and the web user stays until it stops asking.
TEST_P(SilentHub, IsLeftAtTheGreetingBoundWithItsNotice) {
  FakeHub hub;
  WebUserLimits limits;
  limits.maxGreetingMs = GetParam().maxConnectMs;
  start(hub.port(), GetParam().hubtimeout, kLongMs, limits);
  join("b", "Bob");
  // Said before the connect stands, sent once it does: the loop has seen it.
  EXPECT_EQ(pollBody("/b/say/hi"), "0||\n");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  FakeHubPeer& peer = hub.peer(0);
  ASSERT_TRUE(turnUntil([&] { return peer.waitForReceived("<Bob> hi|", 0ms); }));

  clock_.advance(GetParam().boundMs - 1);
  loop_->turn(0);
  EXPECT_EQ(pollBody("/b"), "0||\n");
  EXPECT_FALSE(peer.clientClosed());

  clock_.advance(1);
  loop_->turn(0);
  EXPECT_EQ(pollBody("/b"), "0||\n4||The hub sent no greeting within " +
                                std::to_string(GetParam().boundMs / 1000) +
                                " seconds; disconnected.\n-1||\n");
  EXPECT_TRUE(peer.waitForClientClose());
  EXPECT_EQ(log().find("Dropping hub"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bounds, SilentHub,
                         testing::Values(ConnectBound{"TheLimit", InProcessLoop::kLongMs, 5000,
                                                      5000},
                                         ConnectBound{"Hubtimeout", 3000, 30000, 3000}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A lock in time ends the wait: the bound passes unnoticed, and the login
// goes on for as long as the hub takes (a password may be asked for).
TEST_F(TurnLoopTest, AHubThatGreetsInTimeIsKept) {
  FakeHub hub;
  start(hub.port(), kLongMs, kLongMs);
  join("b", "Bob");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  FakeHubPeer& peer = hub.peer(0);
  clock_.advance(29999);
  peer.send("$Lock EXTENDEDPROTOCOLabc Pk=x|");
  ASSERT_TRUE(turnUntil([&] { return peer.waitForReceived("$ValidateNick Bob|", 0ms); }));

  clock_.advance(1000);
  loop_->turn(0);
  EXPECT_EQ(pollBody("/b"), "0||\n4||Found a hub.\n");
  EXPECT_FALSE(peer.clientClosed());
}

// ---- The hub's operators, topic and user details -------------------------

// A poll body written whole from the web user's store.
std::string writtenBody(LiveBodyWriter writer) {
  std::string body;
  writer.writeSome(body, SIZE_MAX);
  return body;
}

std::string unknownCommand(const std::string& line) {
  return "4||The server sent an unknown command: '" + line + "'.";
}

// A hub that sends its operators (10 000 of them), topics (one of 100 KB)
// and user information: the old routes' web user waits for what it did
// before, no more, and its bounds count the same. They are set to what the
// old events weigh exactly, so an operator list or topic counted would pass
// them.
TEST_F(TurnLoopTest, TheOldRoutesWaitForAndShowWhatTheyDidBefore) {
  FakeHub hub;
  const std::string bigTopic(100 * 1024, 't');
  // The first list's two among them: the operators are the union of the lists.
  std::string opList = "$OpList Ann$$Cy$$";
  for (int i = 0; i < 9998; ++i) opList += "op" + std::to_string(i) + "$$";
  const std::deque<HubEvent> old = {
      {HubEventType::Notice, "", unknownCommand("$HubTopic Hello all").substr(3)},
      {HubEventType::Join, "Ann", ""},
      {HubEventType::Chat, "Ann", "done"},
      {HubEventType::Notice, "", unknownCommand("$HubTopic " + bigTopic).substr(3)},
  };
  WebUserLimits limits;
  limits.maxPendingEvents = old.size();
  limits.maxPendingBytes = 0;
  for (const HubEvent& event : old)
    limits.maxPendingBytes += event.first.size() + event.second.size() + 8;
  start(hub.port(), kLongMs, kLongMs, limits);
  join("abc", "Bob");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  hub.peer(0).send(
      "$OpList Ann$$Cy$$|$HubTopic Hello all|"
      "$MyINFO $ALL Ann away\x01 <++ V:1>$ $LAN\x01$$123$|<Ann> done|" +
      opList + "|$HubTopic " + bigTopic + "|");
  const WebUser& user = *loop_->users().find("abc");
  ASSERT_TRUE(turnUntil([&] { return user.events.size() == old.size(); }));
  EXPECT_FALSE(user.hub->isClosed());
  EXPECT_EQ(user.events.bytes(), limits.maxPendingBytes);
  EXPECT_EQ(pollBody("/abc"), tolvane::pollBody(old, false));
}

// The first live take hands over the latest operators and topic, which
// waited for nobody until then, and every join or update with the user's
// details; from then on they wait like any event, counted in the bounds.
// An old poll in between still shows what it always did.
TEST_F(TurnLoopTest, ALiveTakeCarriesOperatorsTopicAndUserDetails) {
  FakeHub hub;
  start(hub.port(), kLongMs, kLongMs);
  join("abc", "Bob");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  FakeHubPeer& peer = hub.peer(0);
  peer.send(
      "$OpList Ann$$|$OpList Ann$$Cy$$|$HubTopic Hello&#124;all|"
      "$MyINFO $ALL Ann away\x01 <++ V:1>$ $LAN\x01$$123$|$Hello Cy|<Ann> hi|");
  WebUser& user = *loop_->users().find("abc");
  ASSERT_TRUE(turnUntil([&] { return user.events.size() == 4; }));
  loop_->users().handOutLive(user, clock_.milliseconds());
  EXPECT_EQ(writtenBody(user.events.reply(false)),
            "live|6\n1|9||Ann Cy\n2|10||Hello|all\n3|" +
                unknownCommand("$HubTopic Hello&#124;all") +
                "\n4|5|Ann|123 away\x01 <++ V:1>\n5|5|Cy|\n6|2|Ann|hi\n");

  // A list of the operator who just came adds to those known.
  peer.send("$OpList Dan$$|$MyINFO $ALL Cy c$ $x$$7$|");
  user.events.acknowledge(6);
  ASSERT_TRUE(turnUntil([&] { return user.events.size() == 2; }));
  // The operators, and Cy's update with its details: what the poll carries.
  EXPECT_EQ(user.events.bytes(), (10 + 8) + (2 + 3 + 8));
  loop_->users().handOutLive(user, clock_.milliseconds());
  EXPECT_EQ(writtenBody(user.events.reply(false)), "live|8\n7|9||Ann Cy Dan\n8|7|Cy|7 c\n");

  user.events.acknowledge(8);
  peer.send("$HubTopic x|<Ann> y|");
  ASSERT_TRUE(turnUntil([&] { return user.events.size() == 3; }));
  EXPECT_EQ(pollBody("/abc"), "0||\n" + unknownCommand("$HubTopic x") + "\n2|Ann|y\n");
}

}  // namespace
