// The log's name of a CID: one name per CID under one key, another under
// another key (so nobody without the key can compute it), its form, and the
// empty CID shown as empty.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gateway/users/CidTag.h"

using namespace tolvane;

namespace {

TEST(CidTag, NamesOneCidAlikeUnderOneKeyOnly) {
  const CidTag tag(SipKey{1, 2});
  const CidTag other(SipKey{1, 3});
  EXPECT_EQ(tag.of("abc"), tag.of("abc"));
  EXPECT_NE(tag.of("abc"), other.of("abc"));
  EXPECT_NE(tag.of("abc"), tag.of("abd"));
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) names.insert(tag.of("user" + std::to_string(i)));
  EXPECT_EQ(names.size(), 1000u);
}

TEST(CidTag, IsAHashSignAndTwelveHexDigitsAndEmptyForNone) {
  const std::string name = CidTag(SipKey{1, 2}).of("abc");
  ASSERT_EQ(name.size(), 13u);
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 1), std::string::npos) << name;
  EXPECT_EQ(CidTag(SipKey{1, 2}).of(""), "");
  // Two services draw two keys: a CID's name says nothing across runs.
  EXPECT_NE(CidTag().of("abc"), CidTag().of("abc"));
}

}  // namespace
