// The service's memory of visitors a hub ended: by address and by nick in
// any letter case, for the time named and no longer, the later end of a
// visitor in force, and the table's bound giving up the soonest end first.
#include <gtest/gtest.h>

#include <string>

#include "gateway/users/VisitorRefusals.h"

using namespace tolvane;

namespace {

VisitorEnd kick(std::uint64_t seconds, std::string reason = "spam") {
  return VisitorEnd{VisitorEnd::Kind::Kick, seconds, std::move(reason)};
}

TEST(VisitorRefusalsTest, RefusesTheAddressAndTheNickForTheTimeNamed) {
  VisitorRefusals refusals;
  refusals.refuse("203.0.113.1", "Alice", kick(60), 1000);
  struct Case {
    const char* what;
    const char* address;
    const char* nick;
    std::uint64_t now;
    bool refused;
  };
  const Case cases[] = {
      {"the same visitor", "203.0.113.1", "Alice", 1000, true},
      {"its address, another nick", "203.0.113.1", "bob", 1000, true},
      {"its nick in other letters, another address", "198.51.100.1", "aLICE", 1000, true},
      {"someone else", "198.51.100.1", "bob", 1000, false},
      {"a nick that differs beyond ASCII case", "198.51.100.1", "Alicé", 1000, false},
      {"the last moment", "203.0.113.1", "Alice", 60999, true},
      {"the time is up", "203.0.113.1", "Alice", 61000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusals.find(c.address, c.nick, c.now) != nullptr, c.refused) << c.what;
  }
  // Past its time the refusal is gone for good.
  EXPECT_EQ(refusals.size(), 0U);
}

TEST(VisitorRefusalsTest, TheNoticeCountsWhatIsLeftAndAZeroEndRefusesNothing) {
  VisitorRefusals refusals;
  refusals.refuse("203.0.113.1", "alice", kick(1200), 0);
  const VisitorRefusals::Refusal* refusal = refusals.find("203.0.113.1", "x", 5 * 60 * 1000);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(VisitorRefusals::notice(*refusal, 5 * 60 * 1000),
            "You were kicked from the hub: spam. You may join again in 15 minutes.");
  refusals.refuse("203.0.113.2", "bob", kick(0), 0);
  EXPECT_EQ(refusals.find("203.0.113.2", "bob", 0), nullptr);
  // Without an address (a proxy's own), the nick alone is refused.
  refusals.refuse("", "carol", kick(60), 0);
  EXPECT_NE(refusals.find("", "Carol", 0), nullptr);
  EXPECT_EQ(refusals.find("", "dave", 0), nullptr);
}

TEST(VisitorRefusalsTest, ALaterEndOfTheSameVisitorReplacesTheEarlier) {
  VisitorRefusals refusals;
  refusals.refuse("203.0.113.1", "alice", kick(3600, "first"), 0);
  refusals.refuse("203.0.113.1", "alice", kick(60, "second"), 0);
  const VisitorRefusals::Refusal* refusal = refusals.find("203.0.113.1", "alice", 0);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->reason, "second");
  EXPECT_EQ(refusals.find("203.0.113.1", "alice", 60000), nullptr);
}

TEST(VisitorRefusalsTest, AFullTableGivesUpTheSoonestEnd) {
  VisitorRefusals refusals;
  // Nicks only: one entry each, ending one second apart, the first soonest.
  for (std::size_t i = 0; i < VisitorRefusals::kMaxRefusals; ++i) {
    refusals.refuse("", "nick" + std::to_string(i), kick(100 + i), 0);
  }
  refusals.refuse("", "newcomer", kick(50000), 0);
  EXPECT_EQ(refusals.size(), VisitorRefusals::kMaxRefusals);
  EXPECT_EQ(refusals.find("", "nick0", 0), nullptr);
  EXPECT_NE(refusals.find("", "nick1", 0), nullptr);
  EXPECT_NE(refusals.find("", "newcomer", 0), nullptr);
}

}  // namespace
