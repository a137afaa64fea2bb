// The settings file reader: how lines, headers, entries and comments are
// taken from the bytes of a file, and reading a file from disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "settings/IniFile.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

using namespace std::string_literals;

struct ParseCase {
  const char* name;
  std::string text;
  IniFile expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ParseIniText : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseIniText, GivesTheSectionsAndEntries) {
  EXPECT_EQ(parseIniText(GetParam().text), GetParam().expected);
}

const IniFile kPorts = {{"tolvane", {{"hubport", "411"}, {"webport", "80"}}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIniText,
    testing::Values(
        ParseCase{"LineFeeds", "[tolvane]\nhubport=411\nwebport=80\n", kPorts},
        ParseCase{"CarriageReturnLineFeeds", "[tolvane]\r\nhubport=411\r\nwebport=80\r\n", kPorts},
        ParseCase{"NoLineFeedAtTheEnd", "[tolvane]\nhubport=411\nwebport=80", kPorts},
        ParseCase{"EmptyFirstLine", "\n[tolvane]\nhubport=411\nwebport=80\n", kPorts},
        ParseCase{"EmptyFirstLineWithCarriageReturn",
                  "\r\n[tolvane]\r\nhubport=411\r\nwebport=80\r\n", kPorts},
        ParseCase{"EmptyLinesBetween", "[tolvane]\n\n\nhubport=411\n\r\n\nwebport=80\n\n", kPorts},
        // A carriage return is removed wherever it stands, not only at the end.
        ParseCase{"CarriageReturnInsideALine", "[tol\rvane]\nhubport=4\r11\nwebport=80\r\r\n",
                  kPorts},
        ParseCase{
            "BlanksAroundEqualsAreKept", "[a]\nhubport = 411\n", {{"a", {{"hubport ", " 411"}}}}},
        ParseCase{"OnlyTheFirstEqualsSplits",
                  "[a]\nhubaddress=x=y==\n",
                  {{"a", {{"hubaddress", "x=y=="}}}}},
        ParseCase{"HashOnlyAsFirstByte",
                  "[a]\n#x=1\n #y=2\nz=#3\n",
                  {{"a", {{" #y", "2"}, {"z", "#3"}}}}},
        ParseCase{"SemicolonLineIsAnEntry", "[a]\n;x=1\n", {{"a", {{";x", "1"}}}}},
        ParseCase{"HeaderWithoutBracketKeepsTheSection",
                  "[a]\nx=1\n[b\ny=2\n",
                  {{"a", {{"x", "1"}, {"y", "2"}}}}},
        ParseCase{"TextAfterTheBracketIsIgnored", "[a] b]=c\nx=1\n", {{"a", {{"x", "1"}}}}},
        ParseCase{"EntriesBeforeAnyHeaderAndTheEmptyName",
                  "x=0\n[a]\ny=1\n[]\nz=2\n",
                  {{"", {{"x", "0"}, {"z", "2"}}}, {"a", {{"y", "1"}}}}},
        ParseCase{"DuplicateHeadersMergeAndTheLaterKeyWins",
                  "[a]\nx=1\ny=1\n[b]\n[a]\nx=2\n",
                  {{"a", {{"x", "2"}, {"y", "1"}}}, {"b", {}}}},
        ParseCase{"NamesAreCaseSensitive",
                  "[a]\nx=1\nX=2\n[A]\n",
                  {{"a", {{"x", "1"}, {"X", "2"}}}, {"A", {}}}},
        ParseCase{"TextStopsAtNul", "[a]\nx=1\0\ny=2\n[b]\n"s, {{"a", {{"x", "1"}}}}},
        // Lines shorter than two bytes are skipped; two bytes are enough.
        ParseCase{"ShortLines", "[a]\nx\n=\n[\nk=\n=v\n", {{"a", {{"k", ""}, {"", "v"}}}}},
        ParseCase{"LineWithoutEqualsIsSkipped", "[a]\nhello\n", {{"a", {}}}},
        ParseCase{"EmptyText", "", {}}),
    [](const testing::TestParamInfo<ParseCase>& testInfo) {
      return std::string(testInfo.param.name);
    });

TEST(ReadIniFile, ReadsTheBytesUntranslated) {
  TempDir dir;
  const std::string bytes = "\r\n[tolvane]\r\nhubaddress=a=b\r\n#c=d\r\nhubport=411\0junk=1\n"s;
  dir.writeFile("tolvane.ini", bytes);
  const IniFileRead read = readIniFile(dir.pathOf("tolvane.ini"));
  EXPECT_EQ(read.failure, "");
  EXPECT_EQ(read.ini, (IniFile{{"tolvane", {{"hubaddress", "a=b"}, {"hubport", "411"}}}}));
}

TEST(ReadIniFile, ReadsAFileLargerThanOneChunk) {
  TempDir dir;
  std::string bytes = "[a]\n";
  for (int i = 0; i < 2000; ++i) bytes += "key" + std::to_string(i) + "=value\n";
  bytes += "last=1\n";
  dir.writeFile("big.ini", bytes);
  const IniFile ini = readIniFile(dir.pathOf("big.ini")).ini;
  ASSERT_EQ(ini.count("a"), 1u);
  EXPECT_EQ(ini.at("a").size(), 2001u);
  EXPECT_EQ(ini.at("a").at("last"), "1");
}

// A file that cannot be read says why, in the system's words, and gives no
// entries. A directory opens for reading on some systems and reports an
// enormous size; it must fail its read, not ask for that much memory.
TEST(ReadIniFile, AFileThatCannotBeReadSaysWhy) {
  TempDir dir;
  dir.makeDirectory("folder.ini");
  dir.writeFile("empty.ini", "");
  const struct {
    const char* file;
    const char* failure;
  } cases[] = {{"absent.ini", "No such file or directory"},
               {"folder.ini", "Is a directory"},
               {"empty.ini", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const IniFileRead read = readIniFile(dir.pathOf(c.file));
    EXPECT_EQ(read.failure, c.failure);
    EXPECT_TRUE(read.ini.empty());
  }
}

}  // namespace
