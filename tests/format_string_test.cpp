// formatString: complete output at and around every capacity boundary, the
// absent format and zero bytes in the output.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "text/FormatString.h"

using namespace tolvane;

namespace {

// Lengths around the first capacity (256), around later doublings and far
// beyond, where several doublings are needed at once.
class FormatStringLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FormatStringLength, OutputIsCompleteWhateverItsLength) {
  const std::string message(GetParam(), 'm');
  EXPECT_EQ(formatString("%s", message.c_str()), message);
}

INSTANTIATE_TEST_SUITE_P(AroundCapacities, FormatStringLength,
                         ::testing::Values(0, 1, 255, 256, 257, 511, 512, 513, 1024, 1025, 5000,
                                           100000));

TEST(FormatString, LongChatLineKeepsEveryArgumentInOrder) {
  // The second attempt must start again from the first argument.
  std::string message;
  for (int i = 0; i < 700; ++i) {
    message += std::to_string(i % 10);
  }
  const std::string expected = "<nick> " + message + "|42";
  EXPECT_EQ(formatString("<%s> %s|%d", "nick", message.c_str(), 42), expected);
}

TEST(FormatString, MixedConversions) {
  EXPECT_EQ(
      formatString("$MyINFO $ALL %s %s$ $%c%c$$%lld$|", "nick", "desc", 'A', '1', 12345678901LL),
      "$MyINFO $ALL nick desc$ $A1$$12345678901$|");
  EXPECT_EQ(formatString("100%%"), "100%");
}

// A format that is not a literal is what these cases are about; clang warns of
// it (-Wformat-security), so the warning is off for them alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"

TEST(FormatString, EmptyFormatGivesEmptyText) {
  const char* empty = "";
  EXPECT_EQ(formatString(empty), "");
}

TEST(FormatString, AbsentFormatGivesEmptyText) {
  const char* absent = nullptr;
  EXPECT_EQ(formatString(absent), "");
}

#pragma GCC diagnostic pop

TEST(FormatString, ZeroByteEndsText) {
  EXPECT_EQ(formatString("ab%cde", 0), "ab");
  EXPECT_EQ(formatString("%c", 0), "");
  // Also when the output needed a second attempt.
  const std::string longPart(300, 'x');
  EXPECT_EQ(formatString("%s%c%s", longPart.c_str(), 0, "tail"), longPart);
}

}  // namespace
