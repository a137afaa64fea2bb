// Chat out, checked byte for byte on the wire of a fake hub, and the parsing
// of the hub's private messages into the events a web user receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/HubClient.h"
#include "hub/PrivateMessage.h"
#include "tests/support/FakeHub.h"
#include "tests/support/HubEventRecord.h"

namespace {

using namespace std::string_literals;

// A client named bob, connected to a fake hub that says nothing by itself.
class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.listening());
    client_ = std::make_unique<HubClient>("127.0.0.1", hub_.port(), "bob", 0);
    ASSERT_TRUE(client_->isConnected());
    ASSERT_TRUE(hub_.waitForConnections(1));
    ASSERT_EQ(describe(client_->popEvent()), "1|CONN|127.0.0.1");
  }

  std::vector<std::string> events() { return drainDescribed(*client_); }

  FakeHub hub_;
  std::unique_ptr<HubClient> client_;
};

TEST_F(ChatTest, SaySendsOneEscapedChatCommand) {
  struct Case {
    std::string text;
    std::string command;
  };
  const Case cases[] = {
      {"a|b$c&d", "<bob> a&#124;b&#36;c&amp;d|"},
      {"", "<bob> |"},
      {"hi  there", "<bob> hi  there|"},
      // The text ends at a zero byte; the command still gets its closing bar.
      {"a\0b"s, "<bob> a|"},
  };
  std::string wire;
  for (const Case& c : cases) {
    client_->say(c.text);
    EXPECT_THAT(events(), ::testing::ElementsAre("1|SEND|" + c.command)) << c.text;
    wire += c.command;
  }
  FakeHubPeer& peer = hub_.peer(0);
  ASSERT_TRUE(peer.waitForReceivedSize(wire.size()));
  EXPECT_EQ(peer.received(), wire);
}

TEST_F(ChatTest, SendPrivateSendsOneEscapedPrivateCommand) {
  struct Case {
    std::string nick;
    std::string text;
    std::string command;
  };
  const Case cases[] = {
      {"alice", "hi there", "$To: alice From: bob $<bob> hi there|"},
      {"alice", "a|b$c&d", "$To: alice From: bob $<bob> a&#124;b&#36;c&amp;d|"},
      {"alice", "", "$To: alice From: bob $<bob> |"},
  };
  std::string wire;
  for (const Case& c : cases) {
    client_->sendPrivate(c.nick, c.text);
    EXPECT_THAT(events(), ::testing::ElementsAre("1|SEND|" + c.command)) << c.text;
    wire += c.command;
  }
  FakeHubPeer& peer = hub_.peer(0);
  ASSERT_TRUE(peer.waitForReceivedSize(wire.size()));
  EXPECT_EQ(peer.received(), wire);
}

// What say escapes comes back unescaped when the hub relays it as chat.
TEST_F(ChatTest, EscapedChatLineReachesWebUserUnescaped) {
  client_->say("a|b$c&d");
  ASSERT_TRUE(hub_.peer(0).sendNow("<alice> a&#124;b&#36;c&amp;d|"));
  std::vector<std::string> chat;
  const auto deadline = std::chrono::steady_clock::now() + kFakeHubPatience;
  while (chat.empty() && std::chrono::steady_clock::now() < deadline) {
    const HubEvent event = client_->popEvent();
    if (event.type == HubEventType::Chat) chat.push_back(describe(event));
    if (event.type == HubEventType::None) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(chat, ::testing::ElementsAre("2|alice|a|b$c&d"));
}

TEST_F(ChatTest, ParsePrivateMessage) {
  struct Case {
    const char* what;
    std::string text;  // behind "$To: "
    std::string sender;
    std::string message;
    bool invalid;
  };
  const Case cases[] = {
      {"well-formed, blanks inside kept", "bob From: alice $<alice> hi  there", "alice",
       "hi  there", false},
      {"escaped bar", "bob From: alice $<alice> a&#124;b", "alice", "a|b", false},
      {"escaped entity text", "bob From: alice $<alice> &amp;#124;", "alice", "&#124;", false},
      {"sender not unescaped", "bob From: a&amp;b $<a&amp;b> hi", "a&amp;b", "hi", false},
      {"recipient and From: not examined", "carol To: alice $<alice> hi", "alice", "hi", false},
      {"trailing blank, empty message", "bob From: alice $<alice> ", "alice", "", false},
      {"exactly four pieces, empty message", "bob From: alice $<alice>", "alice", "", false},
      {"doubled blank shifts the pieces", "bob  From: alice $<alice> hi", "From:", "$<alice> hi",
       false},
      {"zero byte ends the text", "bob From: alice $<alice> hi\0there"s, "alice", "hi", false},
      {"three pieces", "bob From: alice", "", "", true},
      {"empty text", "", "", "", true},
  };
  for (const Case& c : cases) {
    const HubEvent event = parsePrivateMessage(*client_, c.text);
    EXPECT_EQ(event.type, HubEventType::Private) << c.what;
    EXPECT_EQ(event.first, c.sender) << c.what;
    EXPECT_EQ(event.second, c.message) << c.what;
    const std::vector<std::string> expected =
        c.invalid ? std::vector<std::string>{"1|ERROR|Invalid private message"}
                  : std::vector<std::string>{};
    EXPECT_EQ(events(), expected) << c.what;
  }
}

}  // namespace
