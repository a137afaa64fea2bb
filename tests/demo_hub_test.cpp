// The demo hub's protocol side, fed bytes directly: the login as the service
// performs it, the key check, nick refusals, who receives chat, private
// messages and departures, the bot, the input bound, and that any split of
// the input gives the same output.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "text/LockToKey.h"
#include "tools/demo-hub/DemoHub.h"

using namespace tolvane;

namespace {

using namespace std::string_literals;

// Compared byte for byte wherever a user list is expected. The hex escape ends at the dollar sign
// after it, since that is no hex digit, so it stays one byte.
const std::string kBotInfo = "$MyINFO $ALL DemoBot Say +help to me<DemoBot V:1>$ $\x01$$0$|";

// The user information the service sends for a nick.
std::string infoOf(const std::string& nick) {
  // Serves both as input and as expected output: the hub passes a user's information on unchanged,
  // so what one connection sends is what the others must receive.
  return "$MyINFO $ALL " + nick + " <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$0$|";
}

// Expected straight after the user's own information has come back to it, the moment it enters the
// list.
std::string welcomeOf(const std::string& nick) {
  return "<DemoBot> Welcome to the Tolvane demo hub, " + nick +
         "! Say +help for what this hub does.|";
}

// The lock of the hub's first words.
std::string lockIn(const std::string& output) {
  const std::size_t start = output.find("$Lock ");
  const std::size_t end = output.find(" Pk=");
  // An empty result stands for first words of another shape, so a caller's comparison fails
  // instead of substr throwing. The 6 below is the length of "$Lock ": in "$Lock ABC Pk=" the end
  // is 9, and substr(6, 3) gives "ABC".
  if (start != 0 || end == std::string::npos) return "";
  return output.substr(6, end - 6);
}

// The service's first answer: features, key and nick in one text.
std::string loginText(const std::string& lock, const std::string& nick,
                      const std::string& features = "NoGetINFO UserIP2") {
  // The key has to stand before the nick: a nick that comes first ends the connection, as
  // WrongKeyOrNoKeyEndsTheConnection shows.
  return "$Supports " + features + "|$Key " + lockToKey(lock) + "|$ValidateNick " + nick + "|";
}

// The service's answer to its greeting.
std::string greetingAnswer(const std::string& nick) {
  return "$Version 1,0091|$GetNickList|" + infoOf(nick);
}

// Drives the hub without sockets: receive() hands it bytes, and takeOutput() both returns and
// empties what it has for a connection. Each check therefore sees only what was sent since the
// last take, and output left untaken turns up in the next expectation.
class DemoHubTest : public testing::Test {
 protected:
  // A connection with the hub's first words taken; its lock is remembered.
  ConnectionId connect() {
    const ConnectionId id = hub_.open();
    // Taking the first words here also keeps them out of the first output a test compares.
    locks_[id] = lockIn(hub_.takeOutput(id));
    return id;
  }
  // A connection the hub greeted under the nick, not yet in the user list.
  ConnectionId greeted(const std::string& nick) {
    const ConnectionId id = connect();
    hub_.receive(id, loginText(locks_[id], nick));
    EXPECT_EQ(hub_.takeOutput(id), "$Hello " + nick + "|");
    return id;
  }
  // A user in the list, with everybody's output taken.
  ConnectionId online(const std::string& nick, const std::string& features = "NoGetINFO UserIP2") {
    const ConnectionId id = connect();
    // Login and greeting answer go in as one text, without waiting for $Hello, so the hub must
    // work through several commands from one receive().
    hub_.receive(id, loginText(locks_[id], nick, features) + greetingAnswer(nick));
    // The users already in the list were told of the newcomer; without this their next expected
    // output would begin with its $Hello and information.
    drainAll();
    return id;
  }
  void drainAll() {
    // Reaches only connections made through connect(); one opened directly on hub_ has no entry
    // here and keeps its output.
    for (const auto& [id, lock] : locks_) hub_.takeOutput(id);
  }
  std::string out(ConnectionId id) { return hub_.takeOutput(id); }

  DemoHub hub_{1234};
  std::map<ConnectionId, std::string> locks_;
};

TEST_F(DemoHubTest, LoginAsTheServiceDoes) {
  // Opened directly, not through connect(), because the first words themselves are compared here.
  const ConnectionId id = hub_.open();
  const std::string hello = out(id);
  const std::string lock = lockIn(hello);
  EXPECT_EQ(lock.rfind("EXTENDEDPROTOCOL", 0), 0u) << hello;
  // "EXTENDEDPROTOCOL" is 16 characters long, so the lock must carry something beyond that prefix.
  EXPECT_GT(lock.size(), 16u);
  EXPECT_EQ(hello, "$Lock " + lock + " Pk=TolvaneDemoHub|$HubName Tolvane demo hub|");
  EXPECT_NE(lockIn(out(hub_.open())), lock) << "every connection has a lock of its own";

  hub_.receive(id, loginText(lock, "alice"));
  EXPECT_EQ(out(id), "$Hello alice|");
  hub_.receive(id, "$Version 1,0091|$GetNickList|");
  // alice is missing from her own first list: she enters it only with her user information, sent
  // next.
  EXPECT_EQ(out(id), "$NickList DemoBot$$|$OpList DemoBot$$|" + kBotInfo);
  hub_.receive(id, infoOf("alice"));
  EXPECT_EQ(out(id), infoOf("alice") + welcomeOf("alice"));
  EXPECT_FALSE(hub_.wantsClose(id));
  // Connection numbers start at 1 and follow the order of opening; other expected log lines and
  // the steps of runSession() rely on this.
  EXPECT_EQ(hub_.takeLog(), std::vector<std::string>{"alice logged in (connection 1)"});
}

TEST_F(DemoHubTest, NewcomerGetsTheListAndTheOthersHearOfIt) {
  const ConnectionId alice = online("alice");
  const ConnectionId quiet = online("quiet", "NoHello NoGetINFO");
  const ConnectionId bob = connect();
  hub_.receive(bob, loginText(locks_[bob], "bob"));
  hub_.receive(bob, "$Version 1,0091|$GetNickList|");
  // The $Hello leads because nothing was taken after the login text. The information of the users
  // follows in the order of the nick list, the bot first.
  EXPECT_EQ(out(bob), "$Hello bob|$NickList DemoBot$$alice$$quiet$$|$OpList DemoBot$$|" + kBotInfo +
                          infoOf("alice") + infoOf("quiet"));
  EXPECT_EQ(out(alice), "") << "not in the list before its user information";

  hub_.receive(bob, infoOf("bob"));
  EXPECT_EQ(out(alice), "$Hello bob|" + infoOf("bob"));
  EXPECT_EQ(out(quiet), infoOf("bob")) << "a NoHello client gets the information only";
  EXPECT_EQ(out(bob), infoOf("bob") + welcomeOf("bob"));

  // A changed information goes to all; one that names another nick nowhere.
  const std::string changed = "$MyINFO $ALL bob away<Tolvane V:1>$ $10  $$5$|";
  // Two commands in one text: bob's own change, then information under alice's nick. The exact
  // comparisons below show that only the first was passed on.
  hub_.receive(bob, changed + infoOf("alice"));
  EXPECT_EQ(out(alice), changed);
  EXPECT_EQ(out(bob), changed);
  hub_.receive(alice, "$GetNickList|");
  // The hub now answers with bob's changed information in place of his first, and he stands last,
  // as the latest to join.
  EXPECT_EQ(out(alice), "$NickList DemoBot$$alice$$quiet$$bob$$|$OpList DemoBot$$|" + kBotInfo +
                            infoOf("alice") + infoOf("quiet") + changed);
}

TEST_F(DemoHubTest, WrongKeyOrNoKeyEndsTheConnection) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this pointer only if it returns exactly std::string,
    // which is why the plain literals below carry the s suffix.
    std::string (*input)(const std::string& lock);
  };
  const Case cases[] = {
      {"key of another lock",
       [](const std::string&) { return "$Key " + lockToKey("other") + "|"; }},
      {"key with a byte more",
       [](const std::string& lock) { return "$Key " + lockToKey(lock) + "x|"; }},
      {"empty key", [](const std::string&) { return "$Key |"s; }},
      {"nick before key", [](const std::string&) { return "$ValidateNick alice|"s; }},
      {"chat before login", [](const std::string&) { return "<alice> hi|"s; }},
  };
  for (const Case& c : cases) {
    const ConnectionId id = connect();
    // A nick and greeting answer follow each bad input. A hub that read on after deciding to end
    // the connection would answer them, and the empty output below would fail.
    hub_.receive(id, c.input(locks_[id]) + "$ValidateNick alice|" + greetingAnswer("alice"));
    EXPECT_TRUE(hub_.wantsClose(id)) << c.what;
    EXPECT_EQ(out(id), "") << c.what;
    // wantsClose() only reports the hub's wish; whoever owns the connection has to call close().
    hub_.close(id);
  }
  EXPECT_EQ(hub_.connectionCount(), 0u);
}

TEST_F(DemoHubTest, NickRefusals) {
  online("alice");
  greeted("bob");  // greeted, not yet in the list: its nick is taken too
  // Taken nicks are matched without regard to case, the bot's included. The control byte literal
  // is split in two because "\x01b" would be read as the single byte 0x1b.
  const std::string refused[] = {
      "alice",
      "ALICE",
      "bob",
      "DemoBot",
      "demobot",
      "a$b",
      "a b",
      "a\tb",
      "a\x01"
      "b",
      "",
      std::string(DemoHub::kMaxNickLength + 1, 'x'),
  };
  for (const std::string& nick : refused) {
    const ConnectionId id = connect();
    hub_.receive(id, loginText(locks_[id], nick) + greetingAnswer(nick));
    // The refusal repeats the nick as sent, even an empty one, and the exact match shows that the
    // greeting answer behind it got no reply.
    EXPECT_EQ(out(id), "$ValidateDenide " + nick + "|") << nick;
    EXPECT_TRUE(hub_.wantsClose(id)) << nick;
    hub_.close(id);
  }
  // The longest nick allowed, one byte shorter than the last one refused above. greeted() itself
  // checks for the $Hello.
  greeted(std::string(DemoHub::kMaxNickLength, 'x'));
  greeted("Al!ce&[é]");
}

TEST_F(DemoHubTest, NickIsFreeAgainAfterItsUserLeft) {
  const ConnectionId first = online("alice");
  hub_.close(first);
  const ConnectionId again = greeted("alice");
  hub_.receive(again, greetingAnswer("alice"));
  // The list is answered before the new information arrives, so it names the bot alone; an entry
  // left from the first alice would show here.
  EXPECT_EQ(out(again), "$NickList DemoBot$$|$OpList DemoBot$$|" + kBotInfo + infoOf("alice") +
                            welcomeOf("alice"));
}

TEST_F(DemoHubTest, MainChatGoesToEverybodyInTheListIncludingTheSender) {
  const ConnectionId alice = online("alice");
  const ConnectionId bob = online("bob");
  const ConnectionId carol = greeted("carol");

  // Entities and markup must come through untouched, and a line with no text after the nick still
  // counts as chat.
  hub_.receive(alice, "<alice> hi &#124; &amp; <b>x</b>|<alice> |");
  const std::string both = "<alice> hi &#124; &amp; <b>x</b>|<alice> |";
  EXPECT_EQ(out(alice), both);
  EXPECT_EQ(out(bob), both);
  EXPECT_EQ(out(carol), "") << "not in the list yet";

  // Lines not under the sender's own nick, and chat before the user list,
  // reach nobody and leave the connection open.
  hub_.receive(alice, "<bob> forged|<alice>no blank|<alicex> close|alice> x|");
  // A greeted user's early chat is merely dropped, whereas chat before any login ends the
  // connection.
  hub_.receive(carol, "<carol> too early|");
  for (const ConnectionId id : {alice, bob, carol}) {
    EXPECT_EQ(out(id), "") << id;
    EXPECT_FALSE(hub_.wantsClose(id)) << id;
  }
}

TEST_F(DemoHubTest, PrivateMessageGoesToTheNamedUserOnly) {
  const ConnectionId alice = online("alice");
  const ConnectionId bob = online("bob");
  const ConnectionId carol = online("carol");
  const std::string pm = "$To: bob From: alice $<alice> psst &#36; two  blanks|";
  hub_.receive(alice, pm);
  EXPECT_EQ(out(bob), pm);
  EXPECT_EQ(out(alice), "");
  EXPECT_EQ(out(carol), "");

  // Each message has one thing wrong: the From nick, the nick in angle brackets, a missing From,
  // the addressee's case, an unknown addressee. So addressees are matched by exact case, although
  // taken nicks are not.
  hub_.receive(alice,
               "$To: bob From: carol $<carol> forged|$To: bob From: alice $<carol> forged|"
               "$To: bob alice $<alice> no from|$To: Bob From: alice $<alice> other case|"
               "$To: nobody From: alice $<alice> unknown|");
  for (const ConnectionId id : {alice, bob, carol}) EXPECT_EQ(out(id), "") << id;

  // Before it is in the list, a private message ends the connection.
  const ConnectionId dave = greeted("dave");
  hub_.receive(dave, "$To: bob From: dave $<dave> early|");
  EXPECT_TRUE(hub_.wantsClose(dave));
  EXPECT_EQ(out(bob), "");
}

TEST_F(DemoHubTest, DepartureIsToldToAllWhoRemain) {
  const ConnectionId alice = online("alice");
  const ConnectionId bob = online("bob");
  const ConnectionId carol = online("carol");
  const ConnectionId dave = greeted("dave");
  // Drops the login lines, so that the next takeLog() holds the departure alone.
  hub_.takeLog();

  hub_.close(bob);
  EXPECT_EQ(out(alice), "$Quit bob|");
  EXPECT_EQ(out(carol), "$Quit bob|");
  EXPECT_EQ(hub_.takeLog(), std::vector<std::string>{"bob left (connection 2)"});

  // A user the hub ends leaves at once, before its connection is gone.
  hub_.receive(carol, std::string(DemoHub::kMaxLineLength + 1, 'x'));
  EXPECT_TRUE(hub_.wantsClose(carol));
  EXPECT_EQ(out(alice), "$Quit carol|");
  hub_.close(carol);
  EXPECT_EQ(out(alice), "") << "told once";

  hub_.close(dave);
  EXPECT_EQ(out(alice), "") << "never in the list, so nobody is told";
}

TEST_F(DemoHubTest, BotAnswersTheAskerOnly) {
  const ConnectionId alice = online("alice");
  const ConnectionId bob = online("bob");
  hub_.receive(alice, "<alice> +help|");
  const std::string help = out(alice);
  EXPECT_EQ(help.rfind("<DemoBot> This is a demo hub", 0), 0u) << help;
  EXPECT_NE(help.find("+help"), std::string::npos);
  // The first line end is also the last byte, so there can be only one.
  EXPECT_EQ(help.find('|'), help.size() - 1) << "one line";
  hub_.receive(alice, "<alice> +dance|");
  EXPECT_EQ(out(alice), "<DemoBot> I know only +help.|");
  EXPECT_EQ(out(bob), "") << "commands for the bot are not chat";

  hub_.receive(bob, "$To: DemoBot From: bob $<bob> +help|");
  const std::string privateHelp = out(bob);
  // "<DemoBot> " is 10 characters; past them, the private answer must match the public one, line
  // end included.
  EXPECT_EQ(privateHelp, "$To: bob From: DemoBot $<DemoBot> " + help.substr(10)) << privateHelp;
  EXPECT_EQ(out(alice), "");
}

TEST_F(DemoHubTest, LineLengthIsBoundedAndZeroBytesAreNotTakenIn) {
  const ConnectionId alice = online("alice");
  const ConnectionId bob = online("bob");
  // The longest line that is taken, in pieces; then one byte more ends it.
  const std::string longest = "<alice> " + std::string(DemoHub::kMaxLineLength - 8, 'y');
  hub_.receive(alice, longest.substr(0, 1000));
  hub_.receive(alice, longest.substr(1000) + "|");
  EXPECT_EQ(out(bob), longest + "|");
  hub_.receive(alice, longest.substr(0, 1000));
  // Neither piece is too long by itself; the hub must count the line across calls to receive().
  hub_.receive(alice, longest.substr(1000) + "y");
  EXPECT_TRUE(hub_.wantsClose(alice));

  // The s suffix keeps the text whole past its zero byte. The line holding that byte is lost
  // entirely, and the next one passes. The $Quit comes first because it was still untaken.
  hub_.receive(bob, "<bob> a\0b|<bob> after|"s);
  EXPECT_EQ(out(bob), "$Quit alice|<bob> after|");
}

// Everything the hub sent, per connection, for one run of a scripted session
// whose input is fed in pieces of `chunk` bytes (0: each step whole).
std::map<ConnectionId, std::string> runSession(std::size_t chunk) {
  // The same number for each run: the first words, lock included, are part of the compared result,
  // so the runs must be given equal locks.
  DemoHub hub(99);
  std::map<ConnectionId, std::string> seen;
  std::map<ConnectionId, std::string> locks;
  for (int i = 0; i < 3; ++i) {
    const ConnectionId id = hub.open();
    seen[id] = hub.takeOutput(id);
    locks[id] = lockIn(seen[id]);
  }
  // The steps name connections by the numbers the loop above produced. Among them are an empty
  // command, a forged line, a zero byte and a refused nick, each of which could behave differently
  // when cut.
  const std::vector<std::pair<ConnectionId, std::string>> steps = {
      {1, loginText(locks[1], "alice") + greetingAnswer("alice")},
      {2, loginText(locks[2], "bob") + "$Version 1,0091||$GetNickList|"},
      {2, infoOf("bob") + "<bob> hello&#124;all|<alice> forged|"},
      {1, "<alice> +help|$To: bob From: alice $<alice> psst|<alice> x\0y|"s},
      {3, loginText(locks[3], "ALICE")},
      {2, "$To: DemoBot From: bob $<bob> hi|$MyINFO $ALL bob back$ $10  $$7$|"},
  };
  auto feed = [&](ConnectionId id, std::string_view bytes) {
    const std::size_t step = chunk == 0 ? bytes.size() : chunk;
    for (std::size_t at = 0; at < bytes.size(); at += step) hub.receive(id, bytes.substr(at, step));
    // Output is taken only after a whole step, never between pieces, so the results of different
    // piece sizes line up. A connection to be closed is marked at the end of every step where that
    // holds.
    for (auto& [each, text] : seen)
      text += hub.takeOutput(each) + (hub.wantsClose(each) ? "[close]" : "");
  };
  for (const auto& [id, bytes] : steps) feed(id, bytes);
  hub.close(1);
  // Collects the $Quit for those who remain; connection 1 is asked too, though already closed.
  for (auto& [each, text] : seen) text += hub.takeOutput(each);
  return seen;
}

TEST(DemoHubSplit, AnySplitOfTheInputGivesTheSameOutput) {
  const std::map<ConnectionId, std::string> whole = runSession(0);
  // These checks make sure the uncut run really carried chat, a private message, a departure and a
  // refusal; otherwise equal but empty runs would pass.
  ASSERT_NE(whole.at(1).find("<bob> hello&#124;all|"), std::string::npos) << whole.at(1);
  ASSERT_NE(whole.at(2).find("$To: bob From: alice $<alice> psst|"), std::string::npos);
  ASSERT_NE(whole.at(2).find("$Quit alice|"), std::string::npos);
  ASSERT_NE(whole.at(3).find("$ValidateDenide ALICE|[close]"), std::string::npos);
  // Pieces of one byte cut inside every command and key; the larger sizes also let a piece hold
  // the end of one command and the start of the next.
  for (const std::size_t chunk : {1u, 2u, 3u, 7u, 64u}) {
    EXPECT_EQ(runSession(chunk), whole) << "pieces of " << chunk;
  }
}

}  // namespace
