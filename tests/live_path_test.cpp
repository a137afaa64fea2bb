// The parser of live paths alone, on a table of paths good and bad (acks and
// send numbers that are no numbers, waits negative, zero, huge or no
// numbers, shapes of no request), and the path as the log shows it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "gateway/api/LivePath.h"

using namespace tolvane;

namespace {

// Checks three functions on literal paths, with no server or clock. Each PathCase row becomes a
// test of its own: parseLivePath runs on its path, then either the request fields or the refusal
// reason is compared, as the row's ok says. The later tests cover isLivePath, which only tells
// whether a path belongs to the live family, and pathForLog, whose expected lines are built with
// the same CidTag that is passed to it.
struct PathCase {
  const char* path;
  // Decides which columns count: when false, kind through text are never compared, so refused rows
  // hold K::Poll, zeros and empty strings as filler.
  bool ok;
  LiveRequest::Kind kind;
  // Expected as written in the path, not decoded: "c%20d" stays "c%20d", while target and text are
  // decoded.
  const char* cid;
  // The last ack in the query wins: "ack=0&ack=2" gives 2. Eighteen nines are taken, one more is
  // refused. A stream without an ack starts at 0; a poll or ack request without one is refused.
  std::uint64_t ack;
  // A wait never causes a refusal: "-3", "1e3" or a bare "wait" reads as 0, and "007" as 7. No
  // upper bound is applied at this stage.
  std::uint64_t waitMs;
  // Valid numbers start at 1, so 0 marks the requests that carry none, such as poll, leave and
  // join.
  std::uint64_t sendNumber;
  const char* target;
  // The rest of the path with its slashes kept, so "a%2Fb/c" and "a/b/c" give the same text. It
  // may be empty for a say, but not for a join.
  const char* text;
  const char* reason;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase; without it a failing row would be printed as raw bytes.
void PrintTo(const PathCase& row, std::ostream* out) { *out << row.path; }

class LivePathParse : public testing::TestWithParam<PathCase> {};

TEST_P(LivePathParse, TakesWhatThePathSays) {
  const PathCase& row = GetParam();
  const LiveParse parse = parseLivePath(row.path);
  // Must stop the test on a mismatch, since the branch below trusts row.ok; the streamed reason
  // tells why a good path was refused.
  ASSERT_EQ(parse.ok, row.ok) << parse.reason;
  if (!row.ok) {
    EXPECT_EQ(parse.reason, row.reason);
    return;
  }
  EXPECT_EQ(parse.request.kind, row.kind);
  EXPECT_EQ(parse.request.cid, row.cid);
  EXPECT_EQ(parse.request.ack, row.ack);
  EXPECT_EQ(parse.request.waitMs, row.waitMs);
  EXPECT_EQ(parse.request.sendNumber, row.sendNumber);
  EXPECT_EQ(parse.request.target, row.target);
  EXPECT_EQ(parse.request.text, row.text);
}

using K = LiveRequest::Kind;
// A wait of 22 digits does not fit in 64 bits and must come out as this largest value, not wrapped
// round to a small one.
constexpr std::uint64_t kHuge = UINT64_MAX;

// No name generator is given, so tests are named by row index, and a row put in the middle
// renumbers those after it. Some rows fix the order of checks: "/say" alone fails on its send
// number, while "/say/1" passes that and fails as an unknown request.
INSTANTIATE_TEST_SUITE_P(
    Paths, LivePathParse,
    testing::Values(
        PathCase{"/live/c%20d/poll?ack=5&wait=20000", true, K::Poll, "c%20d", 5, 20000, 0, "", "",
                 ""},
        PathCase{"/live/c/poll?wait=7&ack=0&ack=2", true, K::Poll, "c", 2, 7, 0, "", "", ""},
        PathCase{"/live/c/poll?ack=1&wait=-3", true, K::Poll, "c", 1, 0, 0, "", "", ""},
        PathCase{"/live/c/poll?ack=1&wait=1e3", true, K::Poll, "c", 1, 0, 0, "", "", ""},
        PathCase{"/live/c/poll?ack=1&wait=1234567890123456789012", true, K::Poll, "c", 1, kHuge, 0,
                 "", "", ""},
        PathCase{"/live/c/poll?ack=1&wait", true, K::Poll, "c", 1, 0, 0, "", "", ""},
        PathCase{"/live/c/poll?ack=1&wait=0", true, K::Poll, "c", 1, 0, 0, "", "", ""},
        PathCase{"/live/c/poll?ack=999999999999999999&_=x&wait=007", true, K::Poll, "c",
                 999999999999999999u, 7, 0, "", "", ""},
        PathCase{"/live/c/say/12/a%2Fb/c", true, K::Say, "c", 0, 0, 12, "", "a/b/c", ""},
        PathCase{"/live/c/say/1/", true, K::Say, "c", 0, 0, 1, "", "", ""},
        PathCase{"/live/c/pm/3/Al%C3%A9/hi/there", true, K::Private, "c", 0, 0, 3, "Al\xc3\xa9",
                 "hi/there", ""},
        PathCase{"/live/c/pass/2/p%7Cw", true, K::Password, "c", 0, 0, 2, "", "p|w", ""},
        PathCase{"/live/c/leave", true, K::Leave, "c", 0, 0, 0, "", "", ""},
        PathCase{"/live/c/stream", true, K::Stream, "c", 0, 0, 0, "", "", ""},
        PathCase{"/live/c/stream?ack=7&wait=9", true, K::Stream, "c", 7, 9, 0, "", "", ""},
        PathCase{"/live/c/ack?ack=4", true, K::Ack, "c", 4, 0, 0, "", "", ""},
        PathCase{"/live/c/stream?ack=x", false, K::Poll, "", 0, 0, 0, "", "", "ack not a number"},
        PathCase{"/live/c/ack", false, K::Poll, "", 0, 0, 0, "", "", "ack missing"},
        PathCase{"/live/c/stream/more", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live/c/poll", false, K::Poll, "", 0, 0, 0, "", "", "ack missing"},
        PathCase{"/live/c/poll?ack=+1", false, K::Poll, "", 0, 0, 0, "", "", "ack not a number"},
        PathCase{"/live/c/poll?ack=1x", false, K::Poll, "", 0, 0, 0, "", "", "ack not a number"},
        PathCase{"/live/c/poll?ack=-1", false, K::Poll, "", 0, 0, 0, "", "", "ack not a number"},
        PathCase{"/live/c/poll?ack=&wait=1", false, K::Poll, "", 0, 0, 0, "", "",
                 "ack not a number"},
        PathCase{"/live/c/poll?ack=1000000000000000000", false, K::Poll, "", 0, 0, 0, "", "",
                 "ack not a number"},
        PathCase{"/live/c/poll?wait=1", false, K::Poll, "", 0, 0, 0, "", "", "ack missing"},
        PathCase{"/live/c/say/0/a", false, K::Poll, "", 0, 0, 0, "", "",
                 "send number not a number from 1"},
        PathCase{"/live/c/say/-2/a", false, K::Poll, "", 0, 0, 0, "", "",
                 "send number not a number from 1"},
        PathCase{"/live/c/say/1000000000000000000/a", false, K::Poll, "", 0, 0, 0, "", "",
                 "send number not a number from 1"},
        PathCase{"/live/c/pm/1/Cy", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live/c/shout/1/a", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live/c", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live//poll?ack=0", false, K::Poll, "", 0, 0, 0, "", "", "CID missing"},
        PathCase{"/live/c/say/01x/a", false, K::Poll, "", 0, 0, 0, "", "",
                 "send number not a number from 1"},
        PathCase{"/live/c/say/1", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live/c/say", false, K::Poll, "", 0, 0, 0, "", "",
                 "send number not a number from 1"},
        PathCase{"/live/c/leave/now", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live/c/leave?x", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        // One letter-case rule on both families: the words in any case.
        PathCase{"/live/c/POLL?ack=0", true, K::Poll, "c", 0, 0, 0, "", "", ""},
        PathCase{"/live/c/Say/3/hi", true, K::Say, "c", 0, 0, 3, "", "hi", ""},
        // The creating request: the nick is the rest of the path, decoded.
        PathCase{"/live/c/join/Bob%20B", true, K::Join, "c", 0, 0, 0, "", "Bob B", ""},
        PathCase{"/live/c/JOIN/a/b", true, K::Join, "c", 0, 0, 0, "", "a/b", ""},
        PathCase{"/live/c/join", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live/c/join/", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live/c/join?x", false, K::Poll, "", 0, 0, 0, "", "", "unknown request"},
        PathCase{"/live/", false, K::Poll, "", 0, 0, 0, "", "", "CID missing"},
        PathCase{"/lived/c/leave", false, K::Poll, "", 0, 0, 0, "", "", "not a live request"}));

// Being live is not being valid: "/live/" is true here, yet the parser refuses it with "CID
// missing".
TEST(LivePath, OnlyPathsUnderTheReservedElementAreLive) {
  EXPECT_TRUE(isLivePath("/live/"));
  EXPECT_TRUE(isLivePath("/live/c/leave"));
  EXPECT_FALSE(isLivePath("/live"));
  // Guards against a bare prefix match that forgets the slash closing the element.
  EXPECT_FALSE(isLivePath("/livex/c"));
  EXPECT_FALSE(isLivePath("/c/live/x"));
}

// The CID as its tag, and everything behind a "pass" element masked, the
// send number right behind it kept: a password in a shape the parser
// refuses (a "/" in it, a doubled "/") is a password all the same.
TEST(LivePath, TheLogShowsTheCidAsItsTagAndMasksAPassword) {
  // The key is arbitrary: expected lines take their tags from this same object, so no tag value is
  // written into the test.
  const CidTag tag(SipKey{1, 2});
  const std::string c = tag.of("c");
  const struct {
    const char* path;
    // Owns its text, because the lines are joined at run time and a pointer into such a temporary
    // would dangle. The mask has one length whatever it hides, even nothing, as in "/pass/4/". In
    // "/pass/4" no slash follows the 4, so it may itself be the password and is masked.
    std::string shown;
  } cases[] = {
      {"/live/c/pass/4/secret/more", "/live/" + c + "/pass/4/********"},
      {"/live/c/pass/4/", "/live/" + c + "/pass/4/********"},
      {"/live/c/pass/4", "/live/" + c + "/pass/********"},
      {"/live/c/pass/X/tail", "/live/" + c + "/pass/********"},
      {"/live/c//pass/X", "/live/" + c + "//pass/********"},
      {"/live/c/PASS/1/pw", "/live/" + c + "/PASS/1/********"},
      {"/live/c/say/4/pass/x", "/live/" + c + "/say/4/pass/********"},
      {"/live/c/pass", "/live/" + c + "/pass"},
      {"/live/c/poll?ack=0", "/live/" + c + "/poll?ack=0"},
      {"/live/c", "/live/" + c},
      {"/live/", "/live/"},
      {"/live//poll?ack=0", "/live//poll?ack=0"},
      {"/live/pass/pass/1/pw", "/live/" + tag.of("pass") + "/pass/1/********"},
      // The same masker for the old family, where no number stands between:
      // a password of digits and "/" is masked whole.
      {"/c/pass/12/34", "/" + c + "/pass/********"},
      {"/c/PaSs/x", "/" + c + "/PaSs/********"},
      {"/c//pass/x", "/" + c + "//pass/********"},
      {"/c/pass", "/" + c + "/pass"},
      {"/pass/pass", "/" + tag.of("pass") + "/pass"},
  };
  for (const auto& each : cases) EXPECT_EQ(pathForLog(each.path, tag), each.shown) << each.path;
}

}  // namespace
