// The hub's end of one visitor: the exact form of "$TolvaneEnd" that counts
// (near misses are no end), the notice a visitor reads, and the session that
// ends on the line and on nothing that only looks like it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hub/NmdcSession.h"
#include "hub/VisitorEnd.h"
#include "tests/support/HubEventRecord.h"

using namespace tolvane;

namespace {

using Kind = VisitorEnd::Kind;

TEST(VisitorEndTest, OnlyTheExactFormIsAnEnd) {
  struct Case {
    const char* rest;
    std::optional<Kind> kind;
    std::uint64_t seconds;
    const char* reason;
  };
  const Case cases[] = {
      {"kick 1200 spamming", Kind::Kick, 1200, "spamming"},
      {"tempban 7200 two words", Kind::TempBan, 7200, "two words"},
      {"ban 3153600000 ", Kind::Ban, 3153600000ULL, ""},
      {"redirect 0 other.hub:411", Kind::Redirect, 0, "other.hub:411"},
      {"kick 60 a &#124; b &#36; c &amp;", Kind::Kick, 60, "a | b $ c &"},
      {"kick 0 ", Kind::Kick, 0, ""},
      // Near misses: no end at all.
      {"", std::nullopt, 0, ""},
      {"kick", std::nullopt, 0, ""},
      {"kick 60", std::nullopt, 0, ""},
      {"Kick 60 x", std::nullopt, 0, ""},
      {"mute 60 x", std::nullopt, 0, ""},
      {"kick -60 x", std::nullopt, 0, ""},
      {"kick +60 x", std::nullopt, 0, ""},
      {"kick 6e1 x", std::nullopt, 0, ""},
      {"kick  60 x", std::nullopt, 0, ""},
      {"kick 99999999999 x", std::nullopt, 0, ""},
      {" kick 60 x", std::nullopt, 0, ""},
  };
  for (const Case& c : cases) {
    const std::optional<VisitorEnd> end = parseVisitorEnd(c.rest);
    ASSERT_EQ(end.has_value(), c.kind.has_value()) << c.rest;
    if (!end) continue;
    EXPECT_EQ(end->kind, *c.kind) << c.rest;
    EXPECT_EQ(end->seconds, c.seconds) << c.rest;
    EXPECT_EQ(end->reason, c.reason) << c.rest;
  }
}

TEST(VisitorEndTest, TheNoticeSaysWhatHappenedAndForHowLong) {
  struct Case {
    Kind kind;
    const char* reason;
    std::uint64_t remaining;
    const char* notice;
  };
  const Case cases[] = {
      {Kind::Kick, "spamming", 1200,
       "You were kicked from the hub: spamming. You may join again in 20 minutes."},
      {Kind::Kick, "", 1, "You were kicked from the hub. You may join again in 1 minute."},
      {Kind::Kick, "Enough!", 61,
       "You were kicked from the hub: Enough! You may join again in 2 minutes."},
      {Kind::TempBan, "flood", 3 * 3600,
       "You were banned from the hub for a time: flood. You may join again in 3 hours."},
      {Kind::TempBan, "flood", 3 * 86400,
       "You were banned from the hub for a time: flood. You may join again in 3 days."},
      {Kind::Ban, "troll", kPermanentSeconds,
       "You were banned from the hub: troll. You may not join it again."},
      {Kind::Kick, "bye", 0, "You were kicked from the hub: bye."},
      {Kind::Redirect, "other.hub:411", 0, "The hub sends you to other.hub:411."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visitorEndNotice(c.kind, c.reason, c.remaining), c.notice);
  }
}

// The line ends the session with its notice, whatever follows it in the
// same bytes; an end in any other form is an unknown command, and a chat
// line that reads like one is chat.
TEST(VisitorEndTest, TheSessionEndsOnTheLineAlone) {
  NmdcSession ended("alice", 0);
  EXPECT_FALSE(ended.receive("$TolvaneEnd kick 1200 go &#36;away|<bob> after|"));
  ASSERT_TRUE(ended.visitorEnd().has_value());
  EXPECT_EQ(ended.visitorEnd()->reason, "go $away");
  EXPECT_EQ(
      takeEvents(ended),
      (std::vector<HubEventRecord>{
          recvTrace("$TolvaneEnd kick 1200 go &#36;away|<bob> after|"),
          notice("You were kicked from the hub: go $away. You may join again in 20 minutes.")}));

  NmdcSession going("bob", 0);
  EXPECT_TRUE(going.receive("$TolvaneEnd kick soon x|<mallory> $TolvaneEnd kick 60 x|"));
  EXPECT_FALSE(going.visitorEnd().has_value());
  EXPECT_EQ(takeEvents(going),
            (std::vector<HubEventRecord>{
                recvTrace("$TolvaneEnd kick soon x|<mallory> $TolvaneEnd kick 60 x|"),
                notice("The server sent an unknown command: '$TolvaneEnd kick soon x'."),
                chat("mallory", "$TolvaneEnd kick 60 x")}));
}

TEST(VisitorEndTest, ALongReasonIsCutAtAWholeCharacter) {
  NmdcSession session("alice", 0);
  std::string reason(kMaxEndReasonBytes - 1, 'x');
  reason += "\xc3\xa9tail";  // a two-byte character across the bound
  session.receive("$TolvaneEnd kick 60 " + reason + "|");
  ASSERT_TRUE(session.visitorEnd().has_value());
  EXPECT_EQ(session.visitorEnd()->reason, std::string(kMaxEndReasonBytes - 1, 'x'));
}

}  // namespace
