// UserGauges: what the web users hold now, kept as it changes, so a scrape
// of the status port reads a handful of numbers whatever the number of web
// users: hub connections by state, the events waiting (in all and for the
// one with the most) and the bytes of the hub connections, gone ones too.
// One per WebUsers, which tells it each web user's figures after every
// change (WebUsers::recount) and once more as the web user goes; pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "hub/HubClient.h"

namespace tolvane {

class UserGauges {
 public:
  // One web user's figures as they were last counted; kept in its WebUser.
  struct Counted {
    bool tracked = false;
    HubClient::State state = HubClient::State::AwaitingAddress;
    std::size_t waiting = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
  };
  struct Now {
    HubClient::State state;
    std::size_t waiting;  // events not handed out, and handed out but not acknowledged
    std::uint64_t bytesIn;
    std::uint64_t bytesOut;
  };

  // The web user's figures are `now`: the gauges move by the difference to
  // what `counted` says they were, and `counted` becomes `now`.
  void update(Counted& counted, const Now& now);
  // The web user is gone: its state and waiting events leave the gauges;
  // the bytes its hub connection moved stay counted.
  void forget(Counted& counted);

  std::uint64_t hubs(HubClient::State state) const {
    return hubs_[static_cast<std::size_t>(state)];
  }
  std::uint64_t waiting() const { return waiting_; }
  std::uint64_t waitingLargest() const;
  std::uint64_t hubBytesIn() const { return bytesIn_; }
  std::uint64_t hubBytesOut() const { return bytesOut_; }

 private:
  void addWaiting(std::size_t waiting);
  void removeWaiting(std::size_t waiting);

  std::array<std::uint64_t, 4> hubs_{};  // by HubClient::State
  std::uint64_t waiting_ = 0;
  // How many web users have each number of events waiting, those with none
  // left out: the largest is the last key. A running maximum was rejected:
  // it cannot come down when the web user with the most takes its events
  // without a walk over the others.
  std::map<std::size_t, std::size_t> byWaiting_;
  std::uint64_t bytesIn_ = 0;
  std::uint64_t bytesOut_ = 0;
};

}  // namespace tolvane
