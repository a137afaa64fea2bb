// The hub client's connection against the scripted fake hub, driven by a
// poller as the turn loop drives it: a connect that never waits, a login
// with a real exchange, unreachable hubs, what is said before the connection
// stands, a hub's last words before it hangs up, a wrong password, a line
// over the session's bound, a hub that stops reading, and long commands that
// the system takes only in part.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hub/HubClient.h"
#include "platform/Poller.h"
#include "platform/SocketCalls.h"
#include "tests/support/FakeHub.h"
#include "tests/support/HubEventRecord.h"
#include "tests/support/Loopback.h"

using namespace tolvane;

namespace {

using Ev = HubEventRecord;
using std::chrono::steady_clock;

// A client and the poller that tells it when its socket is ready, as the
// gateway's turn loop would.
class Driven {
 public:
  // connectAtOnce false: the test connects (connect()) once it has done
  // what comes before the address is known.
  explicit Driven(std::uint16_t port, std::string nick = "alice", HubClientLimits limits = {},
                  bool connectAtOnce = true)
      : client(std::move(nick), 0, limits), port_(port) {
    if (connectAtOnce) connect();
  }
  void connect() { client.connect(platform::loopbackAddress(), port_); }

  // Services the client whenever its socket is ready until `done` holds or
  // patience runs out; events that reach web users are collected.
  template <typename Done>
  bool runUntil(Done done) {
    const auto deadline = steady_clock::now() + kFakeHubPatience;
    while (!done() && steady_clock::now() < deadline) {
      if (!client.isClosed()) {
        poller.watch(
            client.handle(),
            client.wantsWrite() ? platform::kReadable | platform::kWritable : platform::kReadable,
            7);
        poller.wait(ready, 10);
        if (!ready.empty()) client.service();
      }
      collect();
    }
    collect();
    return done();
  }
  bool runUntilEvents(std::size_t count) {
    return runUntil([&] { return events.size() >= count; });
  }
  bool runUntilOpen() {
    return runUntil([&] { return client.state() == HubClient::State::Open || client.isClosed(); });
  }

  void collect() {
    for (const HubEvent& e : client.events()) {
      if (e.type != HubEventType::Trace) events.push_back(recordOf(e));
    }
    client.events().clear();
  }

  HubClient client;
  std::vector<Ev> events;
  platform::Poller poller;
  std::vector<platform::Readiness> ready;

 private:
  std::uint16_t port_;
};

TEST(HubClientTest, ConnectsWithoutWaitingAndLogsInToAHubThatAnswers) {
  FakeHubOptions options;
  options.autoLogin = true;
  options.users = FakeHub::numberedNicks("user", 3);
  FakeHub hub(options);
  Driven d(hub.port());
  EXPECT_NE(d.client.state(), HubClient::State::AwaitingAddress);
  ASSERT_TRUE(d.runUntilEvents(5));
  EXPECT_EQ(d.events, (std::vector<Ev>{notice("Found a hub."),
                                       notice("Joined the hub as 'alice'."),
                                       {HubEventType::Join, "user0", ""},
                                       {HubEventType::Join, "user1", ""},
                                       {HubEventType::Join, "user2", ""}}));
  EXPECT_TRUE(hub.waitForLoggedIn(1));
  EXPECT_EQ(hub.peer(0).nick(), "alice");
}

TEST(HubClientTest, UnreachableHubClosesTheClientWithTheReason) {
  std::uint16_t refused = 0;
  const loopback::Peer holder = loopback::holdUnlistenedPort(&refused);
  Driven d(refused);
  ASSERT_TRUE(d.runUntil([&] { return d.client.isClosed(); }));
  EXPECT_EQ(d.events,
            (std::vector<Ev>{notice("Couldn't connect to the hub: Connection refused.")}));
}

TEST(HubClientTest, AFailedLookupOrConnectIsToldOnceAndNothingIsSentAfter) {
  HubClient client("alice", 0);
  client.fail(HubEnd::ConnectTimeout, "no answer within 30 seconds");
  client.fail(HubEnd::ConnectFailed, "told twice");
  client.say("anyone?");
  ASSERT_EQ(client.events().size(), 1u);
  EXPECT_EQ(recordOf(client.events().front()),
            notice("Couldn't connect to the hub: no answer within 30 seconds."));
  EXPECT_TRUE(client.isClosed());
  EXPECT_FALSE(client.wantsWrite());
}

// A web user may speak before its hub connection stands: what it said while
// the address was looked up and while the connect was under way goes to the
// hub first, in order, once it does.
TEST(HubClientTest, WhatIsSaidBeforeTheConnectionStandsGoesFirstOnceItDoes) {
  FakeHub hub;
  Driven d(hub.port(), "bob", {}, /*connectAtOnce=*/false);
  d.client.say("while looking up");
  d.connect();
  d.client.sendPrivate("ann", "still connecting");
  ASSERT_TRUE(d.runUntilOpen());
  ASSERT_TRUE(hub.waitForConnections(1));
  const std::string expected = "<bob> while looking up|$To: ann From: bob $<bob> still connecting|";
  EXPECT_TRUE(hub.peer(0).waitForReceived(expected));
  EXPECT_EQ(hub.peer(0).received(), expected);
}

// Before the address is known nothing can be sent, so what waits is bounded
// as the unsent bytes of an open connection are.
TEST(HubClientTest, WhatWaitsForTheAddressIsBounded) {
  HubClientLimits limits;
  limits.maxUnsentBytes = 64 * 1024;
  HubClient client("bob", 0, limits);
  for (int i = 0; i < 100 && !client.isClosed(); ++i) client.say(std::string(4096, 'y'));
  EXPECT_TRUE(client.isClosed());
  ASSERT_EQ(client.events().size(), 1u);
  EXPECT_EQ(recordOf(client.events().front()),
            notice("Too much was said before the hub could be reached; disconnected."));
}

// A hub that says why and hangs up at once: its line arrives with the end
// and still reaches the web user, and then the client is closed.
TEST(HubClientTest, HubsLastWordsBeforeHangingUpReachTheWebUser) {
  FakeHub hub;
  Driven d(hub.port());
  ASSERT_TRUE(d.runUntilOpen());
  ASSERT_TRUE(hub.waitForConnections(1));
  hub.peer(0).send("<Hub> You are banned.|$ForceMove elsewhere.example.org|");
  hub.peer(0).end();
  ASSERT_TRUE(d.runUntil([&] { return d.client.isClosed(); }));
  ASSERT_GE(d.events.size(), 1u);
  EXPECT_EQ(d.events.front(), chat("Hub", "You are banned."));
  d.client.say("still there?");
  EXPECT_FALSE(d.client.wantsWrite());
}

// A registered nick over a real connection: the hub asks, the client answers
// once, the hub refuses the password and hangs up; the web user reads the
// notice, and then the client is closed.
TEST(HubClientTest, AWrongPasswordIsAnsweredWithANoticeAndTheHubsClose) {
  FakeHub hub;
  Driven d(hub.port());
  ASSERT_TRUE(d.runUntilOpen());
  ASSERT_TRUE(hub.waitForConnections(1));
  FakeHubPeer& peer = hub.peer(0);
  EXPECT_FALSE(d.client.sendPassword("early"));
  peer.send("$GetPass|");
  ASSERT_TRUE(d.runUntilEvents(1));
  EXPECT_EQ(d.events, (std::vector<Ev>{{HubEventType::PasswordRequest, "", ""}}));
  EXPECT_TRUE(d.client.sendPassword("wrong"));
  EXPECT_FALSE(d.client.sendPassword("wrong"));
  ASSERT_TRUE(peer.waitForReceived("$MyPass wrong|"));
  EXPECT_EQ(peer.received(), "$MyPass wrong|");
  peer.send("$BadPass|");
  peer.end();
  ASSERT_TRUE(d.runUntil([&] { return d.client.isClosed(); }));
  EXPECT_EQ(d.events,
            (std::vector<Ev>{{HubEventType::PasswordRequest, "", ""}, notice("Wrong password.")}));
  EXPECT_FALSE(d.client.sendPassword("late"));
}

// A hub that never ends its line: the client closes the connection when the
// session's bound is hit, and the web user learns why.
TEST(HubClientTest, ALineOverTheBoundClosesTheConnectionWithANotice) {
  FakeHub hub;
  HubClientLimits limits;
  limits.session.maxLineBytes = 10000;
  Driven d(hub.port(), "alice", limits);
  ASSERT_TRUE(d.runUntilOpen());
  ASSERT_TRUE(hub.waitForConnections(1));
  FakeHubPeer& peer = hub.peer(0);
  peer.send("<bob> hi|" + std::string(20000, 'x'));
  ASSERT_TRUE(d.runUntil([&] { return d.client.isClosed(); }));
  EXPECT_EQ(d.events, (std::vector<Ev>{
                          chat("bob", "hi"),
                          notice("The hub sent a line longer than 10000 bytes; disconnected.")}));
  EXPECT_TRUE(peer.waitForClientClose());
}

// A command far larger than the system takes at once, to a hub that does not
// read for a while: it goes out whole as the hub reads, and the command
// after it follows intact.
TEST(HubClientTest, LongCommandToASlowHubArrivesWholeAndInOrder) {
  FakeHubOptions options;
  options.receiveBufferSize = 4096;
  options.maxSegmentSize = 536;
  FakeHub hub(options);
  Driven d(hub.port(), "bob");
  ASSERT_TRUE(d.runUntilOpen());
  ASSERT_TRUE(hub.waitForConnections(1));
  FakeHubPeer& peer = hub.peer(0);
  peer.setReading(false);

  std::string text(300 * 1024, 'x');
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('a' + i % 26);
  d.client.say(text);
  d.client.sendPrivate("ann", "after");
  EXPECT_TRUE(d.client.wantsWrite()) << "the system took everything at once";
  peer.setReading(true);

  const std::string expected = "<bob> " + text + "|$To: ann From: bob $<bob> after|";
  ASSERT_TRUE(d.runUntil([&] { return peer.receivedSize() >= expected.size(); }));
  EXPECT_TRUE(peer.received() == expected);
  EXPECT_FALSE(d.client.wantsWrite());
  EXPECT_FALSE(d.client.isClosed());
}

// A hub that stops reading must not make the service hold a web user's chat
// without end: past the bound the connection is closed, with a notice.
TEST(HubClientTest, AHubThatStopsReadingIsLeftOnceTheUnsentBoundIsPassed) {
  FakeHubOptions options;
  options.receiveBufferSize = 4096;
  options.maxSegmentSize = 536;
  FakeHub hub(options);
  HubClientLimits limits;
  limits.maxUnsentBytes = 64 * 1024;
  Driven d(hub.port(), "bob", limits);
  ASSERT_TRUE(d.runUntilOpen());
  ASSERT_TRUE(hub.waitForConnections(1));
  hub.peer(0).setReading(false);
  for (int i = 0; i < 100 && !d.client.isClosed(); ++i) d.client.say(std::string(4096, 'y'));
  d.collect();
  EXPECT_TRUE(d.client.isClosed());
  EXPECT_EQ(
      d.events,
      (std::vector<Ev>{notice("The hub stopped taking what this web user sends; disconnected.")}));
}

}  // namespace
