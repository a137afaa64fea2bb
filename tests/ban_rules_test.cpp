// The ban file's lines: each form of rule, comments, every kind of bad line
// reported by its number while the others apply, overlapping ranges, ends
// in time, nick patterns in any letter case, and a file of 100 000 rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/users/BanRules.h"

using namespace tolvane;

namespace {

constexpr std::uint64_t kNow = 1800000000;  // 2027-01-15 08:00 UTC

std::string refusedBy(const BanRules& rules, std::string_view address, std::string_view nick) {
  const BanRule* rule = rules.refusal(address, nick, kNow);
  return rule == nullptr ? "-" : std::to_string(rule->line) + ":" + rule->reason;
}

TEST(BanRules, EachFormOfRuleAndWhomItRefuses) {
  std::vector<BadBanLine> bad;
  const BanRules rules = BanRules::parse(
      "# comments and blank lines name nobody\n"
      "\n"
      "address 192.0.2.7 one address\n"                  // 3
      "address 198.51.100.0/24 a range   # a comment\n"  // 4
      "address 198.51.100.128/25 inside it\n"            // 5
      "nick Troll\n"                                     // 6
      "nick spam*bot  ads\n"                             // 7
      "nick x?z#room until 2030-01-01 x\n"               // 8: "#" inside a word is the word's
      "nick gone until 2020-06-01T12:00 old\n"           // 9: ended
      "address 203.0.113.0/24 until 2020-01-01\n"        // 10: ended
      "address 203.0.113.0/24 until 2099-01-01T00:00:00Z later\n"  // 11: the same range again
      "address 0.0.0.0/0 until 2020-01-01 everybody once\r\n",     // 12
      bad);
  EXPECT_TRUE(bad.empty());
  const struct {
    const char* address;
    const char* nick;
    const char* refusedBy;
  } cases[] = {
      {"192.0.2.7", "ann", "3:one address"},
      {"192.0.2.8", "ann", "-"},
      {"198.51.100.1", "ann", "4:a range"},
      // The narrower range wins.
      {"198.51.100.200", "ann", "5:inside it"},
      {"198.51.101.1", "ann", "-"},
      // Nicks in any letter case; an address rule before a nick rule.
      {"10.0.0.1", "tROLL", "6:"},
      {"192.0.2.7", "troll", "3:one address"},
      {"10.0.0.1", "trolls", "-"},
      {"10.0.0.1", "SpamBot", "7:ads"},
      {"10.0.0.1", "spam-2-bot", "7:ads"},
      {"10.0.0.1", "spambott", "-"},
      {"10.0.0.1", "XyZ#room", "8:x"},
      {"10.0.0.1", "xz#room", "-"},
      // An ended rule refuses nobody.
      {"10.0.0.1", "gone", "-"},
      {"203.0.113.9", "ann", "11:later"},
      // No IPv4 address: only nick rules can match.
      {"::1", "troll", "6:"},
      {"", "ann", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.nick);
    EXPECT_EQ(refusedBy(rules, c.address, c.nick), c.refusedBy);
  }
}

TEST(BanRules, BadLinesAreReportedByNumberAndTheRestApply) {
  std::vector<BadBanLine> bad;
  const BanRules rules = BanRules::parse(
      "ban 192.0.2.1\n"                          // 1
      "address\n"                                // 2
      "address 192.0.2.1/33\n"                   // 3
      "address 192.0.2.1/08\n"                   // 4
      "address 192.0.2\n"                        // 5
      "address 192.0.2.01\n"                     // 6
      "nick\n"                                   // 7
      "nick a|b\n"                               // 8
      "nick ok until tomorrow\n"                 // 9
      "nick ok until 2027-02-30\n"               // 10
      "nick ok until 2027-01-01T24:00\n"         // 11
      "address 192.0.2.1/32 until 2099-01-01\n"  // 12: good
      "nick ok",                                 // 13: good, no line end
      bad);
  std::vector<std::size_t> lines;
  for (const BadBanLine& line : bad) {
    lines.push_back(line.line);
    EXPECT_FALSE(line.why.empty());
  }
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(rules.size(), 2u);
  EXPECT_EQ(refusedBy(rules, "192.0.2.1", "x"), "12:");
  EXPECT_EQ(refusedBy(rules, "10.0.0.1", "OK"), "13:");
}

TEST(BanRules, TimesAreReadAsUtc) {
  const struct {
    const char* text;
    std::uint64_t unix;
  } cases[] = {
      {"1970-01-01", 0},  // no time after the epoch's start: read as none
      {"1970-01-02", 86400},
      {"2000-02-29", 951782400},
      {"2027-01-15T08:00", kNow},
      {"2027-01-15T08:00:01Z", kNow + 1},
      {"2027-01-15T08:00Z", kNow},
      {"2001-02-29", 0},
      {"2027-1-15", 0},
      {"2027-01-15 08:00", 0},
      {"2027-01-15T08:60", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseBanTime(c.text), c.unix);
  }
}

TEST(BanRules, TheNoticeSaysUntilWhenAndWhy) {
  BanRule rule;
  EXPECT_EQ(banNotice(rule),
            "This service does not let you in. Only this service's operator can change that.");
  rule.untilUnix = kNow + 59;
  rule.reason = "flooding";
  EXPECT_EQ(banNotice(rule),
            "This service does not let you in until 2027-01-15 08:00 UTC: flooding. Only this "
            "service's operator can change that.");
}

TEST(BanRules, PatternsMatchWholeNicks) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"*", "", true},         {"*", "abc", true},       {"a*", "abc", true},
      {"*c", "abc", true},     {"a*c", "ac", true},      {"a?c", "abc", true},
      {"a?c", "ac", false},    {"a*b*c", "axbyc", true}, {"a*b*c", "axbyd", false},
      {"ab", "abc", false},    {"abc", "ab", false},     {"**a**", "xxaxx", true},
      {"*aab", "aaaab", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.text);
    EXPECT_EQ(matchesPattern(c.pattern, c.text), c.matches);
  }
}

// 100 000 rules of every kind: all kept, each found, and a visitor named by
// none is told so without a walk over them (only the patterns are tried).
TEST(BanRules, AHundredThousandRules) {
  std::string text;
  for (int i = 0; i < 50000; ++i) {
    text += "address 10." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
            ".0/24 r" + std::to_string(i) + "\n";
    text += "nick user" + std::to_string(i) + " n" + std::to_string(i) + "\n";
  }
  text += "nick *evil* pattern\n";
  std::vector<BadBanLine> bad;
  const BanRules rules = BanRules::parse(text, bad);
  EXPECT_TRUE(bad.empty());
  EXPECT_EQ(rules.size(), 100001u);
  EXPECT_EQ(refusedBy(rules, "10.3.7.99", "x"),
            std::to_string(2 * (3 * 256 + 7) + 1) + ":r" + std::to_string(3 * 256 + 7));
  EXPECT_EQ(refusedBy(rules, "192.0.2.1", "USER49999"), "100000:n49999");
  EXPECT_EQ(refusedBy(rules, "192.0.2.1", "very-evil-one"), "100001:pattern");
  EXPECT_EQ(refusedBy(rules, "192.0.2.1", "user50000"), "-");
}

}  // namespace
