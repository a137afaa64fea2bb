// SharedText: one copy of the bytes for every value made from it, freed with
// the last; the empty text holds nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "text/SharedText.h"

using namespace tolvane;

TEST(SharedText, CopiesShareOneBlockAndTheLastFreesIt) {
  SharedText a("hello");
  {
    SharedText b = a;
    SharedText c;
    c = b;
    EXPECT_EQ(a.shares(), 3u);
    EXPECT_EQ(c.view().data(), a.view().data());
    SharedText d = std::move(c);
    EXPECT_TRUE(c.empty());  // NOLINT: a moved-from text is empty
    EXPECT_EQ(a.shares(), 3u);
    const SharedText& same = d;
    d = same;  // assigned to itself: still shared, same count
    EXPECT_EQ(d, "hello");
    EXPECT_EQ(a.shares(), 3u);
  }
  EXPECT_EQ(a.shares(), 1u);
  a = SharedText("other");
  EXPECT_EQ(a, "other");
}

TEST(SharedText, ComparesAsItsBytes) {
  const std::string withZero("a\0b", 3);
  const SharedText text(withZero);
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(text, withZero);
  EXPECT_NE(text, "a");
  EXPECT_EQ(SharedText(""), SharedText());
  EXPECT_EQ(SharedText("").shares(), 0u);
  EXPECT_EQ(std::string(SharedText("xy")) + "z", "xyz");
}
