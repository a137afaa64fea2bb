// What the hub tells about itself and its users beside the roster, in the
// session: the operator list in its forms, the topic beside the unchanged
// unknown-command notice, a user's share and description, all converted from
// the hub's encoding and kept once for the connections of one hub address;
// and hostile sizes within the line bound.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hub/HubRoster.h"
#include "hub/NmdcSession.h"
#include "platform/TextEncoding.h"
#include "tests/support/HubEventRecord.h"

using namespace tolvane;
using namespace std::string_literals;

namespace {

using Ev = HubEventRecord;

Ev operators(std::string nicks) { return Ev{HubEventType::Operators, "", std::move(nicks)}; }
Ev topic(std::string text) { return Ev{HubEventType::Topic, "", std::move(text)}; }
const Ev kGotOpList = trace("Got an operator list.");
Ev badEntries(std::size_t count) {
  return Ev{HubEventType::Trace, "ERROR", "Invalid OpList entries: " + std::to_string(count)};
}

std::vector<Ev> eventsOf(NmdcSession& session, const std::string& bytes) {
  EXPECT_TRUE(session.receive(bytes));
  return takeEventsSkippingWire(session);
}

std::string unknown(const std::string& line) {
  return "The server sent an unknown command: '" + line + "'.";
}

TEST(HubDetails, OperatorListsAndTopics) {
  const struct {
    std::string line;
    std::vector<Ev> expected;
  } cases[] = {
      {"$OpList", {kGotOpList, operators("")}},
      {"$OpList ", {kGotOpList, operators("")}},
      {"$OpList $$", {kGotOpList, operators("")}},
      {"$OpList bob$$", {kGotOpList, operators("bob")}},
      {"$OpList bob$$carol$$", {kGotOpList, operators("bob carol")}},
      // Without the last "$$" the last operator counts all the same.
      {"$OpList bob$$carol", {kGotOpList, operators("bob carol")}},
      // Empty pieces name nobody.
      {"$OpList $$bob$$$$carol$$$$", {kGotOpList, operators("bob carol")}},
      // No nick holds a blank, a "$" or a line break: such pieces cost only
      // themselves, counted in one trace.
      {"$OpList bob$$c d$$e\nf$$g\rh$$i$$$j$$kim$$",
       {kGotOpList, badEntries(4), operators("bob i kim")}},
      // Up to a zero byte, as every event text.
      {"$OpList bob$$ca\0rol$$"s, {kGotOpList, operators("bob ca")}},
      // The old routes' notice, byte for byte, then the topic.
      {"$HubTopic Welcome, all",
       {notice(unknown("$HubTopic Welcome, all")), topic("Welcome, all")}},
      {"$HubTopic", {notice(unknown("$HubTopic")), topic("")}},
      {"$HubTopic ", {notice(unknown("$HubTopic ")), topic("")}},
      {"$HubTopic a&#124;b &#36;5 &amp;",
       {notice(unknown("$HubTopic a&#124;b &#36;5 &amp;")), topic("a|b $5 &")}},
      {"$HubTopic two\nlines\r\x01\x7f",
       {notice(unknown("$HubTopic two\nlines\r\x01\x7f")), topic("two\nlines\r\x01\x7f")}},
      // Near misses stay unknown commands and nothing more.
      {"$hubtopic x", {notice(unknown("$hubtopic x"))}},
      {"$HubTopicX x", {notice(unknown("$HubTopicX x"))}},
      {"$OpListX a$$", {notice(unknown("$OpListX a$$"))}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    NmdcSession session("alice", 0);
    EXPECT_EQ(eventsOf(session, c.line + "|"), c.expected);
    EXPECT_FALSE(session.failed());
  }
}

TEST(HubDetails, TheLatestOperatorsAndTopicAreKept) {
  NmdcSession session("alice", 0);
  std::deque<HubEvent> latest;
  session.latestHubDetails(latest);
  EXPECT_TRUE(latest.empty());  // nothing sent yet

  eventsOf(session, "$HubTopic old|$OpList a$$|$HubTopic new|");
  session.latestHubDetails(latest);
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(recordOf(latest[0]), operators("a"));
  EXPECT_EQ(recordOf(latest[1]), topic("new"));

  // An empty list names nobody new: the operators known stay.
  latest.clear();
  eventsOf(session, "$OpList|");
  session.latestHubDetails(latest);
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(recordOf(latest[0]), operators("a"));
}

TEST(HubDetails, UserDetailsAreShareAndDescription) {
  const struct {
    const char* what;
    std::string bytes;
    std::string nick;
    std::string details;
  } cases[] = {
      {"description and tag", "$MyINFO $ALL bob away <X V:1,M:A>$ $LAN(T3)\x01$$1234$|", "bob",
       "1234 away <X V:1,M:A>"},
      {"no description", "$MyINFO $ALL bob $ $LAN$$0$|", "bob", "0 "},
      {"control characters kept", "$MyINFO $ALL bob a\x01\tb\nc\r\x7f$ $x$$5$|", "bob",
       "5 a\x01\tb\nc\r\x7f"},
      {"negative share", "$MyINFO $ALL bob d$ $x$$-5$|", "bob", "0 d"},
      {"share past 64 bits", "$MyINFO $ALL bob d$ $x$$99999999999999999999$|", "bob",
       "9223372036854775807 d"},
      {"share of 40 bits", "$MyINFO $ALL bob d$ $x$$1099511627776$|", "bob", "1099511627776 d"},
      {"no share digits", "$MyINFO $ALL bob d$ $x$$many$|", "bob", "0 d"},
      // Malformed: kept under the empty nick, its share still read.
      {"fewer than three words", "$MyINFO $ALL bob$ $x$$77$|", "", "77 "},
      {"known by nick only", "$Hello bob|", "bob", ""},
      {"a nick list's nick only", "$NickList bob$$|", "bob", ""},
      {"not seen", "$MyINFO $ALL bob d$ $x$$1$|", "carol", ""},
      {"left", "$MyINFO $ALL bob d$ $x$$1$|$Quit bob|", "bob", ""},
      {"the latest information", "$MyINFO $ALL bob d$ $x$$1$|$MyINFO $ALL bob e$ $x$$2$|", "bob",
       "2 e"},
      // A greeting names the user without information: what was kept stays.
      {"greeting after information", "$MyINFO $ALL bob d$ $x$$1$|$Hello bob|", "bob", "1 d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NmdcSession session("alice", 0);
    eventsOf(session, c.bytes);
    EXPECT_EQ(session.userDetails(c.nick), c.details);
  }
}

// The hub's bytes in its own encoding, the web user's texts in UTF-8; bytes
// invalid in the encoding become U+FFFD rather than passing through.
TEST(HubDetails, TextsAreConvertedFromTheHubsEncoding) {
  auto cp1251 = platform::TextEncoding::open("CP1251");
  ASSERT_NE(cp1251, nullptr);
  NmdcSession session("alice", 0, {}, cp1251.get());
  const std::string hubNick = "\xcf\xb8\xf2\xf0";                 // Пётр
  const std::string nick = "\xd0\x9f\xd1\x91\xd1\x82\xd1\x80";    // in UTF-8
  const std::string hubText = "\xcf\xf0\xe8\xe2\xe5\xf2 \xb9 5";  // Привет № 5
  const std::string text = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x84\x96 5";
  EXPECT_EQ(eventsOf(session, "$OpList bob$$" + hubNick + "$$|$HubTopic " + hubText + "|"),
            (std::vector<Ev>{kGotOpList, operators("bob " + nick),
                             notice(unknown("$HubTopic " + text)), topic(text)}));
  eventsOf(session, "$MyINFO $ALL " + hubNick + " " + hubText + "<++ V:0.8>$ $x$$5$|");
  EXPECT_EQ(session.userDetails(nick), "5 " + text + "<++ V:0.8>");
  // 0x98 is no character in windows-1251.
  eventsOf(session, "$MyINFO $ALL bob a\x98z$ $x$$1$|$HubTopic \x98|");
  EXPECT_EQ(session.userDetails("bob"), "1 a\xef\xbf\xbdz");
  std::deque<HubEvent> latest;
  session.latestHubDetails(latest);
  ASSERT_EQ(latest.size(), 2u);
  EXPECT_EQ(latest[1].second, "\xef\xbf\xbd");
}

// The connections of one hub address get the same bytes from the hub, each
// its own copy: one text is kept for all of them, until the hub changes it.
TEST(HubDetails, OneCopyForEveryConnectionToTheHubAddress) {
  auto roster = std::make_shared<HubRoster>();
  NmdcSession a("a", 0);
  NmdcSession b("b", 0);
  a.shareRoster(roster);
  b.shareRoster(roster);
  const std::string list = "$OpList " + std::string(40, 'o') + "$$|";
  const std::string info = "$MyINFO $ALL bob " + std::string(40, 'd') + "$ $x$$1$|";
  const std::string newTopic = "$HubTopic " + std::string(40, 't') + "|";
  for (NmdcSession* session : {&a, &b}) eventsOf(*session, list + info + newTopic);
  std::deque<HubEvent> ofA;
  std::deque<HubEvent> ofB;
  a.latestHubDetails(ofA);
  b.latestHubDetails(ofB);
  ASSERT_EQ(ofA.size(), 2u);
  ASSERT_EQ(ofB.size(), 2u);
  EXPECT_EQ(ofA[0].second.view().data(), ofB[0].second.view().data());
  EXPECT_EQ(ofA[1].second.view().data(), ofB[1].second.view().data());
  // The topic's notice is one text too.
  for (NmdcSession* session : {&a, &b}) {
    session->setWireTraces(false);
    session->events().clear();
    session->receive(newTopic);
    ASSERT_EQ(session->events().size(), 2u);  // the notice and the topic
  }
  EXPECT_EQ(a.events()[0].second.view().data(), b.events()[0].second.view().data());
  EXPECT_EQ(a.events()[0].second.shares(), 3u);  // the roster's and two events'
  a.events().clear();
  b.events().clear();
  const SharedText detailsA = a.userDetails("bob");
  EXPECT_EQ(detailsA.view().data(), b.userDetails("bob").view().data());

  // A changed information makes the details anew; the old ones go with
  // their last holder.
  eventsOf(a, "$MyINFO $ALL bob other$ $x$$2$|");
  EXPECT_EQ(b.userDetails("bob"), "2 other");
  EXPECT_EQ(detailsA, "1 " + std::string(40, 'd'));
  EXPECT_EQ(detailsA.shares(), 1u);
}

// Past a bound every connection is told, once per change of what it is
// shown: the hub resending its list, or a list cut to the same, tells
// nobody again.
TEST(HubDetails, TextsPastTheirBoundsAreCutWithANotice) {
  HubRosterLimits limits;
  limits.texts = {2, 64, 8};
  auto roster = std::make_shared<HubRoster>(limits);
  NmdcSession a("a", 0);
  NmdcSession b("b", 0);
  a.shareRoster(roster);
  b.shareRoster(roster);
  const Ev cutOperators = notice(
      "The hub named more operators than this service keeps (2); the others are not shown as "
      "operators.");
  const Ev cutTopic = notice(
      "The hub's topic is longer than this service keeps (8 bytes); only its start is shown.");
  const struct {
    const char* what;
    std::string bytes;
    std::vector<Ev> expected;
  } steps[] = {
      {"too many operators", "$OpList x$$y$$z$$|", {kGotOpList, cutOperators, operators("x y")}},
      {"the same list again", "$OpList x$$y$$z$$|", {kGotOpList, operators("x y")}},
      {"cut to the same", "$OpList x$$y$$w$$|", {kGotOpList, operators("x y")}},
      {"a quit makes room", "$Quit y|", {Ev{HubEventType::Quit, "y", ""}, operators("x")}},
      {"too many again", "$OpList x$$y$$z$$|", {kGotOpList, cutOperators, operators("x y")}},
      {"a long topic",
       "$HubTopic 0123456789|",
       {notice(unknown("$HubTopic 01234567")), cutTopic, topic("01234567")}},
      {"the same topic again",
       "$HubTopic 0123456789|",
       {notice(unknown("$HubTopic 01234567")), topic("01234567")}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(eventsOf(a, step.bytes), step.expected);
    EXPECT_EQ(eventsOf(b, step.bytes), step.expected);
  }
}

// As long as a line may be, a list of bad and empty pieces is parsed once for
// the hub address and costs each connection one trace; a topic as long is
// cut to its bound, one text for all.
TEST(HubDetails, AHugeListOrTopicCostsEachConnectionItsBoundAtMost) {
  auto roster = std::make_shared<HubRoster>();
  NmdcSession a("a", 0);
  NmdcSession b("b", 0);
  a.shareRoster(roster);
  b.shareRoster(roster);
  std::string list = "$OpList ";
  for (int i = 0; i < 190000; ++i) list += i % 2 == 0 ? "o p$$" : "$$";
  list += "op$$|";
  const std::string text(1000000, 't');
  const std::string kept = text.substr(0, HubTextLimits{}.maxTopicBytes);
  const std::vector<Ev> expected = {
      kGotOpList,
      badEntries(95000),
      operators("op"),
      notice(unknown("$HubTopic " + kept)),
      notice("The hub's topic is longer than this service keeps (131072 bytes); only its start "
             "is shown."),
      topic(kept),
  };
  for (NmdcSession* session : {&a, &b}) {
    session->setWireTraces(false);
    EXPECT_TRUE(session->receive(list + "$HubTopic " + text + "|"));
  }
  for (NmdcSession* session : {&a, &b}) {
    std::vector<Ev> events;
    for (const HubEvent& event : session->events()) events.push_back(recordOf(event));
    EXPECT_EQ(events, expected);
  }
  EXPECT_EQ(a.events()[5].second.view().data(), b.events()[5].second.view().data());
}

// Within the 1 MiB line bound, hostile sizes give one event each, whole.
TEST(HubDetails, HostileSizesStayOneEventEach) {
  NmdcSession session("alice", 0);
  std::string list = "$OpList ";
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    const std::string nick = "op" + std::to_string(i);
    list += nick + "$$";
    expected += (i == 0 ? "" : " ") + nick;
  }
  EXPECT_EQ(eventsOf(session, list + "|"), (std::vector<Ev>{kGotOpList, operators(expected)}));

  const std::string text(100 * 1024, 'x');
  const std::vector<Ev> events = eventsOf(session, "$HubTopic " + text + "|");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], topic(text));

  // A description as long as a line may be: its details whole, once.
  const std::string description(1000000, '\x01');
  eventsOf(session, "$MyINFO $ALL bob " + description + "$ $x$$3$|");
  EXPECT_EQ(session.userDetails("bob"), "3 " + description);
  EXPECT_FALSE(session.failed());
}

}  // namespace

namespace {

// Hubs send the whole list at a login and then only the operator who just
// came: the operators are the union, less those who quit, the same for
// every connection to the address whichever of them hears a line first.
TEST(HubDetails, OperatorsAreTheUnionOfTheListsLessWhoQuit) {
  auto roster = std::make_shared<HubRoster>();
  NmdcSession a("a", 0);
  NmdcSession b("b", 0);
  a.shareRoster(roster);
  b.shareRoster(roster);
  const auto quit = [](const char* nick) { return Ev{HubEventType::Quit, nick, ""}; };
  const struct {
    const char* what;
    std::string bytes;
    std::vector<Ev> expected;
  } steps[] = {
      {"the whole list", "$OpList a$$b$$c$$|", {kGotOpList, operators("a b c")}},
      {"an operator who just came", "$OpList d$$|", {kGotOpList, operators("a b c d")}},
      {"one named again", "$OpList b$$|", {kGotOpList, operators("a b c d")}},
      {"an operator quits", "$Quit c|", {quit("c"), operators("a b d")}},
      {"and comes back as one", "$OpList c$$|", {kGotOpList, operators("a b d c")}},
      {"a user who is none quits", "$Quit zed|", {quit("zed")}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(eventsOf(a, step.bytes), step.expected);
    EXPECT_EQ(eventsOf(b, step.bytes), step.expected);
  }
}

}  // namespace
