// HubHealth: whether the hub looks reachable, judged from how the latest hub
// logins went: a login that got the hub's greeting counts as a success, one
// that ended before it (the name did not resolve, the connect was refused or
// the hub closed at once, nothing answered in time) as a failure. A refused
// nick or a wrong password is the hub answering, so it counts as a success.
// Apart from that, logins the hub greeted and then closed before it let the
// nick in, several in a row with the same last words, are the hub refusing
// the service's own address (a ban of it, its limit of connections from one
// address), which every web user shares. One per service, owned by the turn loop, fed by the web
// users, read by the status listener's /health; pure: the caller passes the time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "gateway/users/LoginOutcome.h"

namespace tolvane {

class HubHealth {
 public:
  using Failure = LoginFailure;
  // Failures in a row, within the window, that make the hub count as down:
  // one failed login may be one web user's bad luck, three are a pattern.
  static constexpr int kFailuresForDown = 3;
  // Outcomes older than this no longer speak for the hub: after five quiet
  // minutes the hub is "ok" again until someone tries.
  static constexpr std::uint64_t kWindowMs = 5 * 60 * 1000;

  // Refusals in a row with the same words that make it the address: two
  // could be one visitor trying twice, three different visitors are not.
  static constexpr int kRefusalsForAddress = 3;
  // The console is told of the refused address at most this often.
  static constexpr std::uint64_t kRefusalLinePeriodMs = 60 * 1000;

  void succeeded(std::uint64_t nowMs);
  void failed(Failure why, std::uint64_t nowMs);
  // A login closed before the hub let the nick in, with the hub's last chat
  // line. True when the console's line about the refused address is due.
  bool refusedBeforeLogin(std::string_view words, std::uint64_t nowMs);
  // A login the hub let in: the refusals' run ends.
  void loggedIn();
  // The words of the refusals' run.
  const std::string& refusalWords() const { return refusalWords_; }

  struct Verdict {
    bool ok = true;
    int failuresInARow = 0;
    std::string_view reason;  // of the latest failure, when not ok
    std::string_view words;   // the hub's, when it refuses the service's address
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
  std::string refusalWords_;
  int refusalsInARow_ = 0;
  std::uint64_t lastRefusalMs_ = 0;
  std::uint64_t nextRefusalLineMs_ = 0;
};

std::string_view failureName(HubHealth::Failure why);

}  // namespace tolvane
