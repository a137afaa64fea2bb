// LoginQueue: the web users waiting for their turn to log in to the hub, in
// the order they came, and the two limits they wait for: hub connections
// held at once and logins started within any 60 s. One per WebUsers, which
// asks it at every create, tells it of every hub connection it lets go of
// and lets it start the front at every turn's expiry; pure, driven by the
// turn's clock the caller hands in, so a test moves time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "hub/HubEvent.h"

namespace tolvane {

struct LoginQueueLimits {
  std::uint64_t maxConnections = 0;  // hub connections held at once; 0: no limit
  std::uint64_t perMinute = 0;       // logins started within any 60 s; 0: no limit
  // Web users that may wait at once; one more is refused. A flood of joins
  // must not hold the service's memory for hours of waiting.
  std::size_t maxWaiting = 1000;
};

class LoginQueue {
 public:
  static constexpr std::uint64_t kWindowMs = 60000;
  // An estimate that cannot be made: only the connections limit holds the
  // line, and when a connection ends is up to its web user and the hub.
  static constexpr std::uint64_t kNoEstimate = UINT64_MAX;

  enum class Admission { Start, Wait, Full };
  struct Started {
    std::uint64_t id = 0;
    std::uint64_t waitedMs = 0;
  };

  explicit LoginQueue(LoginQueueLimits limits) : limits_(limits) {}

  bool limits() const { return limits_.maxConnections != 0 || limits_.perMinute != 0; }
  // A new web user with this id asks to log in, `held` hub connections held
  // now: Start (its start counted) when nobody waits and both limits allow,
  // Wait (at the back of the line) when they do not, Full past maxWaiting.
  Admission admit(std::uint64_t id, std::uint64_t now, std::uint64_t held);
  // The front of the line, if both limits let it start now: taken out, its
  // start counted.
  std::optional<Started> takeNext(std::uint64_t now, std::uint64_t held);
  // A waiting web user left or timed out: its place is freed. False when it
  // was not waiting.
  bool remove(std::uint64_t id);
  // When takeNext may next have something to give: `now` when both limits
  // have room, the moment the oldest start leaves the minute when the rate
  // holds the front, UINT64_MAX when nobody waits or only the connections
  // limit holds it (a connection let go of is seen at the next turn's
  // expiry, so no deadline need watch for it).
  std::uint64_t nextStart(std::uint64_t now, std::uint64_t held) const;

  std::size_t size() const { return waiting_.size(); }
  bool empty() const { return waiting_.empty(); }
  std::uint64_t idAt(std::size_t index) const { return waiting_[index].id; }
  // Since when the front has waited; only when somebody waits.
  std::uint64_t frontSince() const { return waiting_.front().since; }
  // Each waiting web user's estimate, front first, in milliseconds from now
  // (kNoEstimate when only the connections limit holds it back): the rate's
  // slots as the starts of the last minute leave them. A connections limit
  // that holds the line too makes the wait longer than this.
  void estimates(std::uint64_t now, std::vector<std::uint64_t>& into);

 private:
  struct Waiting {
    std::uint64_t id;
    std::uint64_t since;
  };
  // Whether both limits let a login start now; if so, its start is counted.
  bool claimStart(std::uint64_t now, std::uint64_t held);
  void forgetOldStarts(std::uint64_t now);

  const LoginQueueLimits limits_;
  std::deque<Waiting> waiting_;       // oldest first
  std::deque<std::uint64_t> starts_;  // the starts of the last minute, oldest first
};

// "3rd in line to join the hub, about 20 s." for place 3 and 20 s; without
// the estimate when there is none.
std::string queuePlaceNotice(std::size_t place, std::uint64_t estimateMs);
// What a web user in line is told: on the live routes the place and the
// seconds as they are, for the page to show; on the old ones the notice that
// says it (their pages know the types up to 8 only). Place 0: the login
// starts now.
HubEvent queuePlaceEvent(bool liveForm, std::size_t place, std::uint64_t estimateMs);

}  // namespace tolvane
