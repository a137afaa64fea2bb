// The roster that the sessions of one hub address share: each session's
// joins, updates and quits as its own connection saw them, entries freed with
// their last viewer, event texts shared, and the roster's bound, fed as bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hub/HubRoster.h"
#include "hub/HubRosters.h"
#include "hub/NmdcSession.h"
#include "tests/support/HubEventRecord.h"

using namespace tolvane;

namespace {

using ::testing::ElementsAre;

std::string joined(const std::string& nick) { return "5|" + nick + "|"; }
std::string updated(const std::string& nick) { return "7|" + nick + "|"; }
std::string quit(const std::string& nick) { return "6|" + nick + "|"; }

std::string myInfo(const std::string& nick, const std::string& description = "d") {
  return "$MyINFO $ALL " + nick + " " + description + "$ $c\x01$e$1$|";
}

// One connection's session on a shared roster, its wire traces off.
class Connection {
 public:
  explicit Connection(std::shared_ptr<HubRoster> roster) : session_("me", 0) {
    session_.setWireTraces(false);
    session_.shareRoster(std::move(roster));
  }
  bool feed(const std::string& bytes) { return session_.receive(bytes); }
  std::vector<std::string> events() { return takeDescribed(session_); }
  NmdcSession& session() { return session_; }

 private:
  NmdcSession session_;
};

// Two connections see the same users in their own orders and times; each is
// told of a join the first time its own connection sees the user.
TEST(HubRoster, JoinOrUpdateIsWhatEachConnectionSaw) {
  struct Step {
    int connection;
    std::string bytes;
    std::vector<std::string> events;
  };
  const std::vector<Step> steps = {
      {0, myInfo("bob"), {joined("bob")}},
      {1, myInfo("alice"), {joined("alice")}},
      {1, myInfo("bob"), {joined("bob")}},  // A saw bob; B had not
      {0, myInfo("bob"), {updated("bob")}},
      {0, "$Hello alice|", {joined("alice")}},
      {1,
       "$NickList alice$$bob$$carol$$|",
       {"1||Got a nicklist.", updated("alice"), updated("bob"), joined("carol")}},
      {0, "$Quit bob|", {quit("bob")}},
      {1, myInfo("bob"), {updated("bob")}},  // B never saw bob leave
      {0, myInfo("bob"), {joined("bob")}},   // back for A
      {0, "$Quit ghost|", {quit("ghost")}},  // never announced
  };
  auto roster = std::make_shared<HubRoster>();
  Connection connections[2] = {Connection(roster), Connection(roster)};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Connection& connection = connections[steps[i].connection];
    EXPECT_TRUE(connection.feed(steps[i].bytes));
    EXPECT_EQ(connection.events(), steps[i].events) << "step " << i;
  }
  EXPECT_EQ(roster->size(), 3u);  // alice, bob, carol; no ghost
  EXPECT_EQ(connections[0].session().roster().size(), 2u);
  EXPECT_EQ(connections[1].session().roster().size(), 3u);
}

// A user who leaves and comes back is a join again, and the entry it had is
// freed while nobody has seen it.
TEST(HubRoster, UserWhoLeavesAndComesBack) {
  auto roster = std::make_shared<HubRoster>();
  Connection a(roster);
  EXPECT_TRUE(a.feed(myInfo("bob") + "$Quit bob|"));
  EXPECT_EQ(roster->size(), 0u);
  EXPECT_EQ(roster->textBytes(), 0u);
  EXPECT_TRUE(a.feed(myInfo("bob") + myInfo("bob")));
  EXPECT_THAT(a.events(), ElementsAre(joined("bob"), quit("bob"), joined("bob"), updated("bob")));
  EXPECT_EQ(roster->size(), 1u);
}

// The entries stay while one connection still has seen them, and go with the
// last; a connection that ends lets go of its entries at once.
TEST(HubRoster, EntriesLiveWhileAConnectionHasSeenThem) {
  auto roster = std::make_shared<HubRoster>();
  auto a = std::make_unique<Connection>(roster);
  Connection b(roster);
  EXPECT_TRUE(a->feed(myInfo("bob") + myInfo("alice")));
  EXPECT_TRUE(b.feed(myInfo("bob")));
  a.reset();
  EXPECT_EQ(roster->size(), 1u);
  EXPECT_EQ(b.session().roster().count("bob"), 1u);
  EXPECT_EQ(roster->viewers(roster->find("bob")), 1u);
  EXPECT_EQ(roster->find("alice"), HubRoster::kNoSlot);
  b.session().releaseRoster();
  EXPECT_EQ(roster->size(), 0u);
  EXPECT_EQ(roster->textBytes(), 0u);
  EXPECT_EQ(roster.use_count(), 1);
}

// A new description is an update; the roster keeps the latest information
// only, and its bytes follow.
TEST(HubRoster, DescriptionChangeReplacesTheInformation) {
  auto roster = std::make_shared<HubRoster>();
  Connection a(roster);
  Connection b(roster);
  EXPECT_TRUE(a.feed(myInfo("bob", "old")));
  EXPECT_TRUE(b.feed(myInfo("bob", "a much longer one")));
  EXPECT_TRUE(a.feed(myInfo("bob", "new")));
  EXPECT_THAT(a.events(), ElementsAre(joined("bob"), updated("bob")));
  EXPECT_THAT(b.events(), ElementsAre(joined("bob")));
  EXPECT_EQ(a.session().roster().info("bob"), "$ALL bob new$ $c\x01$e$1$");
  EXPECT_EQ(b.session().roster().info("bob"), "$ALL bob new$ $c\x01$e$1$");
  EXPECT_EQ(roster->textBytes(), std::string("bob$ALL bob new$ $c\x01$e$1$").size());
}

// Every connection's event names the user with the roster's one copy of the
// nick, and a quit of a known user does too.
TEST(HubRoster, EventsShareTheRostersNick) {
  auto roster = std::make_shared<HubRoster>();
  Connection a(roster);
  Connection b(roster);
  const std::string nick(40, 'n');  // beyond any string's inline bytes
  EXPECT_TRUE(a.feed(myInfo(nick)));
  EXPECT_TRUE(b.feed(myInfo(nick) + "$Quit " + nick + "|"));
  const SharedText& kept = roster->nick(roster->find(nick));
  ASSERT_EQ(a.session().events().size(), 1u);
  ASSERT_EQ(b.session().events().size(), 2u);
  EXPECT_EQ(a.session().events()[0].first.view().data(), kept.view().data());
  EXPECT_EQ(b.session().events()[0].first.view().data(), kept.view().data());
  EXPECT_EQ(b.session().events()[1].first.view().data(), kept.view().data());
  EXPECT_EQ(kept.shares(), 4u);  // the roster's and three events'
}

// Past either bound the announcing connection fails with the notice, and so
// does every other connection on that roster, at its next bytes or when
// asked; a connection on another address's roster goes on.
TEST(HubRoster, BoundPassedFailsEveryConnectionThere) {
  struct Case {
    const char* what;
    HubRosterLimits limits;
    std::string flood;  // sent to the first connection
    std::string notice;
  };
  const std::string big(600, 'x');
  const Case cases[] = {
      {"users",
       {3, 1 << 20, {}},
       myInfo("a") + myInfo("b") + myInfo("c") + myInfo("d") + myInfo("e"),
       "The hub announced more users than this service keeps (3); disconnected."},
      // One user's information counts whole, its description included.
      {"bytes",
       {100, 1000, {}},
       myInfo("a", big) + myInfo("b", big),
       "The hub announced more user information than this service keeps (1000 bytes); "
       "disconnected."},
  };
  for (const Case& c : cases) {
    HubRosters rosters(c.limits);
    Connection first(rosters.forAddress(0x0100007f, 411));
    Connection second(rosters.forAddress(0x0100007f, 411));
    Connection third(rosters.forAddress(0x0100007f, 411));
    Connection elsewhere(rosters.forAddress(0x0200007f, 411));
    EXPECT_EQ(rosters.size(), 2u) << c.what;
    EXPECT_TRUE(second.feed(myInfo("a"))) << c.what;
    second.events();
    EXPECT_FALSE(first.feed(c.flood + "<x> after|")) << c.what;
    const std::vector<std::string> events = first.events();
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back(), "4||" + c.notice) << c.what;
    EXPECT_FALSE(second.feed("<x> hi|")) << c.what;
    EXPECT_THAT(second.events(), ElementsAre("4||" + c.notice)) << c.what;
    EXPECT_TRUE(third.session().failIfRosterOverfull()) << c.what;
    EXPECT_THAT(third.events(), ElementsAre("4||" + c.notice)) << c.what;
    EXPECT_TRUE(elsewhere.feed(c.flood.substr(0, c.flood.find('|') + 1))) << c.what;
    EXPECT_FALSE(elsewhere.session().failIfRosterOverfull()) << c.what;
    EXPECT_THAT(elsewhere.events(), ElementsAre(joined("a"))) << c.what;
    // The next connection there gets a roster of its own.
    Connection later(rosters.forAddress(0x0100007f, 411));
    EXPECT_TRUE(later.feed(myInfo("a"))) << c.what;
  }
}

// What a hostile hub sends is held to the roster's bound: a million distinct
// users end at the bound, endless new descriptions of one nick keep one
// entry, and quits of nicks never announced keep none.
TEST(HubRoster, HostileHubsStayWithinTheBound) {
  {
    HubRosterLimits limits;
    auto roster = std::make_shared<HubRoster>(limits);
    Connection a(roster);
    std::size_t sent = 0;
    bool sound = true;
    while (sound && sent < 1000000) {
      std::string chunk;
      for (int i = 0; i < 1000; ++i) chunk += myInfo("u" + std::to_string(sent++));
      sound = a.feed(chunk);
      a.session().events().clear();
    }
    EXPECT_FALSE(sound);
    EXPECT_LE(sent, limits.maxUsers + 1000);
    EXPECT_EQ(roster->size(), limits.maxUsers);
  }
  {
    auto roster = std::make_shared<HubRoster>();
    Connection a(roster);
    for (int i = 0; i < 10000; ++i) {
      EXPECT_TRUE(a.feed(myInfo("bob", std::to_string(i) + std::string(100, 'd'))));
      a.session().events().clear();
    }
    EXPECT_EQ(roster->size(), 1u);
    EXPECT_LT(roster->textBytes(), 200u);
  }
  {
    auto roster = std::make_shared<HubRoster>();
    Connection a(roster);
    for (int i = 0; i < 10000; ++i) EXPECT_TRUE(a.feed("$Quit ghost" + std::to_string(i) + "|"));
    EXPECT_EQ(roster->size(), 0u);
    EXPECT_EQ(roster->slotCount(), 0u);
  }
}

}  // namespace
