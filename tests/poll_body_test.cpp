// The poll body: its lines, the escapes of the second text, the tail of a
// closed hub connection, the live routes' numbered form and the types only
// it carries, and the same body made piece by piece.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

#include "gateway/users/PollBody.h"

using namespace tolvane;

namespace {

struct EscapeCase {
  std::string text;
  std::string escaped;
};
const EscapeCase escapeCases[] = {
    {"", ""},
    {"hi", "hi"},
    {"\\", "\\\\"},
    {"\n", "\\n"},
    {"\r", "\\r"},
    // Backslash, line feed, carriage return: six characters.
    {"\\\n\r", "\\\\\\n\\r"},
    // A backslash before an n stays apart from an escaped line feed.
    {"\\n", "\\\\n"},
    {"a\r\nb", "a\\r\\nb"},
    {"\\\\", "\\\\\\\\"},
    // Bars, tabs and other bytes pass as they are.
    {"a|b\t$\xff", "a|b\t$\xff"},
};

TEST(PollText, EscapesBackslashFirstThenLineFeedAndCarriageReturn) {
  for (const EscapeCase& c : escapeCases) {
    std::string text = c.text;
    escapePollText(text);
    EXPECT_EQ(text, c.escaped) << "text '" << c.text << "'";
  }
}

TEST(PollBody, NothingPendingIsTheHeadLineAloneAndAClosedHubAddsTheTail) {
  const std::deque<HubEvent> none;
  EXPECT_EQ(pollBody(none, false), "0||\n");
  EXPECT_EQ(pollBody(none, true), "0||\n-1||\n");
}

TEST(PollBody, OneLinePerEventOldestFirstThenTheTail) {
  const std::deque<HubEvent> pending = {
      {HubEventType::Chat, "Bob", "hi"},
      {HubEventType::Private, "Ann", "line1\nline2"},
      {HubEventType::Notice, "", "Found a hub."},
      {HubEventType::Join, "Cy", ""},
      {HubEventType::Quit, "Cy", ""},
      {HubEventType::Update, "Dee", ""},
      {HubEventType::PasswordRequest, "", ""},
      // The first text is sent unchanged, escapes and bars included.
      {HubEventType::Chat, "a\\b|c", "x|y\\"},
  };
  EXPECT_EQ(pollBody(pending, true),
            "0||\n"
            "2|Bob|hi\n"
            "3|Ann|line1\\nline2\n"
            "4||Found a hub.\n"
            "5|Cy|\n"
            "6|Cy|\n"
            "7|Dee|\n"
            "8||\n"
            "2|a\\b|c|x|y\\\\\n"
            "-1||\n");
}

// Made a piece at a time, under any budget, the body is the same bytes, in
// whole lines (a line longer than the budget goes whole), of the size told
// beforehand; the escapes match escapePollText's.
TEST(PollBody, MadePieceByPieceItIsTheSameBytesOfTheSizeToldBeforehand) {
  std::deque<HubEvent> pending;
  for (int i = 0; i < 50; ++i) {
    pending.push_back({HubEventType::Chat, "Bob" + std::to_string(i),
                       std::string(static_cast<std::size_t>(i * 3), 'x') + "\\\n\r|"});
    // Left out of the old form, two digits in the live one.
    if (i % 7 == 0) pending.push_back({HubEventType::Topic, "", std::string(9, 't') + "\n"});
  }
  // Numbers whose digits grow within the body, as its size must count them.
  const std::optional<LiveNumbering> numberings[] = {std::nullopt, LiveNumbering{1000, 960},
                                                     LiveNumbering{99, 50}};
  for (const bool closed : {false, true}) {
    for (const std::optional<LiveNumbering>& live : numberings) {
      std::string escaped = "\\\n\r";
      escapePollText(escaped);
      const std::string whole = pollBody(pending, closed, live);
      EXPECT_NE(whole.find("|xxx" + escaped + "|\n"), std::string::npos);
      EXPECT_EQ(pollBodySize(pending, closed, live), whole.size());
      EXPECT_EQ(pollBodySize({}, closed, live), pollBody({}, closed, live).size());
      for (const std::size_t budget : std::initializer_list<std::size_t>{1, 7, 64, 1000, 100000}) {
        SCOPED_TRACE(budget);
        PollBodyWriter writer(closed, live);
        std::string pieces;
        for (int calls = 0; !writer.done() && calls < 1000; ++calls) {
          std::string piece;
          writer.writeSome(pending, piece, budget);
          EXPECT_TRUE(piece.empty() || piece.back() == '\n');
          pieces += piece;
        }
        EXPECT_TRUE(writer.done());
        EXPECT_EQ(pieces, whole);
      }
    }
  }
}

// The live form: "live|" and the highest number handed out, each line
// behind its own number, the texts as in the old body, the same tail; an
// answer without events is its first line alone (and the tail).
TEST(PollBody, TheLiveFormNumbersEachLineAndNamesTheHighest) {
  const std::deque<HubEvent> pending = {
      {HubEventType::Chat, "Cy", "line\r\nnext \\n"},
      {HubEventType::Join, "Al", ""},
      {HubEventType::PasswordRequest, "", ""},
  };
  EXPECT_EQ(pollBody(pending, false, LiveNumbering{11, 9}),
            "live|11\n9|2|Cy|line\\r\\nnext \\\\n\n10|5|Al|\n11|8||\n");
  EXPECT_EQ(pollBody(pending, true, LiveNumbering{11, 9}),
            pollBody(pending, false, LiveNumbering{11, 9}) + "-1||\n");
  EXPECT_EQ(pollBody({}, false, LiveNumbering{0, 1}), "live|0\n");
  EXPECT_EQ(pollBody({}, true, LiveNumbering{7, 8}), "live|7\n-1||\n");
}

// The types only the live routes carry: left out of the old form, as if
// they were not there, whatever their place; their type in decimal in the
// live one, counted like any other line.
TEST(PollBody, TheTypesOnlyTheLiveRoutesCarryAreLeftOutOfTheOldForm) {
  const std::deque<HubEvent> old = {
      {HubEventType::Chat, "Cy", "hi"},
      {HubEventType::Join, "Al", ""},
  };
  const std::deque<HubEvent> mixed = {
      {HubEventType::Operators, "", "Al Cy"},  {HubEventType::Chat, "Cy", "hi"},
      {HubEventType::Topic, "", "News\nhere"}, {HubEventType::Join, "Al", ""},
      {HubEventType::Topic, "", ""},
  };
  for (const bool closed : {false, true}) {
    EXPECT_EQ(pollBody(mixed, closed), pollBody(old, closed));
    EXPECT_EQ(pollBodySize(mixed, closed), pollBody(old, closed).size());
  }
  EXPECT_EQ(pollBody({{HubEventType::Topic, "", "x"}}, false), "0||\n");
  EXPECT_EQ(pollBody(mixed, false, LiveNumbering{12, 8}),
            "live|12\n8|9||Al Cy\n9|2|Cy|hi\n10|10||News\\nhere\n11|5|Al|\n12|10||\n");
  EXPECT_EQ(pollBodySize(mixed, false, LiveNumbering{12, 8}),
            pollBody(mixed, false, LiveNumbering{12, 8}).size());
}

}  // namespace
