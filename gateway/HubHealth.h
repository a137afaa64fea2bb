// HubHealth: whether the hub looks reachable, judged from how the latest hub
// logins went: a login that got the hub's greeting counts as a success, one
// that ended before it (the name did not resolve, the connect was refused or
// the hub closed at once, nothing answered in time) as a failure. A refused
// nick or a wrong password is the hub answering, so it counts as a success.
// One per service, owned by the turn loop, fed by the web users, read by the
// status listener's /health; pure: the caller passes the time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace tolvane {

class HubHealth {
 public:
  enum class Failure { Unresolved, Refused, NoAnswer };
  // Failures in a row, within the window, that make the hub count as down:
  // one failed login may be one web user's bad luck, three are a pattern.
  static constexpr int kFailuresForDown = 3;
  // Outcomes older than this no longer speak for the hub: after five quiet
  // minutes the hub is "ok" again until someone tries.
  static constexpr std::uint64_t kWindowMs = 5 * 60 * 1000;

  void succeeded(std::uint64_t nowMs);
  void failed(Failure why, std::uint64_t nowMs);

  struct Verdict {
    bool ok = true;
    int failuresInARow = 0;
    std::string_view reason;  // of the latest failure, when not ok
  };
  Verdict verdict(std::uint64_t nowMs) const;
  // The one-line JSON body of /health for that verdict.
  static std::string body(const Verdict& verdict, std::uint64_t webUsers);

 private:
  struct Outcome {
    std::uint64_t atMs;
    bool ok;
    Failure why;
  };
  std::deque<Outcome> latest_;  // at most kFailuresForDown, oldest first
};

std::string_view failureName(HubHealth::Failure why);

}  // namespace tolvane
