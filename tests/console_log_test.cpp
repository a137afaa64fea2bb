// The console log: the time prefix that opens every log line, the making safe
// of texts from outside before they are printed, and the lines that wait for
// a console pipe whose reader does not read, within their bound.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <string>

#include "log/ConsoleLog.h"
#include "platform/ProcessSetup.h"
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
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// What is shown is cut at the bound, never inside an escape or a UTF-8
// sequence, with the whole text's length said; a text that fits is whole.
TEST(ConsoleSafe, IsCutAtItsBoundWithTheLengthSaid) {
  const struct {
    const char* name;
    std::string text;
    std::size_t bound;
    std::string expected;
  } cases[] = {
      {"fits exactly", "abcd", 4, "abcd"},
      {"one byte over", "abcde", 4, "abcd... (5 bytes)"},
      {"escape kept whole", "ab\x01", 5, "ab... (3 bytes)"},
      {"escape that fits", "a\x01", 5, R"(a\x01)"},
      {"C1 pair kept whole", "a\xc2\x9b", 8, "a... (3 bytes)"},
      {"UTF-8 kept whole", "ab\xe2\x82\xac", 4, "ab... (5 bytes)"},
      {"nothing fits", "\x01", 3, "... (1 bytes)"},
  };
  for (const auto& each : cases)
    EXPECT_EQ(consoleSafe(each.text, each.bound), each.expected) << each.name;
}

// A 64 KiB path of control bytes, each written as four: a kilobyte shown.
TEST(ConsoleSafe, ALongTextOfControlBytesCostsItsBoundOnly) {
  const std::string shown = consoleSafe(std::string(65536, '\x01'));
  EXPECT_LE(shown.size(), kMaxShownBytes + 20);
  EXPECT_EQ(shown.substr(0, 8), R"(\x01\x01)");
  EXPECT_EQ(shown.substr(shown.size() - 17), "... (65536 bytes)");
}

// ---- Lines waiting for the console --------------------------------------

// A pipe as the console; the test reads its end only when it says so.
class ConsolePipe {
 public:
  ConsolePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      reader_ = ends[0];
      writer_ = ends[1];
      ::fcntl(reader_, F_SETFL, O_NONBLOCK);  // the test's own end
    }
  }
  ConsolePipe(const ConsolePipe&) = delete;
  ConsolePipe& operator=(const ConsolePipe&) = delete;
  ~ConsolePipe() {
    closeReader();
    if (writer_ >= 0) ::close(writer_);
  }

  int writer() const { return writer_; }
  // Everything the pipe holds now.
  std::string drain() {
    std::string taken;
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(reader_, buffer, sizeof buffer)) > 0)
      taken.append(buffer, static_cast<std::size_t>(count));
    return taken;
  }
  void closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }
  bool writerBlocks() const { return (::fcntl(writer_, F_GETFL) & O_NONBLOCK) == 0; }

 private:
  int reader_ = -1;
  int writer_ = -1;
};

constexpr std::size_t kTestLimit = 16384;

std::string numberedLine(int i) { return "line " + std::to_string(i) + " padded to forty\n"; }

// Flushes and reads the pipe in turn until nothing waits; all that came.
std::string drainLog(ConsoleLog& log, ConsolePipe& pipe) {
  std::string console = pipe.drain();
  for (int turns = 0; log.waiting() && turns < 10000; ++turns) {
    log.flush();
    console += pipe.drain();
  }
  EXPECT_FALSE(log.waiting());
  return console;
}

// Turns of lines into a pipe nobody reads: every flush returns, the lines
// the pipe and the bound hold come whole and in order, the rest are counted,
// and the count follows them once the reader has taken everything. Lines
// flushed after that come after the count. The pipe's own descriptor is left
// blocking: its open file description may be shared.
TEST(ConsoleLogWaiting, AStalledPipeCostsLinesNeverAWait) {
  ConsolePipe pipe;
  ConsoleLog log(platform::ConsoleOutput::forDescriptor(pipe.writer()), kTestLimit);
  const int total = 20000;  // 800 KB: well beyond a pipe's 64 KiB and the bound
  for (int i = 0; i < total;) {
    for (int inTurn = 0; inTurn < 100; ++inTurn, ++i) log.print("%s", numberedLine(i).c_str());
    log.flush();
  }
  EXPECT_TRUE(log.waiting());
  EXPECT_GT(log.droppedLines(), 0u);
  EXPECT_TRUE(pipe.writerBlocks());

  const std::string console = drainLog(log, pipe);
  int kept = 0;
  std::size_t at = 0;
  while (console.compare(at, numberedLine(kept).size(), numberedLine(kept)) == 0)
    at += numberedLine(kept++).size();
  EXPECT_GE(at, kTestLimit / 2) << "the pipe and the bound hold more than this";
  EXPECT_THAT(console.substr(at), testing::MatchesRegex(R"(\[[0-9][0-9]:[0-9][0-9]\] \* )" +
                                                        std::to_string(total - kept) +
                                                        " console lines were dropped while the "
                                                        "console was not taking them\\.\n"));

  log.print("after\n");
  log.flush();
  EXPECT_EQ(pipe.drain(), "after\n");
  EXPECT_EQ(log.droppedLines(), 0u);
}

// The bound counts bytes waiting, whole lines only: a line longer than the
// bound is dropped even from an empty log, and the lines around it pass.
TEST(ConsoleLogWaiting, ALineBeyondTheBoundIsDroppedAndCounted) {
  ConsolePipe pipe;
  ConsoleLog log(platform::ConsoleOutput::forDescriptor(pipe.writer()), 64);
  log.print("before\n%s\n", std::string(65, 'x').c_str());
  log.flush();
  log.print("after\n");
  log.flush();
  EXPECT_THAT(drainLog(log, pipe),
              testing::MatchesRegex("before\n"
                                    R"(\[[0-9][0-9]:[0-9][0-9]\] \* 1 console lines were )"
                                    R"(dropped while the console was not taking them\.)"
                                    "\nafter\n"));
}

// A turn's lines are held to the bound as they are printed: however many a
// turn prints, the log holds no more than the bound, and the lines past it
// are counted once the console has taken what was kept.
TEST(ConsoleLogWaiting, ATurnOfManyLinesIsBoundedAsItIsPrinted) {
  ConsolePipe pipe;
  ConsoleLog log(platform::ConsoleOutput::forDescriptor(pipe.writer()), kTestLimit);
  const int total = 10000;  // 400 KB in one turn
  for (int i = 0; i < total; ++i) {
    log.print("%s", numberedLine(i).c_str());
    ASSERT_LE(log.gathered().size(), kTestLimit) << i;
  }
  const std::uint64_t dropped = log.droppedLines();
  EXPECT_GT(dropped, 0u);
  std::string expected;
  for (int i = 0; i < total - static_cast<int>(dropped); ++i) expected += numberedLine(i);
  EXPECT_EQ(log.gathered(), expected);
  log.flush();
  EXPECT_THAT(drainLog(log, pipe).substr(expected.size()),
              testing::MatchesRegex(R"(\[[0-9][0-9]:[0-9][0-9]\] \* )" + std::to_string(dropped) +
                                    " console lines were dropped while the console was not "
                                    "taking them\\.\n"));
}

// A console whose reader has gone fails every write: its lines are lost, none
// waits, and nothing is counted for nobody to read.
TEST(ConsoleLogWaiting, AReaderGoneLeavesNothingWaiting) {
  platform::ignoreBrokenPipe();
  ConsolePipe pipe;
  pipe.closeReader();
  ConsoleLog log(platform::ConsoleOutput::forDescriptor(pipe.writer()), kTestLimit);
  for (int i = 0; i < 2000; ++i) log.print("%s", numberedLine(i).c_str());
  log.flush();
  EXPECT_FALSE(log.waiting());
  EXPECT_EQ(log.droppedLines(), 0u);
}

// For the journal each line leads with its priority, a text of several
// lines on every one of them, and a text without its last newline too.
TEST(ConsoleLogJournal, EachLineLeadsWithItsPriority) {
  const struct {
    const char* lines;
    LogPriority priority;
    const char* marked;
  } cases[] = {{"one\n", LogPriority::Error, "<3>one\n"},
               {"TOLVANE\n```````\n", LogPriority::Info, "<6>TOLVANE\n<6>```````\n"},
               {"a\n\nb", LogPriority::Warning, "<4>a\n<4>\n<4>b"},
               {"", LogPriority::Notice, ""}};
  for (const auto& c : cases) {
    std::string out = "kept ";
    appendForJournal(out, c.lines, c.priority);
    EXPECT_EQ(out, "kept "s + c.marked) << c.lines;
  }
}

// A log for the journal marks every line it writes, the count of lines it
// dropped as a warning; one for anything else writes them as they are.
TEST(ConsoleLogJournal, MarksTheLinesOnlyWhenWritingForTheJournal) {
  for (const bool journal : {false, true}) {
    ConsolePipe pipe;
    ConsoleLog log(platform::ConsoleOutput::forDescriptor(pipe.writer()), 64);
    log.writeForJournal(journal);
    log.print("ordinary\n");
    log.printAt(LogPriority::Error, "wrong %d\n", 1);
    log.printAt(LogPriority::Notice, "%s\n", std::string(70, 'x').c_str());
    log.flush();
    const std::string console = drainLog(log, pipe);
    if (journal) {
      EXPECT_THAT(console, testing::MatchesRegex("<6>ordinary\n<3>wrong 1\n"
                                                 R"(<4>\[[0-9][0-9]:[0-9][0-9]\] \* 1 console )"
                                                 R"(lines were dropped .*)"
                                                 "\n"));
    } else {
      EXPECT_THAT(console, testing::MatchesRegex("ordinary\nwrong 1\n"
                                                 R"(\[[0-9][0-9]:[0-9][0-9]\] \* 1 console )"
                                                 R"(lines were dropped .*)"
                                                 "\n"));
    }
  }
}

}  // namespace
