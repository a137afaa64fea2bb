// SipHash-2-4 against the reference's vectors (key 00..0f, messages 00..n-1),
// at lengths that end on, before and after a whole 8-byte word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/SipHash.h"

using namespace tolvane;

namespace {

TEST(SipHash, MatchesTheReferenceVectors) {
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},  {9, 0x9e0082df0ba9e4b0ULL},  {15, 0xa129ca6149be45e5ULL},
      {16, 0x3f2acc7f57c29bdbULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& each : cases) {
    std::string message;
    for (std::size_t i = 0; i < each.length; ++i) message += static_cast<char>(i);
    EXPECT_EQ(sipHash24(key, message), each.hash) << each.length;
  }
}

}  // namespace
