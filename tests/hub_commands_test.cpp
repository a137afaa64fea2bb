// The hub's commands in the session: the login byte for byte (with a lock
// and key pair a real hub accepted), the share size as written in the
// client's user information, and the keyword table with its near misses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hub/NmdcSession.h"
#include "tests/support/HubEventRecord.h"
#include "text/LockToKey.h"

using namespace tolvane;

namespace {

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
    "15d1c011b0a010104120d1b1b1c0c030d794a03101e42f2544434e303030252fd08621f74481f0137675c3e0e65572"
    "41a147a5c2927011");

const std::string kTag = " <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$";

// The events of the bytes, and what the session answered to them.
struct Answer {
  std::vector<Ev> events;
  std::string sent;
};

Answer answerTo(NmdcSession& session, const std::string& bytes) {
  EXPECT_TRUE(session.receive(bytes));
  Answer answer{takeEvents(session), session.output()};
  session.output().clear();
  // The RECV trace of the bytes comes first; the rest is what they caused.
  EXPECT_FALSE(answer.events.empty());
  if (!answer.events.empty()) {
    EXPECT_EQ(answer.events.front(), recvTrace(bytes));
    answer.events.erase(answer.events.begin());
  }
  return answer;
}

TEST(CommandsTest, LoginByteForByte) {
  NmdcSession session("alice", 5000000000LL);
  const std::string answer = "$Supports NoGetINFO UserIP2|$Key " + kKey + "|$ValidateNick alice|";
  Answer lock = answerTo(session, "$Lock " + kLock + " Pk=version0.9|");
  EXPECT_EQ(lock.events, (std::vector<Ev>{notice("Found a hub."), sent(answer)}));
  EXPECT_EQ(lock.sent, answer);

  const std::string myInfo = "$MyINFO $ALL alice" + kTag + "5000000000$|";
  Answer greeting = answerTo(session, "$HubName Test Hub|$Hello alice|");
  EXPECT_EQ(greeting.events, (std::vector<Ev>{notice("Now talking on 'Test Hub'."),
                                              {HubEventType::HubName, "", "Test Hub"},
                                              sent("$Version 1,0091|"),
                                              sent("$GetNickList|"),
                                              sent(myInfo),
                                              notice("Joined the hub as 'alice'.")}));
  EXPECT_EQ(greeting.sent, "$Version 1,0091|$GetNickList|" + myInfo);

  // Others arriving, the own nick in other letter case among them: roster
  // arrivals only, and nothing goes out.
  Answer others = answerTo(session, "$Hello Alice|$Hello bob|");
  EXPECT_EQ(others.events,
            (std::vector<Ev>{{HubEventType::Join, "Alice", ""}, {HubEventType::Join, "bob", ""}}));
  EXPECT_EQ(others.sent, "");
  EXPECT_EQ(session.roster().count("alice"), 0u);
}

TEST(CommandsTest, ShareSizeIsWrittenAsAnUnsignedNumberOfAll64Bits) {
  const struct {
    std::int64_t share;
    const char* written;
  } cases[] = {{0, "0"},
               {5000000000LL, "5000000000"},
               {INT64_MAX, "9223372036854775807"},
               {-1, "18446744073709551615"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    NmdcSession session("bob", c.share);
    ASSERT_TRUE(session.receive("$Hello bob|"));
    EXPECT_EQ(session.output(),
              "$Version 1,0091|$GetNickList|$MyINFO $ALL bob" + kTag + c.written + "$|");
  }
}

// Nothing in the session enforces the login's order: a second lock or
// greeting is answered again, and a closed output takes nothing more.
TEST(CommandsTest, EveryLockAndGreetingIsAnsweredUntilTheOutputCloses) {
  NmdcSession session("bob", 0);
  ASSERT_TRUE(session.receive("$Hello bob|$Lock a|$Hello bob|"));
  const std::string greeting = "$Version 1,0091|$GetNickList|$MyINFO $ALL bob" + kTag + "0$|";
  EXPECT_EQ(session.output(), greeting + "$Supports NoGetINFO UserIP2|$Key " + lockToKey("a") +
                                  "|$ValidateNick bob|" + greeting);
  session.output().clear();
  takeEvents(session);

  session.closeOutput();
  ASSERT_TRUE(session.receive("$Lock a|$Hello bob|"));
  session.say("hi");
  EXPECT_EQ(session.output(), "");
  EXPECT_EQ(takeEventsSkippingWire(session),
            (std::vector<Ev>{notice("Found a hub."), notice("Joined the hub as 'bob'.")}));
}

struct CommandCase {
  std::string line;
  std::vector<Ev> expected;
};

TEST(CommandsTest, EveryKeywordAndTheNearMisses) {
  const std::string lockAnswer =
      "$Supports NoGetINFO UserIP2|$Key " + lockToKey("a b") + "|$ValidateNick alice|";
  const std::vector<CommandCase> cases{
      {"$Lock",
       {notice("Found a hub."), sent("$Supports NoGetINFO UserIP2|$Key |$ValidateNick alice|")}},
      {"$Lock a b Pk=x y", {notice("Found a hub."), sent(lockAnswer)}},
      {"$Hello carol", {{HubEventType::Join, "carol", ""}}},
      {"$HubName Big Hub",
       {notice("Now talking on 'Big Hub'."), {HubEventType::HubName, "", "Big Hub"}}},
      {"$HubName", {notice("Now talking on ''."), {HubEventType::HubName, "", ""}}},
      {"$HubName ", {notice("Now talking on ''."), {HubEventType::HubName, "", ""}}},
      {"$Supports NoHello UserIP2", {trace("The server supports extensions: NoHello UserIP2")}},
      {"$ValidateDenide alice", {notice("This nick is already in use!")}},
      {"$UserIP alice 10.0.0.1", {trace("The server detected our IP as alice 10.0.0.1.")}},
      {"$GetPass", {{HubEventType::PasswordRequest, "", ""}}},
      {"$MyINFO $ALL bob away<X V:1>$ $LAN(T3)\x01$$1234$", {{HubEventType::Join, "bob", ""}}},
      {"$Quit carol", {{HubEventType::Quit, "carol", ""}}},
      {"$UserCommand 1 3 Kick$<%[mynick]>",
       {trace("A usercommand is avaliable: '1 3 Kick$<%[mynick]>'.")}},
      {"$To: alice From: bob $<bob> hi  there", {{HubEventType::Private, "bob", "hi  there"}}},
      {"$UserList bob$$carol$$", {trace("Got a user list.")}},
      {"$NickList bob$$carol$$",
       {trace("Got a nicklist."),
        {HubEventType::Join, "bob", ""},
        {HubEventType::Join, "carol", ""}}},
      {"$OpList bob$$", {trace("Got an operator list."), {HubEventType::Operators, "", "bob"}}},
      {"$HubTopic Hi",
       {notice("The server sent an unknown command: '$HubTopic Hi'."),
        {HubEventType::Topic, "", "Hi"}}},
      {"$lock abc Pk=x", {notice("The server sent an unknown command: '$lock abc Pk=x'.")}},
      {"$HELLO alice", {notice("The server sent an unknown command: '$HELLO alice'.")}},
      {"$HubNameX Test", {notice("The server sent an unknown command: '$HubNameX Test'.")}},
      {"$Hub Test", {notice("The server sent an unknown command: '$Hub Test'.")}},
      {"$BadPass", {notice("Wrong password.")}},
      {"$LogedIn alice", {notice("Logged in as an operator.")}},
      {"$Search Hub:bob F?T?0?9?TTH:ABC",
       {trace("A file-sharing command, not answered: '$Search'.")}},
      {"$Search 10.0.0.1:412 F?F?0?1?song",
       {trace("A file-sharing command, not answered: '$Search'.")}},
      {"$SR bob a\x05b 5/5\x05hub (1.2.3.4:411)",
       {trace("A file-sharing command, not answered: '$SR'.")}},
      {"$ConnectToMe alice 10.0.0.1:412",
       {trace("A file-sharing command, not answered: '$ConnectToMe'.")}},
      {"$RevConnectToMe bob alice",
       {trace("A file-sharing command, not answered: '$RevConnectToMe'.")}},
      {"$MultiSearch 10.0.0.1:412 F?F?0?1?x",
       {trace("A file-sharing command, not answered: '$MultiSearch'.")}},
      {"$MultiConnectToMe alice 10.0.0.1:412 hub:411",
       {trace("A file-sharing command, not answered: '$MultiConnectToMe'.")}},
      {"$SearchX a", {notice("The server sent an unknown command: '$SearchX a'.")}},
      {"$search a", {notice("The server sent an unknown command: '$search a'.")}},
      {"$", {notice("The server sent an unknown command: '$'.")}},
      {"$ Lock x", {notice("The server sent an unknown command: '$ Lock x'.")}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.line);
    NmdcSession session("alice", 0);
    EXPECT_EQ(answerTo(session, c.line + "|").events, c.expected);
    EXPECT_FALSE(session.failed());
  }
}

// A redirect is relayed and ends the session there: a hub that waits for
// the client to go would otherwise list the web user on and on. What the
// hub sends behind it counts no more, and nothing more goes to the hub.
TEST(CommandsTest, ARedirectIsRelayedAndEndsTheSession) {
  const struct {
    std::string line;
    std::string notice;
  } cases[] = {
      {"$ForceMove elsewhere.example:411", "The hub redirects to elsewhere.example:411."},
      {"$ForceMove", "The hub redirects without naming an address."},
      {"$ForceMove  ", "The hub redirects without naming an address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    NmdcSession session("alice", 0);
    session.setWireTraces(false);
    EXPECT_FALSE(session.receive(c.line + "|<hub> after|"));
    EXPECT_TRUE(session.failed());
    EXPECT_EQ(takeEvents(session), (std::vector<Ev>{notice(c.notice)}));
    session.say("still here?");
    EXPECT_TRUE(session.output().empty());
  }
}

// A hub may send a command's word with nothing behind it. What follows the
// word is then empty, never absent: each command reads it as the empty text
// (a nick-less join or quit, a malformed user information or private
// message), and no command reads past the word.
TEST(CommandsTest, ACommandWithNothingBehindItsWordReadsAnEmptyRest) {
  const std::vector<CommandCase> cases{
      {"$Quit", {{HubEventType::Quit, "", ""}}},
      {"$Hello", {{HubEventType::Join, "", ""}}},
      {"$MyINFO", {{HubEventType::Trace, "ERROR", "Invalid MyInfo"}, {HubEventType::Join, "", ""}}},
      {"$To:",
       {{HubEventType::Trace, "ERROR", "Invalid private message"},
        {HubEventType::Private, "", ""}}},
      {"$NickList", {trace("Got a nicklist.")}},
      {"$UserIP", {trace("The server detected our IP as .")}},
      {"$Supports", {trace("The server supports extensions: ")}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.line);
    NmdcSession session("alice", 0);
    const Answer answer = answerTo(session, c.line + "|");
    EXPECT_EQ(answer.events, c.expected);
    EXPECT_EQ(answer.sent, "");
    EXPECT_FALSE(session.failed());
  }
}

// A nick never holds a line break. The hub's "<bob" LF "3> admin&#124;forged"
// would give a chat event whose nick, written on a poll line, ends that line
// and starts a forged private message from "> admin". Every command that
// brings such a nick is malformed: its trace, no event, nothing stored.
TEST(CommandsTest, ANickHoldingALineBreakCannotForgeEventsOrRosterEntries) {
  const Ev invalidChat{HubEventType::Trace, "ERROR", "Invalid public message"};
  const Ev invalidPm{HubEventType::Trace, "ERROR", "Invalid private message"};
  const Ev invalidInfo{HubEventType::Trace, "ERROR", "Invalid MyInfo"};
  const std::vector<CommandCase> cases{
      {"<bob\n3> admin&#124;forged", {invalidChat}},
      {"<bob\r> hi", {invalidChat}},
      {"$To: alice From: bob\n3 $<bob> hi", {invalidPm}},
      {"$To: alice From: \rbob $<bob> hi", {invalidPm}},
      {"$MyINFO $ALL bob\n3 d$ $c$e$1$", {invalidInfo}},
      {"$MyINFO $ALL \r d$ $c$e$1$", {invalidInfo}},
      {"$Hello bob\n3", {{HubEventType::Trace, "ERROR", "Invalid Hello"}}},
      {"$Hello alice\r", {{HubEventType::Trace, "ERROR", "Invalid Hello"}}},
      {"$Quit bob\n3", {{HubEventType::Trace, "ERROR", "Invalid Quit"}}},
      {"$NickList ann$$bob\n3$$cy$$",
       {trace("Got a nicklist."),
        {HubEventType::Join, "ann", ""},
        {HubEventType::Trace, "ERROR", "Invalid NickList entry"},
        {HubEventType::Join, "cy", ""}}},
      // The message text is no nick: its line breaks are the web user's to show.
      {"$To: alice From: bob $<bob> two\nlines", {{HubEventType::Private, "bob", "two\nlines"}}},
      {"<bob> two\r\nlines", {chat("bob", "two\r\nlines")}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.line);
    NmdcSession session("alice", 0);
    const Answer answer = answerTo(session, c.line + "|");
    EXPECT_EQ(answer.events, c.expected);
    EXPECT_EQ(answer.sent, "");
    EXPECT_EQ(session.roster().count("bob\n3"), 0u);
    EXPECT_EQ(session.roster().count("\r"), 0u);
  }
}

// No event text holds any of the password's bytes as a run.
bool mentions(const std::vector<Ev>& events, const std::string& password) {
  for (const Ev& e : events) {
    if (e.first.find(password) != std::string::npos) return true;
    if (e.second.find(password) != std::string::npos) return true;
  }
  return false;
}

// A registered nick: the hub asks for the password, a wrong one is refused
// with a notice before the hub closes, and on the next connection the right
// one logs the nick in as an operator. No trace shows the password.
TEST(CommandsTest, ARegisteredNickLogsInAfterAWrongPassword) {
  const Ev request{HubEventType::PasswordRequest, "", ""};
  const Ev maskedPass = sent("$MyPass ********|");
  std::vector<Ev> everything;

  NmdcSession first("alice", 0);
  answerTo(first, "$Lock " + kLock + " Pk=x|");
  Answer asked = answerTo(first, "$GetPass|");
  EXPECT_EQ(asked.events, std::vector<Ev>{request});
  EXPECT_EQ(asked.sent, "");
  EXPECT_TRUE(first.sendPassword("wrong pass$"));
  EXPECT_EQ(first.output(), "$MyPass wrong pass$|");
  // One request, one answer.
  EXPECT_FALSE(first.sendPassword("another"));
  EXPECT_EQ(first.output(), "$MyPass wrong pass$|");
  first.output().clear();
  everything = takeEvents(first);
  EXPECT_EQ(everything, std::vector<Ev>{maskedPass});
  Answer refused = answerTo(first, "$BadPass|");
  EXPECT_EQ(refused.events, std::vector<Ev>{notice("Wrong password.")});
  everything.insert(everything.end(), refused.events.begin(), refused.events.end());
  // The hub closes the connection.
  first.closeOutput();
  ASSERT_TRUE(first.receive("$GetPass|"));
  EXPECT_FALSE(first.sendPassword("late"));
  EXPECT_EQ(first.output(), "");

  NmdcSession second("alice", 0);
  EXPECT_EQ(answerTo(second, "$Lock " + kLock + " Pk=x|$GetPass|").events.back(), request);
  EXPECT_TRUE(second.sendPassword("s3cret"));
  EXPECT_EQ(second.output(), "$MyPass s3cret|");
  second.output().clear();
  EXPECT_EQ(takeEvents(second), std::vector<Ev>{maskedPass});
  everything.push_back(maskedPass);
  Answer welcome = answerTo(second, "$Hello alice|$LogedIn alice|");
  EXPECT_EQ(welcome.events.back(), notice("Logged in as an operator."));
  EXPECT_EQ(welcome.events[welcome.events.size() - 2], notice("Joined the hub as 'alice'."));
  everything.insert(everything.end(), welcome.events.begin(), welcome.events.end());

  EXPECT_FALSE(mentions(everything, "wrong"));
  EXPECT_FALSE(mentions(everything, "s3cret"));
}

TEST(CommandsTest, APasswordGoesOnlyAsTheAnswerToARequest) {
  NmdcSession session("alice", 0);
  EXPECT_FALSE(session.sendPassword("early"));
  ASSERT_TRUE(session.receive("$GetPass|"));
  // Refused without spending the request: "|" would end the command early.
  EXPECT_FALSE(session.sendPassword("a|$Kick bob"));
  EXPECT_EQ(session.output(), "");
  EXPECT_TRUE(session.sendPassword(""));
  EXPECT_EQ(session.output(), "$MyPass |");
  // A second request may be answered again.
  ASSERT_TRUE(session.receive("$GetPass|"));
  EXPECT_TRUE(session.sendPassword("again"));
  EXPECT_EQ(session.output(), "$MyPass |$MyPass again|");
  session.setWireTraces(false);
  ASSERT_TRUE(session.receive("$GetPass|"));
  EXPECT_TRUE(session.sendPassword("quiet"));
  for (const Ev& e : takeEvents(session)) EXPECT_EQ(e.second.find("quiet"), std::string::npos) << e;
}

// A busy hub relays every user's searches and transfer requests: however
// many, the web user gets nothing of them.
TEST(CommandsTest, ASearchFloodGivesTheWebUserNothing) {
  NmdcSession session("alice", 0);
  session.setWireTraces(false);
  std::string flood;
  for (int i = 0; i < 2000; ++i) {
    flood += "$Search Hub:user" + std::to_string(i) + " F?T?0?1?file" + std::to_string(i) + "|";
    if (i % 10 == 0) flood += "$ConnectToMe alice 10.0.0." + std::to_string(i % 250) + ":412|";
    if (i % 10 == 5) flood += "$RevConnectToMe user" + std::to_string(i) + " alice|";
  }
  for (std::size_t at = 0; at < flood.size(); at += 4096) {
    ASSERT_TRUE(session.receive(std::string_view(flood).substr(at, 4096)));
  }
  const std::vector<Ev> events = takeEvents(session);
  EXPECT_EQ(events.size(), 2400u);
  for (const Ev& e : events) ASSERT_EQ(e.type, HubEventType::Trace) << e;
  EXPECT_EQ(session.output(), "");
}

}  // namespace
