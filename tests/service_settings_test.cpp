// Loading the six settings from the "tolvane" section: the checks, their
// messages in the fixed key order, and the numeric conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "settings/ServiceSettings.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

// The required keys in the order in which a missing one is reported. missingCases() makes one case
// from each, and when several are gone just the first in this order is named.
const char* const kKeyOrder[] = {"hubaddress", "hubport", "hubshare",
                                 "hubtimeout", "webport", "webtimeout"};

using Entries = std::map<std::string, std::string>;

// The least that loads. Most tests copy this and then add, change or erase one entry, so a failure
// they see comes from that entry alone. FillsAllSixAndPrintsNothing checks these very values, so a
// change here needs one there.
const Entries kComplete = {
    {"hubaddress", "hub.example.org"}, {"hubport", "411"},  {"hubshare", "1000"},
    {"hubtimeout", "60000"},           {"webport", "8080"}, {"webtimeout", "3000"}};

// Writes the header as the first line and then the entries in the sorted order of the map, each
// key once. MissingSection relies on that first line when it swaps the header. Values go in raw,
// so a line break inside one would start a new line of the file. Tests that need a repeated key, a
// second section or a blank after a key write their text by hand.
std::string settingsText(const Entries& entries) {
  std::string text = "[tolvane]\n";
  for (const auto& [key, value] : entries) text += key + "=" + value + "\n";
  return text;
}

// A value none of the fields would get from a file, to see that a failed
// load writes nothing.
ServiceSettings sentinel() {
  // A field set here tells something after a failed load just when operator== compares it too, so
  // a new field has to go into both.
  ServiceSettings settings;
  settings.hubaddress = "untouched";
  settings.hubport = settings.webport = 7;
  // No file can give this pair: a port is the low 16 bits of its number as written, so -7 would
  // come with port 65529, not 7.
  settings.hubportAsWritten = settings.webportAsWritten = -7;
  // The loader refuses time-outs that are not positive, so a negative one can't have come from a
  // successful load either.
  settings.hubtimeout = settings.webtimeout = std::chrono::milliseconds(-7);
  settings.hubshare = -7;
  settings.hubencoding = "untouched";
  settings.webroot = "untouched";
  settings.webconnectionsperaddress = settings.joinsperminute = 7;
  settings.trustedproxies = {7};
  return settings;
}

// Used as EXPECT_TRUE(a == b), not through EXPECT_EQ: the templates of GoogleTest look for an
// operator in the namespace of the compared type and would not find this one, which lives in the
// unnamed namespace of the test.
bool operator==(const ServiceSettings& a, const ServiceSettings& b) {
  return a.hubaddress == b.hubaddress && a.hubport == b.hubport && a.hubshare == b.hubshare &&
         a.hubtimeout == b.hubtimeout && a.webport == b.webport && a.webtimeout == b.webtimeout &&
         a.hubportAsWritten == b.hubportAsWritten && a.webportAsWritten == b.webportAsWritten &&
         a.hubencoding == b.hubencoding && a.webroot == b.webroot &&
         a.webconnectionsperaddress == b.webconnectionsperaddress &&
         a.joinsperminute == b.joinsperminute && a.trustedproxies == b.trustedproxies;
}

// What one load left behind: its return value, the settings, which still equal sentinel() if the
// load wrote nothing, and all it printed to standard output.
struct LoadResult {
  bool loaded;
  ServiceSettings settings;
  std::string console;
};

// A null pointer means that no file is written, so the loader meets a path that does not exist
// inside a folder that does.
LoadResult load(const std::string* fileText) {
  TempDir dir;
  if (fileText != nullptr) dir.writeFile("tolvane.ini", *fileText);
  // The load starts from the sentinel, not from fresh defaults. After a failure any field written
  // too early shows up as a difference, and after a success a field the loader forgot to set still
  // says "untouched" or 7.
  LoadResult result{false, sentinel(), ""};
  // GoogleTest allows one capture of standard output at a time, so nothing may return between this
  // call and GetCapturedStdout; a capture left open would abort the next load.
  testing::internal::CaptureStdout();
  result.loaded = loadSettings(result.settings, dir.pathOf("tolvane.ini"));
  result.console = testing::internal::GetCapturedStdout();
  return result;
}

// Lets a test pass a temporary string or a literal. The address stays valid because the temporary
// lives until the call ends.
LoadResult load(const std::string& fileText) { return load(&fileText); }

// Builds a pattern, not plain text, since the clock at the start of the line changes. MatchesRegex
// has to match the whole output, so a test using this also proves that no second line was printed.
// The key goes in unescaped, which holds as long as keys are plain letters. The line break stands
// in an ordinary literal because a raw one would keep the backslash and the n.
std::string missingEntryLine(const std::string& key) {
  return R"(\[[0-9][0-9]:[0-9][0-9]\] \* Failed to parse the settings \(missing ')" + key +
         R"(' entry\)\.)"
         "\n";
}

// Like missingEntryLine(), a pattern for the whole output. No key is named, because without the
// section none is looked for.
const char kMissingSectionLine[] =
    R"(\[[0-9][0-9]:[0-9][0-9]\] \* Failed to parse the settings \(missing section\)\.)"
    "\n";

TEST(LoadSettings, FillsAllSixAndPrintsNothing) {
  const LoadResult result = load(settingsText(kComplete));
  // Stops here on a failed load: the fields would still hold the sentinel and each check below
  // would fail for the same reason.
  ASSERT_TRUE(result.loaded);
  EXPECT_EQ(result.console, "");
  EXPECT_EQ(result.settings.hubaddress, "hub.example.org");
  EXPECT_EQ(result.settings.hubport, 411);
  EXPECT_EQ(result.settings.hubshare, 1000);
  EXPECT_EQ(result.settings.hubtimeout, std::chrono::milliseconds(60000));
  EXPECT_EQ(result.settings.webport, 8080);
  EXPECT_EQ(result.settings.webtimeout, std::chrono::milliseconds(3000));
}

TEST(LoadSettings, WebrootIsOptional) {
  // The sentinel put "untouched" here, so the empty string shows that a successful load clears an
  // optional setting the file does not have.
  EXPECT_EQ(load(settingsText(kComplete)).settings.webroot, "");
  Entries entries = kComplete;
  entries["webroot"] = "web pages/";
  const LoadResult result = load(settingsText(entries));
  ASSERT_TRUE(result.loaded);
  EXPECT_EQ(result.console, "");
  // The blank inside and the slash at the end stay as written.
  EXPECT_EQ(result.settings.webroot, "web pages/");
}

TEST(LoadSettings, HubEncodingIsOptionalAndMustBeKnown) {
  const struct {
    const char* name;
    // An unset value leaves the line out, while an empty string writes "hubencoding=" with nothing
    // after it. Both load and give an empty name.
    std::optional<std::string> value;  // none: no such line
    bool loaded;
    std::string expected;
  } cases[] = {
      {"absent", std::nullopt, true, ""},
      {"empty", "", true, ""},
      {"windows-1251", "CP1251", true, "CP1251"},
      {"another spelling", "WINDOWS-1252", true, "WINDOWS-1252"},
      {"unknown", "NO-SUCH-ENCODING", false, ""},
      {"letter case as the C library takes it", "cp1251", true, "cp1251"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = kComplete;
    if (c.value) entries["hubencoding"] = *c.value;
    const LoadResult result = load(settingsText(entries));
    EXPECT_EQ(result.loaded, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(result.console, "");
      // The name is kept in the spelling of the file: "cp1251" is accepted and stays in small
      // letters.
      EXPECT_EQ(result.settings.hubencoding, c.expected);
    } else {
      // Reads c.value without a check, so a case that expects a refusal must have a value. The
      // value also becomes part of the pattern, so it must not hold characters that are special in
      // a regular expression.
      EXPECT_THAT(
          result.console,
          testing::MatchesRegex(R"(\[[0-9][0-9]:[0-9][0-9]\] \* Failed to parse the settings )"
                                R"(\(unknown hub encoding ')" +
                                *c.value +
                                R"('\)\.)"
                                "\n"));
      EXPECT_TRUE(result.settings == sentinel());
    }
  }
}

// An encoding that rewrites ASCII would garble every command of the hub
// protocol, so the service refuses to start with it.
TEST(LoadSettings, HubEncodingMustKeepAscii) {
  // UTF-16 and UTF-32 spend several bytes on each ASCII character. UTF-7 is the subtle one: it
  // leaves letters and digits alone but writes a plus sign as "+-", so a check of letters alone
  // would let it through.
  for (const char* name : {"UTF-16", "UTF-32", "UTF-7"}) {
    SCOPED_TRACE(name);
    Entries entries = kComplete;
    entries["hubencoding"] = name;
    const LoadResult result = load(settingsText(entries));
    EXPECT_FALSE(result.loaded);
    // EndsWith takes plain text, so the brackets need no escapes, and the clock at the start of
    // the line is simply not compared.
    EXPECT_THAT(result.console,
                testing::EndsWith(std::string(" * Failed to parse the settings (hub encoding '") +
                                  name + "' does not keep ASCII as it is).\n"));
  }
  // Shift_JIS reads backslash and tilde as its own signs, and is still taken.
  for (const char* name : {"UTF-8", "SHIFT_JIS"}) {
    SCOPED_TRACE(name);
    Entries entries = kComplete;
    entries["hubencoding"] = name;
    EXPECT_TRUE(load(settingsText(entries)).loaded);
  }
}

// The hub's limits on this service's address are off unless set; a negative
// one stops the start, as any negative limit does.
TEST(LoadSettings, HubLoginLimitsAreOffUnlessSet) {
  const struct {
    const char* name;
    Entries extra;
    bool loaded;
    // Compared just when the load succeeds; the refused cases fill them with zeros to reach the
    // failure text.
    std::uint32_t connections, perMinute;
    std::string failure;  // the end of the failure line
  } cases[] = {
      {"absent", {}, true, 0, 0, ""},
      {"set", {{"hubconnections", "5"}, {"hubloginsperminute", "10"}}, true, 5, 10, ""},
      {"empty or zero", {{"hubconnections", ""}, {"hubloginsperminute", "0"}}, true, 0, 0, ""},
      {"negative connections",
       {{"hubconnections", "-1"}},
       false,
       0,
       0,
       "('hubconnections' must not be negative).\n"},
      {"negative rate",
       {{"hubloginsperminute", "-10"}},
       false,
       0,
       0,
       "('hubloginsperminute' must not be negative).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = kComplete;
    // insert() does not replace a key that is already there. The extra entries must therefore be
    // keys that kComplete lacks; one of the six required keys would be dropped without a word.
    // Tests that change a required key assign through entries[key] instead.
    entries.insert(c.extra.begin(), c.extra.end());
    const LoadResult result = load(settingsText(entries));
    EXPECT_EQ(result.loaded, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(result.settings.hubconnections, c.connections);
      EXPECT_EQ(result.settings.hubloginsperminute, c.perMinute);
    } else {
      EXPECT_THAT(result.console,
                  testing::EndsWith(" * Failed to parse the settings " + c.failure));
    }
  }
}

// The per-address limits and the trusted proxies are optional; without them
// nothing is limited and no proxy is trusted.
TEST(LoadSettings, PerAddressLimitsAndTrustedProxiesAreOptional) {
  const struct {
    const char* name;
    Entries extra;
    bool loaded;
    // Absent and empty both give the default for connections, but a written "0" stays 0 and turns
    // the limit off. For joins all three come to 0.
    std::uint32_t connections, joins;
    std::vector<std::uint32_t> proxies;
    std::string failure;  // the end of the failure line
  } cases[] = {
      {"absent: connections limited by default, joins not",
       {},
       true,
       kDefaultConnectionsPerAddress,
       0,
       {},
       ""},
      {"an empty value is an absent one",
       {{"webconnectionsperaddress", ""}, {"joinsperminute", ""}},
       true,
       kDefaultConnectionsPerAddress,
       0,
       {},
       ""},
      {"set",
       {{"webconnectionsperaddress", "16"},
        {"joinsperminute", "10"},
        {"trustedproxies", "127.0.0.1"}},
       true,
       16,
       10,
       {0x7f000001},
       ""},
      {"zero is off, an empty list trusts nobody",
       {{"webconnectionsperaddress", "0"}, {"joinsperminute", "0"}, {"trustedproxies", ""}},
       true,
       0,
       0,
       {},
       ""},
      {"several proxies, blanks around them",
       {{"trustedproxies", "10.0.0.1, 192.0.2.254 ,203.0.113.7"}},
       true,
       kDefaultConnectionsPerAddress,
       0,
       {0x0a000001, 0xc00002fe, 0xcb007107},
       ""},
      {"negative connections",
       {{"webconnectionsperaddress", "-1"}},
       false,
       0,
       0,
       {},
       "('webconnectionsperaddress' must not be negative).\n"},
      {"negative joins",
       {{"joinsperminute", "-5"}},
       false,
       0,
       0,
       {},
       "('joinsperminute' must not be negative).\n"},
      {"a host name",
       {{"trustedproxies", "127.0.0.1,proxy.example.org"}},
       false,
       0,
       0,
       {},
       "(trusted proxy 'proxy.example.org' is no IPv4 address).\n"},
      {"a shortened address",
       {{"trustedproxies", "127.1"}},
       false,
       0,
       0,
       {},
       "(trusted proxy '127.1' is no IPv4 address).\n"},
      {"an empty entry",
       {{"trustedproxies", "127.0.0.1,"}},
       false,
       0,
       0,
       {},
       "(trusted proxy '' is no IPv4 address).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = kComplete;
    entries.insert(c.extra.begin(), c.extra.end());
    const LoadResult result = load(settingsText(entries));
    EXPECT_EQ(result.loaded, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(result.console, "");
      EXPECT_EQ(result.settings.webconnectionsperaddress, c.connections);
      EXPECT_EQ(result.settings.joinsperminute, c.joins);
      EXPECT_EQ(result.settings.trustedproxies, c.proxies);
    } else {
      EXPECT_THAT(result.console,
                  testing::EndsWith(" * Failed to parse the settings " + c.failure));
      EXPECT_TRUE(result.settings == sentinel());
    }
  }
}

// This switch is stricter than the numeric settings. There a text without digits reads as 0,
// whereas here "yes" and even "2" stop the load, and just "1" turns it on.
TEST(LoadSettings, HubMyIpIsOffUnlessSetToOne) {
  const struct {
    const char* value;  // null: absent
    bool loaded;
    bool on;
  } cases[] = {
      {nullptr, true, false}, {"", true, false},   {"0", true, false},
      {"1", true, true},      {"2", false, false}, {"yes", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "absent" : c.value);
    Entries entries = kComplete;
    // The null check comes first because a std::string can't be made from a null pointer.
    if (c.value != nullptr) entries.insert({"hubmyip", c.value});
    const LoadResult result = load(settingsText(entries));
    EXPECT_EQ(result.loaded, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(result.settings.hubmyip, c.on);
    } else {
      EXPECT_THAT(
          result.console,
          testing::EndsWith(" * Failed to parse the settings ('hubmyip' must be 0 or 1).\n"));
    }
  }
}

// The chat rate: PtokaX's default when absent or empty, 0 lines for none,
// a negative one refused as the other limits are.
TEST(LoadSettings, TheChatRateIsOptional) {
  const struct {
    const char* name;
    Entries extra;
    bool loaded;
    // The "absent" case compares with the named defaults, while "empty" and "off" spell out 5 and
    // 10. A changed default therefore fails here until those numbers are changed as well. "off"
    // also shows that the two keys are independent: 0 lines, still 10 seconds.
    std::uint32_t lines, seconds;
  } cases[] = {
      {"absent", {}, true, kDefaultChatLines, kDefaultChatSeconds},
      {"empty", {{"chatlines", ""}, {"chatseconds", ""}}, true, 5, 10},
      {"set", {{"chatlines", "3"}, {"chatseconds", "4"}}, true, 3, 4},
      {"off", {{"chatlines", "0"}}, true, 0, 10},
      {"negative lines", {{"chatlines", "-1"}}, false, 0, 0},
      {"negative seconds", {{"chatseconds", "-2"}}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = kComplete;
    entries.insert(c.extra.begin(), c.extra.end());
    const LoadResult result = load(settingsText(entries));
    EXPECT_EQ(result.loaded, c.loaded);
    if (c.loaded) {
      EXPECT_EQ(result.settings.chatlines, c.lines);
      EXPECT_EQ(result.settings.chatseconds, c.seconds);
    } else {
      // Checks the end of the message but not which key it names, so one check serves both
      // negative cases.
      EXPECT_THAT(result.console, testing::HasSubstr("' must not be negative).\n"));
    }
  }
}

// A missing key is reported before an unknown encoding is looked at.
TEST(LoadSettings, MissingKeyComesBeforeUnknownEncoding) {
  Entries entries = kComplete;
  entries.erase("webport");
  // The file now has two faults. The pattern below covers the whole output, so a second line about
  // the encoding would fail the test.
  entries["hubencoding"] = "NO-SUCH-ENCODING";
  const LoadResult result = load(settingsText(entries));
  EXPECT_FALSE(result.loaded);
  EXPECT_THAT(result.console, testing::MatchesRegex(missingEntryLine("webport")));
}

TEST(LoadSettings, AddressKeepsEverythingAfterTheFirstEqualsButCarriageReturns) {
  Entries entries = kComplete;
  // The line in the file reads "hubaddress= host=name" with a carriage return at its end. It is
  // split at the first equals sign, so the second one and the leading blank belong to the value,
  // and a file with Windows line ends still loads.
  entries["hubaddress"] = " host=name\r";
  const LoadResult result = load(settingsText(entries));
  ASSERT_TRUE(result.loaded);
  EXPECT_EQ(result.settings.hubaddress, " host=name");
}

TEST(LoadSettings, TwoHeadersOfTheSectionMerge) {
  // Neither half has all six keys, so the load succeeds only if the two are joined. hubport stands
  // in both, and the later 6 wins over 1. The webport=9 under [other] is not taken; 4 is.
  const LoadResult result = load(
      "[tolvane]\nhubaddress=a\nhubport=1\nhubshare=2\n[other]\nwebport=9\n"
      "[tolvane]\nhubtimeout=3\nwebport=4\nwebtimeout=5\nhubport=6\n");
  ASSERT_TRUE(result.loaded);
  EXPECT_EQ(result.settings.hubport, 6);
  EXPECT_EQ(result.settings.webport, 4);
}

struct SectionCase {
  // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores, and
  // must be unique within the suite.
  const char* name;
  const char* header;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SectionCase& c, std::ostream* out) { *out << c.name; }

class MissingSection : public testing::TestWithParam<SectionCase> {};

TEST_P(MissingSection, IsReportedAndLeavesTheSettingsAlone) {
  std::string text = settingsText(kComplete);
  // Swaps the text before the first line break and keeps the break, so all six entries still
  // follow and the header is the one thing wrong.
  text.replace(0, text.find('\n'), GetParam().header);
  const LoadResult result = load(text);
  EXPECT_FALSE(result.loaded);
  EXPECT_THAT(result.console, testing::MatchesRegex(kMissingSectionLine));
  EXPECT_TRUE(result.settings == sentinel());
}

// The section name is compared exactly, letter case and inner blanks included, and a header
// without its closing bracket does not count as one.
INSTANTIATE_TEST_SUITE_P(Cases, MissingSection,
                         testing::Values(SectionCase{"OtherCase", "[Tolvane]"},
                                         SectionCase{"BlanksInside", "[ tolvane ]"},
                                         SectionCase{"NoHeader", "# no header"},
                                         SectionCase{"UnclosedHeader", "[tolvane"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The line names the file as it was given and says why it could not be read.
TEST(LoadSettings, AMissingFileSaysItCouldNotBeRead) {
  // nullptr picks the overload that takes a pointer, because that conversion ranks before building
  // a std::string. No file is written.
  const LoadResult result = load(nullptr);
  EXPECT_FALSE(result.loaded);
  // The folder is temporary and differs from run to run, so the pattern leaves it open and fixes
  // just the file name. The reason in brackets is the system's own text for a file that does not
  // exist.
  EXPECT_THAT(result.console,
              testing::MatchesRegex(R"(\[[0-9][0-9]:[0-9][0-9]\] \* Failed to read the settings )"
                                    R"(file '/.*/tolvane\.ini' \(No such file or directory\)\.)"
                                    "\n"));
  EXPECT_TRUE(result.settings == sentinel());
}

struct MissingCase {
  const char* name;
  // May be in any order, since the erasing does not depend on it; what counts is the order in
  // which the loader looks for the keys.
  std::vector<std::string> removed;
  std::string reported;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class MissingEntry : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingEntry, ReportsTheFirstMissingKeyInTheFixedOrder) {
  Entries entries = kComplete;
  for (const std::string& key : GetParam().removed) entries.erase(key);
  const LoadResult result = load(settingsText(entries));
  EXPECT_FALSE(result.loaded);
  EXPECT_THAT(result.console, testing::MatchesRegex(missingEntryLine(GetParam().reported)));
  EXPECT_TRUE(result.settings == sentinel());
}

// Gives eight cases: one for each key alone and two with several keys gone. The names are bare
// pointers used after this function has returned, so they must point to literals, as those in
// kKeyOrder do.
std::vector<MissingCase> missingCases() {
  std::vector<MissingCase> cases;
  for (const char* key : kKeyOrder) cases.push_back({key, {key}, key});
  // webtimeout is listed first but hubport is reported, because it comes earlier in the fixed
  // order.
  cases.push_back({"WebtimeoutAndHubport", {"webtimeout", "hubport"}, "hubport"});
  cases.push_back({"AllButHubaddress",
                   {"hubport", "hubshare", "hubtimeout", "webport", "webtimeout"},
                   "hubport"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingEntry, testing::ValuesIn(missingCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(LoadSettings, KeyWithTrailingBlankDoesNotCount) {
  // The two literals join to "hubport = 411". The key ends at the equals sign and keeps its blank,
  // so it is "hubport " and not the key looked for. The other five are there, which leaves hubport
  // as the one missing.
  const LoadResult result = load(
      "[tolvane]\nhubaddress=a\nhubport = "
      "411\nhubshare=0\nhubtimeout=1\nwebport=2\nwebtimeout=3\n");
  EXPECT_FALSE(result.loaded);
  EXPECT_THAT(result.console, testing::MatchesRegex(missingEntryLine("hubport")));
}

TEST(LoadSettings, KeysAreCaseSensitive) {
  Entries entries = kComplete;
  entries.erase("webport");
  // The misspelt key draws no message of its own; the output is just the line about the missing
  // webport.
  entries["WebPort"] = "80";
  const LoadResult result = load(settingsText(entries));
  EXPECT_FALSE(result.loaded);
  EXPECT_THAT(result.console, testing::MatchesRegex(missingEntryLine("webport")));
}

// The numeric conversions: the standard decimal one, and a number beyond the
// field's type clamped to the nearest bound of that type.
struct NumberCase {
  const char* name;
  const char* key;
  const char* value;
  // 64 bits wide, so that one type holds the expected value of each field, the share included.
  std::int64_t expected;
};

// Ports are read as written, not as used: 2147483648 clamps to 2147483647, which the 16-bit port
// would show as a mere 65535. A key not named here falls through to webtimeout, so a case for a
// new key needs its own line.
std::int64_t fieldOf(const ServiceSettings& settings, const std::string& key) {
  if (key == "hubport") return settings.hubportAsWritten;
  if (key == "hubshare") return settings.hubshare;
  if (key == "hubtimeout") return settings.hubtimeout.count();
  if (key == "webport") return settings.webportAsWritten;
  return settings.webtimeout.count();
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }

class NumericSetting : public testing::TestWithParam<NumberCase> {};

TEST_P(NumericSetting, Converts) {
  Entries entries = kComplete;
  entries[GetParam().key] = GetParam().value;
  const LoadResult result = load(settingsText(entries));
  // Any time-out case added to this suite must come out positive, or the load is refused before
  // there is a number to compare.
  ASSERT_TRUE(result.loaded);
  EXPECT_EQ(fieldOf(result.settings, GetParam().key), GetParam().expected);
}

// Ports and time-outs clamp to the 32-bit bounds and the share to the 64-bit ones. All four are
// held as 64-bit numbers to match NumberCase::expected.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// Reading stops at the first character that does not fit, so "0x1F" gives the 0 before the x and
// "- 5" gives 0. "4294967707" is 2^32 + 411: cut to 32 bits it would pass for port 411, but
// clamped it is 2147483647. The webtimeout case with 23 digits overflows 64 bits as well and must
// still end at the 32-bit bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumericSetting,
    testing::Values(NumberCase{"EmptyShareIsZero", "hubshare", "", 0},
                    NumberCase{"DigitsThenLetters", "webport", "8080abc", 8080},
                    NumberCase{"NoDigits", "webport", "port", 0},
                    NumberCase{"HexIsNotRead", "hubport", "0x1F", 0},
                    NumberCase{"LeadingWhiteSpace", "hubport", " \t 411", 411},
                    NumberCase{"PlusSign", "webtimeout", "+250", 250},
                    NumberCase{"SignAlone", "webport", "-", 0},
                    NumberCase{"BlankAfterSign", "hubport", "- 5", 0},
                    NumberCase{"LeadingZeros", "webport", "007", 7},
                    NumberCase{"ShareAbove32Bits", "hubshare", "5000000000", 5000000000},
                    NumberCase{"Int32MaxExact", "webport", "2147483647", kInt32Max},
                    NumberCase{"Int32MinExact", "webport", "-2147483648", kInt32Min},
                    NumberCase{"Int32JustAboveClamps", "webport", "2147483648", kInt32Max},
                    NumberCase{"Int32JustBelowClamps", "webport", "-2147483649", kInt32Min},
                    NumberCase{"Int32FarAboveClamps", "hubport", "4294967707", kInt32Max},
                    NumberCase{"Int32BeyondInt64Clamps", "webtimeout", "99999999999999999999999",
                               kInt32Max},
                    NumberCase{"Int64MaxExact", "hubshare", "9223372036854775807", kInt64Max},
                    NumberCase{"Int64AboveClamps", "hubshare", "9223372036854775808", kInt64Max},
                    NumberCase{"Int64BelowClamps", "hubshare", "-99999999999999999999", kInt64Min}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A port is used by the low 16 bits of its number, clamped first; the number
// itself stays as written for the start's summary.
TEST(LoadSettings, PortsAreTheLowSixteenBitsOfTheirNumber) {
  struct PortCase {
    const char* value;
    std::int32_t written;
    std::uint16_t port;
  };
  // 70000 - 65536 leaves 4464, and -1 has all its bits set, so it gives 65535. The last two rows
  // show that clamping comes first: 4294967707 becomes 0x7fffffff, whose low half is 65535 where
  // the unclamped number would give 411, and -2147483649 becomes 0x80000000, whose low half is 0.
  const PortCase cases[] = {{"411", 411, 411},
                            {"65535", 65535, 65535},
                            {"65536", 65536, 0},
                            {"70000", 70000, 4464},
                            {"-1", -1, 65535},
                            {"4294967707", kInt32Max, 65535},
                            {"-2147483649", kInt32Min, 0}};
  for (const PortCase& c : cases) {
    // Each row runs once for each port, while the other port keeps its value from kComplete.
    for (const char* key : {"hubport", "webport"}) {
      Entries entries = kComplete;
      entries[key] = c.value;
      const LoadResult result = load(settingsText(entries));
      // Ends the whole test at the first refusal, so the message names the key and value that
      // caused it.
      ASSERT_TRUE(result.loaded) << key << "=" << c.value;
      const bool hub = std::string(key) == "hubport";
      EXPECT_EQ(hub ? result.settings.hubportAsWritten : result.settings.webportAsWritten,
                c.written)
          << key << "=" << c.value;
      EXPECT_EQ(hub ? result.settings.hubport : result.settings.webport, c.port)
          << key << "=" << c.value;
    }
  }
}

// A time-out of zero fails every request and a negative one reads as weeks:
// both are refused at start, naming the key, before anything is filled in.
TEST(LoadSettings, RefusesTimeOutsThatAreNotPositive) {
  // The numbers are converted before they are judged. "never" has no digits and reads as 0.
  // "-2147483649" clamps to the lowest 32-bit number and stays negative; wrapped round it would be
  // 2147483647 and be accepted.
  const std::pair<const char*, const char*> refused[] = {
      {"hubtimeout", "0"},  {"hubtimeout", "-1"},          {"webtimeout", "0"},
      {"webtimeout", "-5"}, {"webtimeout", "-2147483649"}, {"hubtimeout", "never"},
  };
  for (const auto& [key, value] : refused) {
    Entries entries = kComplete;
    entries[key] = value;
    const LoadResult result = load(settingsText(entries));
    EXPECT_FALSE(result.loaded) << key << "=" << value;
    // The pattern covers the whole output, so a refused time-out prints this one line and nothing
    // else.
    EXPECT_THAT(
        result.console,
        testing::MatchesRegex(R"(\[[0-9][0-9]:[0-9][0-9]\] \* Failed to parse the settings \(')" +
                              std::string(key) +
                              R"(' must be a positive number of milliseconds\)\.)"
                              "\n"))
        << key << "=" << value;
    EXPECT_TRUE(result.settings == sentinel());
  }
}

}  // namespace
