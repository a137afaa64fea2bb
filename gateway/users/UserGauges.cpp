/*
 * Keeps running totals by taking out what a web user last contributed and adding its present
 * figures, so no reading walks the web users.
 */
#include "gateway/users/UserGauges.h"

namespace tolvane {

void UserGauges::update(Counted& counted, const Now& now) {
  if (counted.tracked) {
    --hubs_[static_cast<std::size_t>(counted.state)];
    removeWaiting(counted.waiting);
  }
  ++hubs_[static_cast<std::size_t>(now.state)];
  addWaiting(now.waiting);
  // A hub client's byte counts only grow; a fresh record starts at zero.
  bytesIn_ += now.bytesIn - counted.bytesIn;
  bytesOut_ += now.bytesOut - counted.bytesOut;
  counted = {true, now.state, now.waiting, now.bytesIn, now.bytesOut};
}

void UserGauges::forget(Counted& counted) {
  if (!counted.tracked) return;
  --hubs_[static_cast<std::size_t>(counted.state)];
  removeWaiting(counted.waiting);
  // Makes a second forget do nothing.
  counted.tracked = false;
  counted.waiting = 0;
}

std::uint64_t UserGauges::waitingLargest() const {
  return byWaiting_.empty() ? 0 : byWaiting_.rbegin()->first;
}

void UserGauges::addWaiting(std::size_t waiting) {
  waiting_ += waiting;
  if (waiting != 0) ++byWaiting_[waiting];
}

void UserGauges::removeWaiting(std::size_t waiting) {
  waiting_ -= waiting;
  // Zero is never a key, so the lookup below would find no entry.
  if (waiting == 0) return;
  const auto found = byWaiting_.find(waiting);
  // An emptied key must go, or waitingLargest would still report it: with web users at 9 and 4,
  // the 9 leaving makes 4 the largest.
  if (--found->second == 0) byWaiting_.erase(found);
}

}  // namespace tolvane
