// The hub's commands: the login against the fake hub byte for byte (with a
// lock and key pair a real hub accepted), the share size as written in the
// client's user information, and the keyword table with its near misses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hub/HubClient.h"
#include "platform/Platform.h"
#include "tests/support/FakeHub.h"
#include "tests/support/HubEventRecord.h"
#include "text/LockToKey.h"

namespace {

using std::chrono::steady_clock;

using Ev = HubEventRecord;

std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// A pair that a real hub checked and accepted at login; its key holds one
// escaped byte.
const std::string kLock = "EXTENDEDPROTOCOL1xraq??2ZH7skdU2eYW9lK_E1kGnix";
const std::string kKey = fromHex(
    "15d1c011b0a010104120d1b1b1c0c030d794a03101e42f2544434e303030252fd08621f74481f0137675c3e0e6557241a147a5c2927011");

const std::string kTag = " <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$";

class CommandsTest : public ::testing::Test {
 protected:
  void connect(const char* nick, std::int64_t share) {
    client_ = std::make_unique<HubClient>("127.0.0.1", hub_.port(), nick, share);
    ASSERT_EQ(client_->popEvent().first, "CONN");
  }

  // Events of everything the hub has sent by now, transport traces but SEND
  // left out. Waits until the client has taken `bytes` in.
  std::vector<Ev> eventsOf(const std::string& bytes) {
    const std::size_t before = client_->queuedEvents();
    EXPECT_TRUE(hub_.peer(0).sendNow(bytes));
    const auto deadline = steady_clock::now() + kFakeHubPatience;
    while (client_->queuedEvents() == before && steady_clock::now() < deadline) {
      client_->pump();
      platform::Sleep(1);
    }
    return drainEventsSkippingRecv(*client_);
  }

  // Everything the client has sent, up to and including a marker sent now:
  // what the hub holds before the marker is all that came before it.
  std::string sentSoFar() {
    const std::string mark = "$Mark " + std::to_string(++marks_) + "|";
    client_->sendCommand(mark);
    EXPECT_TRUE(hub_.peer(0).waitForReceived(mark));
    drainEventsSkippingRecv(*client_);
    std::string all = hub_.peer(0).received();
    return all.substr(0, all.size() - mark.size());
  }

  FakeHub hub_;
  std::unique_ptr<HubClient> client_;
  int marks_ = 0;
};

TEST_F(CommandsTest, LoginAgainstTheHubByteForByte) {
  connect("alice", 5000000000LL);
  const std::string answer = "$Supports NoGetINFO UserIP2|$Key " + kKey + "|$ValidateNick alice|";
  EXPECT_EQ(eventsOf("$Lock " + kLock + " Pk=version0.9|"), (std::vector<Ev>{notice("Found a hub."), sent(answer)}));
  EXPECT_EQ(sentSoFar(), answer);

  const std::string greeting =
      "$Version 1,0091|$GetNickList|$MyINFO $ALL alice" + kTag + "5000000000$|";
  EXPECT_EQ(eventsOf("$HubName Test Hub|$Hello alice|"),
            (std::vector<Ev>{notice("Now talking on 'Test Hub'."), sent("$Version 1,0091|"), sent("$GetNickList|"),
                             sent("$MyINFO $ALL alice" + kTag + "5000000000$|"),
                             notice("Joined the hub as 'alice'.")}));
  EXPECT_EQ(sentSoFar(), answer + "$Mark 1|" + greeting);

  // Others arriving, the own nick in other letter case among them: roster
  // arrivals only, and nothing goes out.
  EXPECT_EQ(eventsOf("$Hello Alice|$Hello bob|"),
            (std::vector<Ev>{{HubEventType::Join, "Alice", ""}, {HubEventType::Join, "bob", ""}}));
  EXPECT_EQ(sentSoFar(), answer + "$Mark 1|" + greeting + "$Mark 2|");
  EXPECT_EQ(client_->roster().count("alice"), 0u);
}

TEST_F(CommandsTest, ShareSizeIsWrittenAsAnUnsignedNumberOfAll64Bits) {
  const struct {
    std::int64_t share;
    const char* written;
  } cases[] = {{0, "0"},
               {5000000000LL, "5000000000"},
               {INT64_MAX, "9223372036854775807"},
               {-1, "18446744073709551615"}};
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    HubClient client("127.0.0.1", hub_.port(), "bob", c.share);
    client.handleCommand("$Hello bob");
    const std::string expected = std::string("$MyINFO $ALL bob") + kTag + c.written + "$|";
    FakeHubPeer& peer = hub_.peer(index++);
    ASSERT_TRUE(peer.waitForReceived(expected));
    EXPECT_EQ(peer.received(), "$Version 1,0091|$GetNickList|" + expected);
  }
}

TEST_F(CommandsTest, AutoLoginHubLogsTheClientInAndListsItsUsers) {
  FakeHubOptions options;
  options.autoLogin = true;
  options.users = FakeHub::numberedNicks("user", 3);
  FakeHub hub(options);
  HubClient client("127.0.0.1", hub.port(), "alice", 0);
  std::vector<Ev> events;
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (events.size() < 5 && steady_clock::now() < deadline) {
    const HubEvent e = client.popEvent();
    if (e.type == HubEventType::Notice || e.type == HubEventType::Join) events.push_back(recordOf(e));
    platform::Sleep(1);
  }
  EXPECT_EQ(events, (std::vector<Ev>{notice("Found a hub."), notice("Joined the hub as 'alice'."),
                                     {HubEventType::Join, "user0", ""}, {HubEventType::Join, "user1", ""},
                                     {HubEventType::Join, "user2", ""}}));
  EXPECT_TRUE(hub.waitForLoggedIn(1));
  EXPECT_EQ(hub.peer(0).nick(), "alice");
}

struct CommandCase {
  std::string line;
  std::vector<Ev> expected;
};

TEST_F(CommandsTest, EveryKeywordAndTheNearMisses) {
  const std::string lockAnswer = "$Supports NoGetINFO UserIP2|$Key " + lockToKey("a b") + "|$ValidateNick alice|";
  const std::vector<CommandCase> cases{
      {"$Lock", {notice("Found a hub."), sent("$Supports NoGetINFO UserIP2|$Key |$ValidateNick alice|")}},
      {"$Lock a b Pk=x y", {notice("Found a hub."), sent(lockAnswer)}},
      {"$Hello carol", {{HubEventType::Join, "carol", ""}}},
      {"$HubName Big Hub", {notice("Now talking on 'Big Hub'.")}},
      {"$HubName", {notice("Now talking on ''.")}},
      {"$HubName ", {notice("Now talking on ''.")}},
      {"$Supports NoHello UserIP2", {trace("The server supports extensions: NoHello UserIP2")}},
      {"$ValidateDenide alice", {notice("This nick is already in use!")}},
      {"$UserIP alice 10.0.0.1", {trace("The server detected our IP as alice 10.0.0.1.")}},
      {"$GetPass", {{HubEventType::PasswordRequest, "", ""}}},
      {"$MyINFO $ALL bob away<X V:1>$ $LAN(T3)\x01$$1234$", {{HubEventType::Join, "bob", ""}}},
      {"$Quit carol", {{HubEventType::Quit, "carol", ""}}},
      {"$UserCommand 1 3 Kick$<%[mynick]>", {trace("A usercommand is avaliable: '1 3 Kick$<%[mynick]>'.")}},
      {"$To: alice From: bob $<bob> hi  there", {{HubEventType::Private, "bob", "hi  there"}}},
      {"$UserList bob$$carol$$", {trace("Got a user list.")}},
      {"$NickList bob$$carol$$",
       {trace("Got a nicklist."), {HubEventType::Join, "bob", ""}, {HubEventType::Join, "carol", ""}}},
      {"$OpList bob$$", {trace("Got an operator list.")}},
      {"$lock abc Pk=x", {notice("The server sent an unknown command: '$lock abc Pk=x'.")}},
      {"$HELLO alice", {notice("The server sent an unknown command: '$HELLO alice'.")}},
      {"$HubNameX Test", {notice("The server sent an unknown command: '$HubNameX Test'.")}},
      {"$Hub Test", {notice("The server sent an unknown command: '$Hub Test'.")}},
      {"$ForceMove elsewhere.example 411", {notice("The server sent an unknown command: '$ForceMove elsewhere.example 411'.")}},
      {"$", {notice("The server sent an unknown command: '$'.")}},
      {"$ Lock x", {notice("The server sent an unknown command: '$ Lock x'.")}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.line);
    HubClient client("127.0.0.1", hub_.port(), "alice", 0);
    ASSERT_EQ(client.popEvent().first, "CONN");
    client.handleCommand(c.line);
    EXPECT_EQ(drainEventsSkippingRecv(client), c.expected);
    EXPECT_TRUE(client.isConnected());
  }
}

}  // namespace
