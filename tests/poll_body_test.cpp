// The poll body: its lines, the escapes of the second text, the tail of a
// closed hub connection, and the same body made piece by piece.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "gateway/PollBody.h"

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
  }
  for (const bool closed : {false, true}) {
    std::string escaped = "\\\n\r";
    escapePollText(escaped);
    const std::string whole = pollBody(pending, closed);
    EXPECT_NE(whole.find("|xxx" + escaped + "|\n"), std::string::npos);
    EXPECT_EQ(pollBodySize(pending, closed), whole.size());
    EXPECT_EQ(pollBodySize({}, closed), pollBody({}, closed).size());
    for (const std::size_t budget : {1, 7, 64, 1000, 100000}) {
      SCOPED_TRACE(budget);
      PollBodyWriter writer(closed);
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

}  // namespace
