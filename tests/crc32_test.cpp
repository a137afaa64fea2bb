// The CRC-32 of gzip: the check value every implementation agrees on, a
// known gzip trailer's CRC, and the same answer however the bytes are cut.
#include "text/Crc32.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvane;

namespace {

TEST(Crc32, GivesTheKnownValuesAndTheSameAnswerInPieces) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(crc32("a"), 0xE8B7BE43u);
  EXPECT_EQ(crc32(std::string(1, '\0')), 0xD202EF8Du);
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 % 256);
  const std::uint32_t whole = crc32(bytes);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{500}, bytes.size()})
    EXPECT_EQ(
        crc32(std::string_view(bytes).substr(cut), crc32(std::string_view(bytes).substr(0, cut))),
        whole)
        << cut;
}

}  // namespace
