// The hub client's connection and event queue against the scripted fake hub:
// the CONN trace, the empty queue, event order, zero bytes in event texts,
// unreachable hubs, a hub that hangs up, a login with a real exchange, a
// line over the session's bound, sends the platform takes only in part, and
// what destroying a client releases.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hub/HubClient.h"
#include "platform/Platform.h"
#include "tests/support/FakeHub.h"
#include "tests/support/HubEventRecord.h"

namespace {

using std::chrono::steady_clock;

using Ev = HubEventRecord;

// Pumps until the client's queue holds at least `count` events.
bool pumpUntilQueued(HubClient& client, std::size_t count) {
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (client.queuedEvents() < count) {
    if (steady_clock::now() > deadline) return false;
    client.pump();
    platform::Sleep(1);
  }
  return true;
}

std::unique_ptr<HubClient> connectTo(const FakeHub& hub, const char* nick = "alice") {
  return std::make_unique<HubClient>("127.0.0.1", hub.port(), nick, 0);
}

const Ev kConn{HubEventType::Trace, "CONN", "127.0.0.1"};

TEST(HubClientTest, IdleClientHandsOutTheConnTraceThenNothing) {
  FakeHub hub;
  auto client = connectTo(hub);
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(recordOf(client->popEvent()), kConn);
  for (int i = 0; i < 3; ++i) {
    const HubEvent none = client->popEvent();
    EXPECT_EQ(none.type, HubEventType::None);
    EXPECT_TRUE(none.first.empty());
    EXPECT_TRUE(none.second.empty());
  }
  EXPECT_EQ(client->queuedEvents(), 0u);
  EXPECT_TRUE(client->isConnected());
}

TEST(HubClientTest, UnreachableHubGivesTheConnTraceAndSendsNothing) {
  std::uint16_t port = 0;
  {
    FakeHub gone;  // a port that was listened on a moment ago and is free now
    port = gone.port();
  }
  ASSERT_NE(port, 0);
  HubClient client("127.0.0.1", port, "alice", 0);
  EXPECT_FALSE(client.isConnected());
  client.sendCommand("$GetNickList|");
  client.say("hello");
  EXPECT_EQ(client.queuedEvents(), 1u);  // the CONN trace only: no SEND trace
  EXPECT_EQ(recordOf(client.popEvent()), kConn);
  EXPECT_EQ(client.popEvent().type, HubEventType::None);
  EXPECT_EQ(client.popEvent().type, HubEventType::None);
}

TEST(HubClientTest, SendTraceComesBeforeTheEventsOfTheAnswer) {
  FakeHub hub;
  auto client = connectTo(hub);
  client->sendCommand("$GetNickList|");
  FakeHubPeer& peer = hub.peer(0);
  ASSERT_TRUE(peer.waitForReceived("$GetNickList|"));
  EXPECT_EQ(peer.received(), "$GetNickList|");
  ASSERT_TRUE(peer.sendNow("<bob> hi|"));
  ASSERT_TRUE(pumpUntilQueued(*client, 4));
  const std::vector<Ev> expected{kConn,
                                 {HubEventType::Trace, "SEND", "$GetNickList|"},
                                 {HubEventType::Trace, "RECV", "<bob> hi|"},
                                 {HubEventType::Chat, "bob", "hi"}};
  EXPECT_EQ(drainEvents(*client), expected);
}

TEST(HubClientTest, EventTextsAreKeptUpToTheirFirstZeroByte) {
  FakeHub hub;
  auto client = connectTo(hub);
  using namespace std::string_view_literals;
  client->pushEvent(HubEventType::Notice, "ab\0cd"sv, "x\0y"sv);
  client->pushEvent(HubEventType::Chat, "\0bob"sv, "hi"sv);
  client->sendCommand("$Key a\0b|"sv);
  ASSERT_TRUE(hub.peer(0).waitForReceived("$Key a"));
  const std::vector<Ev> expected{kConn,
                                 {HubEventType::Notice, "ab", "x"},
                                 {HubEventType::Chat, "", "hi"},
                                 {HubEventType::Trace, "SEND", "$Key a"}};
  EXPECT_EQ(drainEvents(*client), expected);
}

// A hub that says why and hangs up at once: the line is in the inbox when the
// receive sees the close, and it still reaches the queue.
TEST(HubClientTest, HubsLastWordsBeforeHangingUpReachTheQueue) {
  FakeHub hub;
  auto client = connectTo(hub);
  FakeHubPeer& peer = hub.peer(0);
  peer.send("<Hub> You are banned|");
  peer.end();
  ASSERT_TRUE(peer.waitUntilSent());
  // The receive behind this send takes the line into the inbox; the next
  // pump's receive finds the connection closed.
  client->sendCommand("$GetNickList|");
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  std::vector<Ev> events;
  while (client->isConnected() && steady_clock::now() < deadline) {
    for (const Ev& e : drainEvents(*client)) events.push_back(e);
    platform::Sleep(1);
  }
  for (const Ev& e : drainEvents(*client)) events.push_back(e);
  EXPECT_FALSE(client->isConnected());
  const std::vector<Ev> expected{kConn,
                                 {HubEventType::Trace, "SEND", "$GetNickList|"},
                                 {HubEventType::Trace, "RECV", "<Hub> You are banned|"},
                                 {HubEventType::Chat, "Hub", "You are banned"}};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(client->popEvent().type, HubEventType::None);
}

TEST(HubClientTest, ClosedClientKeepsItsQueuedEventsAndSendsNothing) {
  FakeHub hub;
  auto client = connectTo(hub);
  FakeHubPeer& peer = hub.peer(0);
  ASSERT_TRUE(peer.sendNow("one|two|three|"));
  ASSERT_TRUE(pumpUntilQueued(*client, 5));
  peer.end();
  ASSERT_TRUE(peer.waitUntilSent());
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (client->isConnected() && steady_clock::now() < deadline) {
    client->pump();
    platform::Sleep(1);
  }
  ASSERT_FALSE(client->isConnected());
  client->sendCommand("$GetNickList|");
  const std::vector<Ev> expected{kConn,
                                 {HubEventType::Trace, "RECV", "one|two|three|"},
                                 {HubEventType::Notice, "", "one"},
                                 {HubEventType::Notice, "", "two"},
                                 {HubEventType::Notice, "", "three"}};
  EXPECT_EQ(drainEvents(*client), expected);
  EXPECT_TRUE(peer.waitForClientClose());
  EXPECT_EQ(peer.received(), "");
}

// The unfinished tail of the hub's last data is never dispatched, and a
// closed client's pumps queue nothing more.
TEST(HubClientTest, AClosedConnectionQueuesNothingMore) {
  FakeHub hub;
  auto client = connectTo(hub);
  FakeHubPeer& peer = hub.peer(0);
  peer.send("<bob> last|unfinished");
  peer.end();
  ASSERT_TRUE(peer.waitUntilSent());
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (client->isConnected() && steady_clock::now() < deadline) {
    client->pump();
    platform::Sleep(1);
  }
  ASSERT_FALSE(client->isConnected());
  const std::vector<Ev> expected{kConn,
                                 {HubEventType::Trace, "RECV", "<bob> last|unfinished"},
                                 {HubEventType::Chat, "bob", "last"}};
  EXPECT_EQ(drainEvents(*client), expected);
  for (int i = 0; i < 3; ++i) client->pump();
  EXPECT_EQ(client->queuedEvents(), 0u);
  EXPECT_EQ(client->popEvent().type, HubEventType::None);
}

TEST(HubClientTest, AutoLoginHubLogsTheClientInAndListsItsUsers) {
  FakeHubOptions options;
  options.autoLogin = true;
  options.users = FakeHub::numberedNicks("user", 3);
  FakeHub hub(options);
  HubClient client("127.0.0.1", hub.port(), "alice", 0);
  std::vector<Ev> events;
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (events.size() < 5 && steady_clock::now() < deadline) {
    const HubEvent e = client.popEvent();
    if (e.type == HubEventType::Notice || e.type == HubEventType::Join)
      events.push_back(recordOf(e));
    platform::Sleep(1);
  }
  EXPECT_EQ(events, (std::vector<Ev>{notice("Found a hub."),
                                     notice("Joined the hub as 'alice'."),
                                     {HubEventType::Join, "user0", ""},
                                     {HubEventType::Join, "user1", ""},
                                     {HubEventType::Join, "user2", ""}}));
  EXPECT_TRUE(hub.waitForLoggedIn(1));
  EXPECT_EQ(hub.peer(0).nick(), "alice");
}

// A hub that never ends its line: the client closes the connection when the
// session's bound is hit, and the web user learns why.
TEST(HubClientTest, ALineOverTheBoundClosesTheConnectionWithANotice) {
  FakeHub hub;
  HubClient client("127.0.0.1", hub.port(), "alice", 0, SessionLimits{10000});
  FakeHubPeer& peer = hub.peer(0);
  peer.send("<bob> hi|" + std::string(20000, 'x'));
  std::vector<Ev> events;
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (client.isConnected() && steady_clock::now() < deadline) {
    for (const Ev& e : drainEventsSkippingRecv(client)) events.push_back(e);
    platform::Sleep(1);
  }
  for (const Ev& e : drainEventsSkippingRecv(client)) events.push_back(e);
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(events, (std::vector<Ev>{
                        kConn, chat("bob", "hi"),
                        notice("The hub sent a line longer than 10000 bytes; disconnected.")}));
  EXPECT_TRUE(peer.waitForClientClose());
}

// A registered nick over a real connection: the hub asks, the client answers
// once, the hub refuses the password and hangs up; the web user reads the
// notice before the closed connection.
TEST(HubClientTest, AWrongPasswordIsAnsweredWithANoticeAndTheHubsClose) {
  FakeHub hub;
  auto client = connectTo(hub);
  FakeHubPeer& peer = hub.peer(0);
  EXPECT_FALSE(client->sendPassword("early"));
  ASSERT_TRUE(peer.sendNow("$GetPass|"));
  ASSERT_TRUE(pumpUntilQueued(*client, 3));  // CONN, RECV and the request
  EXPECT_TRUE(client->sendPassword("wrong"));
  EXPECT_FALSE(client->sendPassword("wrong"));
  ASSERT_TRUE(peer.waitForReceived("$MyPass wrong|"));
  EXPECT_EQ(peer.received(), "$MyPass wrong|");
  peer.send("$BadPass|");
  peer.end();
  ASSERT_TRUE(peer.waitUntilSent());
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (client->isConnected() && steady_clock::now() < deadline) {
    client->pump();
    platform::Sleep(1);
  }
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(drainEventsSkippingRecv(*client),
            (std::vector<Ev>{kConn,
                             {HubEventType::PasswordRequest, "", ""},
                             {HubEventType::Trace, "SEND", "$MyPass ********|"},
                             notice("Wrong password.")}));
  EXPECT_FALSE(client->sendPassword("late"));
}

// A command far larger than the platform takes at once, to a hub that does
// not read for a while: pumping alone carries it out whole, and the command
// sent after it follows intact.
TEST(HubClientTest, LongCommandToASlowHubArrivesWholeAndInOrder) {
  FakeHubOptions options;
  options.receiveBufferSize = 4096;
  options.maxSegmentSize = 536;
  FakeHub hub(options);
  auto client = connectTo(hub, "bob");
  FakeHubPeer& peer = hub.peer(0);
  peer.setReading(false);

  std::string text(300 * 1024, 'x');
  for (std::size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('a' + i % 26);
  client->say(text);
  client->sendCommand("$GetNickList|");
  ASSERT_GT(client->socket().pendingOutput(), 0u) << "the platform took everything at once";
  for (int turn = 0; turn < 20; ++turn) client->pump();
  peer.setReading(true);

  const std::string expected = "<bob> " + text + "|$GetNickList|";
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (peer.receivedSize() < expected.size() && steady_clock::now() < deadline) {
    client->pump();
    platform::Sleep(1);
  }
  EXPECT_EQ(peer.received().size(), expected.size());
  EXPECT_TRUE(peer.received() == expected);
  EXPECT_EQ(client->socket().pendingOutput(), 0u);
  EXPECT_TRUE(client->isConnected());
}

TEST(HubClientTest, DestroyingAClientClosesTheConnectionAndReleasesTheSocketLibrary) {
  const int before = platform::outstandingStartups();
  FakeHub hub;
  auto client = connectTo(hub);
  ASSERT_TRUE(hub.peer(0).sendNow("$MyINFO $ALL bob x$ $LAN\x01$$1$|<bob> hi|"));
  ASSERT_TRUE(pumpUntilQueued(*client, 4));
  EXPECT_EQ(platform::outstandingStartups(), before + 1);
  client.reset();
  EXPECT_EQ(platform::outstandingStartups(), before);
  EXPECT_TRUE(hub.peer(0).waitForClientClose());
}

}  // namespace
