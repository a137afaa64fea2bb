// isValidUtf8 at the edges of the well-formed ranges, and against every code
// point encoded by the textbook rule.
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace tolvane;

using namespace std::string_literals;

namespace {

// The textbook encoding of a code point, surrogates included (they are not
// valid, and the check must say so).
std::string encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(Utf8Test, EdgesOfTheWellFormedRanges) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII with a zero\0byte"s, true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xc3", false},              // cut short
      {"\xe2\x82", false},          // cut short
      {"\x80", false},              // a lone continuation byte
      {"\xc0\xaf", false},          // overlong "/"
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x9f\xbf", false},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", false},  // overlong four-byte form
      {"\xed\xa0\x80", false},      // U+D800, a surrogate
      {"\xed\x9f\xbf", true},       // U+D7FF, the last before them
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", false},  // lead byte beyond the range
      {"\xff", false},
      {"\xc3\x28", false},  // second byte not a continuation
      {"\xe2\x28\xa1", false},
      {"\xe2\x82\x28", false},  // third byte not a continuation
      {"a\xe9z", false},        // windows-1252 "é" as it is
  };
  for (const auto& c : cases)
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8Test, EveryCodePointButTheSurrogatesIsValid) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    ASSERT_EQ(isValidUtf8(encode(c)), !surrogate) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
