// The hub's health from the latest logins: down after three failures in a row
// within the window, up again after one success or five quiet minutes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/status/HubHealth.h"

using namespace tolvane;

namespace {

using Failure = HubHealth::Failure;

// One login outcome to replay. `why` is read only when `ok` is false, so a successful step still
// has to name a reason but that reason has no effect.
struct Step {
  bool ok;
  Failure why;
  std::uint64_t atMs;
};

// `askedAtMs` is when the verdict is requested, on the same millisecond scale as the steps. `body`
// leaves out the newline that ends the real answer.
struct Case {
  const char* what;
  std::vector<Step> steps;
  std::uint64_t askedAtMs;
  const char* body;
};

constexpr std::uint64_t kMinute = 60 * 1000;

TEST(HubHealth, VerdictFromTheLatestLogins) {
  // The reason expected is that of the last failure: Refused, Refused, Unresolved gives
  // "unresolved". In the window case the question comes at 300003 ms, so even the newest failure,
  // at 2 ms, is 300001 ms old, just over five minutes, and the count drops to 0.
  const Case cases[] = {
      {"nobody tried", {}, 0, R"({"hub":"ok","failed_logins_in_a_row":0,"web_users":2})"},
      {"two failures are not yet a pattern",
       {{false, Failure::NoAnswer, 0}, {false, Failure::NoAnswer, 1}},
       2,
       R"({"hub":"ok","failed_logins_in_a_row":2,"web_users":2})"},
      {"three failures in a row, the latest reason",
       {{false, Failure::Refused, 0},
        {false, Failure::Refused, 1},
        {false, Failure::Unresolved, 2}},
       3,
       R"({"hub":"down","reason":"unresolved","failed_logins_in_a_row":3,"web_users":2})"},
      {"a success ends the run",
       {{false, Failure::NoAnswer, 0},
        {false, Failure::NoAnswer, 1},
        {false, Failure::NoAnswer, 2},
        {true, Failure::NoAnswer, 3}},
       4,
       R"({"hub":"ok","failed_logins_in_a_row":0,"web_users":2})"},
      {"failures older than the window no longer count",
       {{false, Failure::NoAnswer, 0},
        {false, Failure::NoAnswer, 1},
        {false, Failure::NoAnswer, 2}},
       2 + 5 * kMinute + 1,
       R"({"hub":"ok","failed_logins_in_a_row":0,"web_users":2})"},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, since the run of failures lives in it and would carry over.
    HubHealth health;
    for (const Step& step : c.steps) {
      if (step.ok) {
        health.succeeded(step.atMs);
      } else {
        health.failed(step.why, step.atMs);
      }
    }
    // The 2 is the web user count, which `body` prints as given; it plays no part in the verdict.
    EXPECT_EQ(HubHealth::body(health.verdict(c.askedAtMs), 2), std::string(c.body) + "\n")
        << c.what;
  }
}

}  // namespace

namespace {

// Logins the hub greeted and closed before it let the nick in: the same last
// words three times in a row are the hub refusing the service's address.
TEST(HubHealth, RefusalsWithTheSameWordsAreTheAddressRefused) {
  const std::string limit = "<PtokaX> Sorry, the number of maximum connections from your IP";
  // `limit` is spliced in unescaped, which works only while it holds no quote, backslash or
  // control character.
  const std::string down = R"({"hub":"down","reason":"address_refused","hub_said":")" + limit +
                           R"(","failed_logins_in_a_row":3,"web_users":2})";
  // The count stays 0 even after two refusals: a run too short to bring the hub down does not show
  // up as failed logins.
  const std::string up = R"({"hub":"ok","failed_logins_in_a_row":0,"web_users":2})";
  struct Refusal {
    std::string words;  // empty: a login the hub let in
    std::uint64_t atMs;
  };
  // Other words at step three leave a run of one, not three. A login let in after two refusals
  // likewise leaves only the one that follows it.
  const struct {
    const char* what;
    std::vector<Refusal> steps;
    std::uint64_t askedAtMs;
    std::string body;
  } cases[] = {
      {"two are not yet a pattern", {{limit, 0}, {limit, 1}}, 2, up},
      {"three in a row", {{limit, 0}, {limit, 1}, {limit, 2}}, 3, down},
      {"other words start the run anew", {{limit, 0}, {limit, 1}, {"<hub> bad nick", 2}}, 3, up},
      {"a login let in ends the run", {{limit, 0}, {limit, 1}, {"", 2}, {limit, 3}}, 4, up},
      {"a refusal older than the window",
       {{limit, 0}, {limit, 1}, {limit, 2}},
       3 + 5 * kMinute,
       up},
      {"the words as JSON",
       {{"<a> \"q\" \\ \x01", 0}, {"<a> \"q\" \\ \x01", 1}, {"<a> \"q\" \\ \x01", 2}},
       3,
       R"({"hub":"down","reason":"address_refused","hub_said":"<a> \"q\" \\ \u0001",)"
       R"("failed_logins_in_a_row":3,"web_users":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HubHealth health;
    for (const Refusal& step : c.steps) {
      if (step.words.empty()) {
        // `loggedIn` takes no time, so the step's `atMs` goes unused here.
        health.loggedIn();
      } else {
        health.refusedBeforeLogin(step.words, step.atMs);
      }
    }
    EXPECT_EQ(HubHealth::body(health.verdict(c.askedAtMs), 2), c.body + "\n");
  }
}

// The console hears of it when the run reaches three, then once a minute.
TEST(HubHealth, TheRefusedAddressIsToldAtMostOnceAMinute) {
  HubHealth health;
  std::vector<std::uint64_t> told;
  // Refusals come every 10 seconds from 0 to 120. The third, at 20 seconds, is told first; the
  // next is due a minute later, at 80, and the one after that would fall at 140, past the end of
  // the loop.
  for (std::uint64_t at = 0; at <= 2 * kMinute; at += 10 * 1000) {
    if (health.refusedBeforeLogin("<hub> no", at)) told.push_back(at);
  }
  EXPECT_EQ(told, (std::vector<std::uint64_t>{20 * 1000, 80 * 1000}));
}

}  // namespace
