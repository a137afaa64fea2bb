// Chat out, checked byte for byte in the session's output, and the parsing
// of the hub's private messages into the events a web user receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/NmdcSession.h"
#include "hub/PrivateMessage.h"
#include "tests/support/HubEventRecord.h"

using namespace tolvane;

namespace {

using namespace std::string_literals;

TEST(ChatTest, SaySendsOneEscapedChatCommand) {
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
  NmdcSession session("bob", 0);
  std::string wire;
  for (const Case& c : cases) {
    session.say(c.text);
    EXPECT_EQ(takeDescribed(session), std::vector<std::string>{"1|SEND|" + c.command}) << c.text;
    wire += c.command;
  }
  EXPECT_EQ(session.output(), wire);
}

TEST(ChatTest, SendPrivateSendsOneEscapedPrivateCommand) {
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
  NmdcSession session("bob", 0);
  std::string wire;
  for (const Case& c : cases) {
    session.sendPrivate(c.nick, c.text);
    EXPECT_EQ(takeDescribed(session), std::vector<std::string>{"1|SEND|" + c.command}) << c.text;
    wire += c.command;
  }
  EXPECT_EQ(session.output(), wire);
}

// What say escapes comes back unescaped when the hub relays it as chat.
TEST(ChatTest, EscapedChatLineReachesWebUserUnescaped) {
  NmdcSession session("bob", 0);
  session.say("a|b$c&d");
  ASSERT_TRUE(session.receive(session.output()));
  EXPECT_EQ(takeEventsSkippingWire(session), std::vector<HubEventRecord>{chat("bob", "a|b$c&d")});
}

TEST(ChatTest, ParsePrivateMessage) {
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
    const ParsedPrivateMessage parsed = parsePrivateMessage(c.text);
    EXPECT_EQ(parsed.sender, c.sender) << c.what;
    EXPECT_EQ(parsed.message, c.message) << c.what;
    EXPECT_EQ(parsed.wellFormed, !c.invalid) << c.what;

    // In the session a malformed message is traced, and its event queued all the same.
    NmdcSession session("bob", 0);
    ASSERT_TRUE(session.receive("$To: " + c.text + "|"));
    std::vector<HubEventRecord> expected;
    if (c.invalid) expected.push_back({HubEventType::Trace, "ERROR", "Invalid private message"});
    expected.push_back({HubEventType::Private, c.sender, c.message});
    EXPECT_EQ(takeEventsSkippingWire(session), expected) << c.what;
  }
}

}  // namespace
