// The roster of a hub client whose hub is unreachable: the roster members are
// called directly and their events read back with popEvent, which finds no
// connection to pump and so hands out exactly what the roster queued.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hub/HubClient.h"
#include "hub/UserRoster.h"
#include "tests/support/HubEventRecord.h"
#include "tests/support/Loopback.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

const std::string kInvalid = "1|ERROR|Invalid MyInfo";

std::string joined(const std::string& nick) { return "5|" + nick + "|"; }
std::string updated(const std::string& nick) { return "7|" + nick + "|"; }
std::string quit(const std::string& nick) { return "6|" + nick + "|"; }

// A hub client on a port that refuses connections, its "CONN" trace taken.
class OfflineClient {
 public:
  OfflineClient() {
    std::uint16_t port = 0;
    refusingPort_ = loopback::holdUnlistenedPort(&port);
    client_ = std::make_unique<HubClient>("127.0.0.1", port, "me", 0);
    EXPECT_EQ(describe(client_->popEvent()), "1|CONN|127.0.0.1");
  }

  HubClient& operator*() { return *client_; }
  HubClient* operator->() { return client_.get(); }

  // Every event queued since the last call, oldest first.
  std::vector<std::string> events() { return drainDescribed(*client_); }

  void myInfo(std::string_view text) { client_->updateUser(parseMyInfo(*client_, text)); }

 private:
  loopback::Peer refusingPort_;
  std::unique_ptr<HubClient> client_;
};

const char* kBobInfo =
    "$ALL bob likes chat <DC V:1,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$bob@example.org$1234$";

TEST(UserRoster, JoinUpdateQuitAndJoinAgain) {
  OfflineClient client;
  client.myInfo(kBobInfo);
  client.myInfo(kBobInfo);
  client->removeUser("bob");
  EXPECT_EQ(client->roster().count("bob"), 0u);
  client.myInfo(kBobInfo);
  EXPECT_THAT(client.events(),
              ElementsAre(joined("bob"), updated("bob"), quit("bob"), joined("bob")));
  ASSERT_EQ(client->roster().count("bob"), 1u);
  const RosterEntry& bob = client->roster().at("bob");
  EXPECT_EQ(bob.nick, "bob");
  EXPECT_EQ(bob.description, "likes chat <DC V:1,M:A,H:1/0/0,S:3>");
  EXPECT_EQ(bob.share, 1234);
}

TEST(UserRoster, GreetingAfterInformationResetsDescriptionAndShare) {
  OfflineClient client;
  client.myInfo(kBobInfo);
  client->addNick("bob");
  EXPECT_THAT(client.events(), ElementsAre(joined("bob"), updated("bob")));
  const RosterEntry& bob = client->roster().at("bob");
  EXPECT_EQ(bob.nick, "bob");
  EXPECT_EQ(bob.description, "");
  EXPECT_EQ(bob.share, 0);
}

TEST(UserRoster, QuitOfUnknownNickIsQueuedAndChangesNothing) {
  OfflineClient client;
  client->addNick("alice");
  client->removeUser("ghost");
  EXPECT_THAT(client.events(), ElementsAre(joined("alice"), quit("ghost")));
  EXPECT_EQ(client->roster().size(), 1u);
  EXPECT_EQ(client->roster().count("alice"), 1u);
}

TEST(UserRoster, NicksDifferingInCaseAreTwoUsers) {
  OfflineClient client;
  client->addNick("Bob");
  client->addNick("bob");
  client->removeUser("BOB");
  EXPECT_THAT(client.events(), ElementsAre(joined("Bob"), joined("bob"), quit("BOB")));
  EXPECT_EQ(client->roster().size(), 2u);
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
    OfflineClient client;
    client->addNickList(c.list);
    EXPECT_EQ(client.events(), c.events) << c.list;
  }
}

TEST(UserRoster, NickListMentioningKnownUserUpdatesIt) {
  OfflineClient client;
  client->addNick("bob");
  client->addNickList("alice$$bob$$");
  EXPECT_THAT(client.events(), ElementsAre(joined("bob"), joined("alice"), updated("bob")));
}

// Malformed information still enters the roster, under the empty nick.
TEST(UserRoster, MalformedInformationJoinsThenUpdatesEmptyNick) {
  OfflineClient client;
  client.myInfo("$ALL bob d$ $c$e$1");    // six fields
  client.myInfo("$ALL bob d$ $c$e$1$$");  // eight fields
  EXPECT_THAT(client.events(), ElementsAre(kInvalid, joined(""), kInvalid, updated("")));
  EXPECT_EQ(client->roster().count(""), 1u);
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
    OfflineClient client;
    const RosterEntry entry = parseMyInfo(*client, c.text);
    EXPECT_EQ(entry.nick, c.nick) << c.what;
    EXPECT_EQ(entry.description, c.description) << c.what;
    EXPECT_EQ(entry.share, c.share) << c.what;
    const std::vector<std::string> expected =
        c.invalid ? std::vector<std::string>{kInvalid} : std::vector<std::string>{};
    EXPECT_EQ(client.events(), expected) << c.what;
  }
}

}  // namespace
