// The roster as one session sees it, fed the hub's user information,
// greetings, nick lists and quits as bytes, and parseMyInfo on its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "hub/MyInfo.h"
#include "hub/NmdcSession.h"
#include "tests/support/HubEventRecord.h"

using namespace tolvane;

namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

const std::string kInvalid = "1|ERROR|Invalid MyInfo";

std::string joined(const std::string& nick) { return "5|" + nick + "|"; }
std::string updated(const std::string& nick) { return "7|" + nick + "|"; }
std::string quit(const std::string& nick) { return "6|" + nick + "|"; }

// A session named "me" whose wire traces are off, so that its events are
// exactly what the roster and the parsers queued.
class Roster {
 public:
  Roster() { session_.setWireTraces(false); }

  void feed(const std::string& bytes) { EXPECT_TRUE(session_.receive(bytes)); }
  // Every event queued since the last call, oldest first.
  std::vector<std::string> events() { return takeDescribed(session_); }
  const RosterView& roster() const { return session_.roster(); }

 private:
  NmdcSession session_{"me", 0};
};

const std::string kBobText =
    "$ALL bob likes chat <DC V:1,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$bob@example.org$1234$";
const std::string kBobInfo = "$MyINFO " + kBobText + "|";

TEST(UserRoster, JoinUpdateQuitAndJoinAgain) {
  Roster r;
  r.feed(kBobInfo + kBobInfo + "$Quit bob|");
  EXPECT_EQ(r.roster().count("bob"), 0u);
  r.feed(kBobInfo);
  EXPECT_THAT(r.events(), ElementsAre(joined("bob"), updated("bob"), quit("bob"), joined("bob")));
  ASSERT_EQ(r.roster().count("bob"), 1u);
  // The information is kept whole, as the hub sent it.
  EXPECT_EQ(r.roster().info("bob"), kBobText);
}

// A greeting or a nick list carries no information, so it keeps what came.
TEST(UserRoster, GreetingAfterInformationKeepsIt) {
  Roster r;
  r.feed(kBobInfo + "$Hello bob|$NickList bob$$|");
  EXPECT_THAT(r.events(),
              ElementsAre(joined("bob"), updated("bob"), "1||Got a nicklist.", updated("bob")));
  EXPECT_EQ(r.roster().info("bob"), kBobText);
}

TEST(UserRoster, QuitOfUnknownNickIsQueuedAndChangesNothing) {
  Roster r;
  r.feed("$Hello alice|$Quit ghost|");
  EXPECT_THAT(r.events(), ElementsAre(joined("alice"), quit("ghost")));
  EXPECT_EQ(r.roster().size(), 1u);
  EXPECT_EQ(r.roster().count("alice"), 1u);
}

TEST(UserRoster, NicksDifferingInCaseAreTwoUsers) {
  Roster r;
  r.feed("$Hello Bob|$Hello bob|$Quit BOB|");
  EXPECT_THAT(r.events(), ElementsAre(joined("Bob"), joined("bob"), quit("BOB")));
  EXPECT_EQ(r.roster().size(), 2u);
}

TEST(UserRoster, OwnGreetingIsNoArrivalButOwnInformationIs) {
  Roster r;
  r.feed("$Hello me|$MyINFO $ALL me d$ $c$$0$|");
  EXPECT_THAT(r.events(), ElementsAre("4||Joined the hub as 'me'.", joined("me")));
  EXPECT_EQ(r.roster().count("me"), 1u);
}

TEST(UserRoster, NickLists) {
  struct Case {
    const char* list;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"alice$$bob$$", {joined("alice"), joined("bob")}},
      {"alice$$bob", {joined("alice")}},  // the last piece is never a nick
      {"alice", {}},
      {"", {}},
      // Four dollar signs in a row hold an empty nick between two separators.
      {"alice$$$$bob$$", {joined("alice"), joined(""), joined("bob")}},
  };
  for (const Case& c : cases) {
    Roster r;
    r.feed("$NickList "s + c.list + "|");
    std::vector<std::string> expected{"1||Got a nicklist."};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(r.events(), expected) << c.list;
  }
}

TEST(UserRoster, NickListMentioningKnownUserUpdatesIt) {
  Roster r;
  r.feed("$Hello bob|$NickList alice$$bob$$|");
  EXPECT_THAT(r.events(),
              ElementsAre(joined("bob"), "1||Got a nicklist.", joined("alice"), updated("bob")));
}

// Malformed information still enters the roster, under the empty nick.
TEST(UserRoster, MalformedInformationJoinsThenUpdatesEmptyNick) {
  Roster r;
  r.feed("$MyINFO $ALL bob d$ $c$e$1|");    // six fields
  r.feed("$MyINFO $ALL bob d$ $c$e$1$$|");  // eight fields
  EXPECT_THAT(r.events(), ElementsAre(kInvalid, joined(""), kInvalid, updated("")));
  EXPECT_EQ(r.roster().count(""), 1u);
}

struct MyInfoCase {
  const char* what;
  std::string text;
  std::string nick;
  std::string description;
  std::int64_t share;
  bool invalid;
};

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

const MyInfoCase kMyInfoCases[] = {
    {"description keeps its blanks", "$ALL bob two  blanks <t>$ $c\x01$e$7$", "bob",
     "two  blanks <t>", 7, false},
    {"first word not examined", "$XYZ bob d$ $c$e$7$", "bob", "d", 7, false},
    {"empty third word", "$ALL bob $ $c$e$7$", "bob", "", 7, false},
    {"second blank behind nick", "$ALL bob  more$ $c$e$7$", "bob", "", 7, false},
    {"fewer than three words, share still read", "$ALL bob$ $c$e$7$", "", "", 7, true},
    {"six fields", "$ALL bob d$ $c$e$7", "", "", 0, true},
    {"eight fields", "$ALL bob d$ $c$e$7$$", "", "", 0, true},
    {"empty text", "", "", "", 0, true},
    {"empty share", "$ALL bob d$ $c$e$$", "bob", "d", 0, false},
    {"share with leading blanks and sign", "$ALL bob d$ $c$e$ \t+42$", "bob", "d", 42, false},
    {"negative share", "$ALL bob d$ $c$e$-42$", "bob", "d", -42, false},
    {"share digits end at a letter", "$ALL bob d$ $c$e$12GB$", "bob", "d", 12, false},
    {"share without digits", "$ALL bob d$ $c$e$GB$", "bob", "d", 0, false},
    {"share beyond 32 bits", "$ALL bob d$ $c$e$5000000000$", "bob", "d", 5000000000, false},
    {"share beyond range", "$ALL bob d$ $c$e$99999999999999999999$", "bob", "d", kMax, false},
    {"share below range", "$ALL bob d$ $c$e$-99999999999999999999$", "bob", "d", kMin, false},
    {"zero byte ends the text", "$ALL bob d$ $c$e$7$\0$"s, "bob", "d", 7, false},
};

TEST(UserRoster, ParseMyInfo) {
  for (const MyInfoCase& c : kMyInfoCases) {
    const ParsedMyInfo parsed = parseMyInfo(c.text);
    EXPECT_EQ(parsed.fields.nick, c.nick) << c.what;
    EXPECT_EQ(parsed.fields.description, c.description) << c.what;
    EXPECT_EQ(parsed.fields.share, c.share) << c.what;
    EXPECT_EQ(parsed.wellFormed, !c.invalid) << c.what;
  }
}

}  // namespace
