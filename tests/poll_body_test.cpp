// The poll body: its lines, the escapes of the second text, and the tail of
// a closed hub connection.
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

}  // namespace
