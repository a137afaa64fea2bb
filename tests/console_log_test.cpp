// The console log's helpers: the time prefix that opens every log line, and
// the making safe of texts from outside before they are printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <ostream>
#include <string>

#include "log/ConsoleLog.h"
#include "tests/support/PosixProbes.h"

using namespace tolvane;

namespace {

using namespace std::string_literals;

TEST(TimePrefix, IsBracketedHourAndMinute) {
  const std::string prefix = timePrefix();
  ASSERT_EQ(prefix.size(), 7u);
  EXPECT_THAT(prefix, testing::MatchesRegex(R"(\[([01][0-9]|2[0-3]):[0-5][0-9]\])"));
}

// The prefix that UTC now plus the offset gives, worked out without the
// local-time conversion under test.
std::string expectedPrefix(int offsetMinutes) {
  const std::time_t now = std::time(nullptr);
  std::tm utc;
  ::gmtime_r(&now, &utc);
  const int minutes = ((utc.tm_hour * 60 + utc.tm_min + offsetMinutes) % 1440 + 1440) % 1440;
  char text[16];
  std::snprintf(text, sizeof text, "[%02d:%02d]", minutes / 60, minutes % 60);
  return text;
}

// The prefix follows the machine's time zone, half-hour offsets included.
// The clock may pass a minute between the two readings, so the prefix must
// match one of the two expectations around it.
TEST(TimePrefix, FollowsTheLocalTimeZone) {
  const struct {
    const char* zone;
    int offsetMinutes;
  } zones[] = {{"UTC0", 0}, {"XST-5:30", 330}, {"YST9:45", -585}};
  for (const auto& zone : zones) {
    const posixprobe::ScopedTimeZone setZone(zone.zone);
    const std::string before = expectedPrefix(zone.offsetMinutes);
    const std::string prefix = timePrefix();
    const std::string after = expectedPrefix(zone.offsetMinutes);
    EXPECT_THAT(prefix, testing::AnyOf(before, after)) << zone.zone;
  }
}

struct SafeCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SafeCase& c, std::ostream* out) { *out << c.name; }

class ConsoleSafe : public testing::TestWithParam<SafeCase> {};

TEST_P(ConsoleSafe, EscapesControlBytesOnly) {
  EXPECT_EQ(consoleSafe(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleSafe,
    testing::Values(SafeCase{"Plain", "Bob says hi", "Bob says hi"}, SafeCase{"Empty", "", ""},
                    SafeCase{"LineEnds", "a\r\nb", R"(a\x0d\x0ab)"},
                    SafeCase{"Nul", "a\0b"s, R"(a\x00b)"},
                    SafeCase{"Escape", "\x1b[2J", R"(\x1b[2J)"},
                    SafeCase{"Unit", "\x1f", R"(\x1f)"}, SafeCase{"Delete", "\x7f", R"(\x7f)"},
                    SafeCase{"BlankAndTilde", " ~", " ~"},
                    SafeCase{"BackslashUnchanged", R"(a\x0ab\)", R"(a\x0ab\)"},
                    SafeCase{"HighBytesUnchanged", "\xa0\xc3\xa9\xff", "\xa0\xc3\xa9\xff"},
                    // C1 controls: as UTF-8 (U+0080 to U+009F) and as stray bytes.
                    SafeCase{"C1Csi",
                             "a\xc2\x9b"
                             "2J",
                             R"(a\xc2\x9b2J)"},
                    SafeCase{"C1Edges", "\xc2\x80\xc2\x9f\xc2\xa0",
                             R"(\xc2\x80\xc2\x9f)"
                             "\xc2\xa0"},
                    SafeCase{"StrayC1Bytes",
                             "\x9b"
                             "2J\x80\x9f\xa0",
                             R"(\x9b2J\x80\x9f)"
                             "\xa0"},
                    SafeCase{"LoneLeadThenC1", "\xc2\xc2\x9b",
                             "\xc2"
                             R"(\xc2\x9b)"},
                    SafeCase{"TruncatedBeforeC1", "\xe2\x82\x9b\xe2\x82",
                             "\xe2\x82\x9b\xe2"
                             R"(\x82)"},
                    SafeCase{"OverlongC1", "\xc1\x9b",
                             "\xc1"
                             R"(\x9b)"},
                    SafeCase{"SurrogateHalf", "\xed\xa0\x80",
                             "\xed\xa0"
                             R"(\x80)"},
                    // Well-formed UTF-8 stays, continuation bytes 0x80 to 0x9F included.
                    SafeCase{"Hungarian", "t\xc5\x91r", "t\xc5\x91r"},
                    SafeCase{"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\x9f\xd1\x80\xd0\xb8"},
                    SafeCase{"ThreeAndFourBytes", "\xe2\x82\xac\xf0\x9f\x98\x80",
                             "\xe2\x82\xac\xf0\x9f\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
