// The hub's health from the latest logins: down after three failures in a row
// within the window, up again after one success or five quiet minutes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/HubHealth.h"

using namespace tolvane;

namespace {

using Failure = HubHealth::Failure;

// One login result to replay; the times are plain numbers handed to HubHealth, so five minutes
// pass without any sleeping.
struct Step {
  bool ok;
  // Read only when ok is false; a success row still has to fill it in, and its value is ignored.
  Failure why;
  std::uint64_t atMs;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  std::uint64_t askedAtMs;
  // Expected JSON without its final newline, which the comparison appends.
  const char* body;
};

// The last case asks at 2 + 300000 + 1 = 300003 ms, when even the newest failure, at 2, is 300001
// ms old: one past five minutes.
constexpr std::uint64_t kMinute = 60 * 1000;

TEST(HubHealth, VerdictFromTheLatestLogins) {
  // The three-failure row mixes reasons, so reporting the first or the commonest one would give a
  // different body.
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
    // Fresh for each case, so no run of failures carries over into the next.
    HubHealth health;
    for (const Step& step : c.steps) {
      if (step.ok) {
        health.succeeded(step.atMs);
      } else {
        health.failed(step.why, step.atMs);
      }
    }
    // The 2 is the web user count that each expected body repeats.
    EXPECT_EQ(HubHealth::body(health.verdict(c.askedAtMs), 2), std::string(c.body) + "\n")
        << c.what;
  }
}

}  // namespace
