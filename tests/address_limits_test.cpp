// The per-address counts: open connections up to the limit and given back,
// joins within a sliding minute, and limits of 0 that count nothing.
#include <gtest/gtest.h>

#include "gateway/http/AddressLimits.h"

using namespace tolvane;

namespace {

TEST(AddressLimits, OpenConnectionsUpToTheLimitPerAddress) {
  AddressLimits limits(2, 0);
  EXPECT_TRUE(limits.limitsConnections());
  EXPECT_TRUE(limits.openConnection("a"));
  EXPECT_TRUE(limits.openConnection("a"));
  EXPECT_FALSE(limits.openConnection("a"));
  EXPECT_EQ(limits.openConnections("a"), 2u);  // the refused one was not counted
  EXPECT_TRUE(limits.openConnection("b"));
  limits.closeConnection("a");
  EXPECT_TRUE(limits.openConnection("a"));
  EXPECT_FALSE(limits.openConnection("a"));
  limits.closeConnection("a");
  limits.closeConnection("a");
  EXPECT_EQ(limits.openConnections("a"), 0u);
  limits.closeConnection("a");  // nothing to give back: no harm
  EXPECT_EQ(limits.openConnections("a"), 0u);
  EXPECT_EQ(limits.openConnections("b"), 1u);
}

TEST(AddressLimits, JoinsWithinASlidingMinute) {
  AddressLimits limits(0, 3);
  EXPECT_TRUE(limits.limitsJoins());
  EXPECT_TRUE(limits.takeJoin("a", 1000));
  EXPECT_TRUE(limits.takeJoin("a", 2000));
  EXPECT_TRUE(limits.takeJoin("b", 2000));
  EXPECT_TRUE(limits.takeJoin("a", 30000));
  EXPECT_FALSE(limits.takeJoin("a", 30001));
  EXPECT_FALSE(limits.takeJoin("a", 60999));  // the first still counts
  EXPECT_TRUE(limits.takeJoin("a", 61000));   // a minute after the first
  EXPECT_FALSE(limits.takeJoin("a", 61500));  // refused ones did not count, the rest do
  EXPECT_TRUE(limits.takeJoin("a", 62000));
  EXPECT_TRUE(limits.takeJoin("b", 62000));
  EXPECT_TRUE(limits.takeJoin("b", 62000));
  EXPECT_TRUE(limits.takeJoin("b", 62000));  // its join at 2000 has left the window
  EXPECT_FALSE(limits.takeJoin("b", 62000));
  // Long after, every address starts afresh.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limits.takeJoin("a", 500000));
}

TEST(AddressLimits, ZeroLimitsCountNothing) {
  AddressLimits limits(0, 0);
  EXPECT_FALSE(limits.limitsConnections());
  EXPECT_FALSE(limits.limitsJoins());
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(limits.openConnection("a"));
    EXPECT_TRUE(limits.takeJoin("a", 0));
  }
  EXPECT_EQ(limits.openConnections("a"), 0u);
}

}  // namespace
