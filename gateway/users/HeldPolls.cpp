#include "gateway/users/HeldPolls.h"

#include <cassert>

namespace tolvane {

void HeldPolls::hold(std::uint64_t user, std::uint64_t connection, std::uint64_t deadline) {
  // REQUIRES: the web user holds no poll (a newer poll ends the older
  // first), and the connection is held for nobody; overwriting either would
  // leave a connection held that no deadline or web user leads back to.
  assert(heldFor(user) == 0);
  assert(userOf(connection) == 0);
  const Slot slot = byDeadline_.emplace(deadline, connection).first;
  byConnection_[connection] = Held{user, slot};
  byUser_[user] = connection;
}

std::uint64_t HeldPolls::heldFor(std::uint64_t user) const {
  const auto found = byUser_.find(user);
  return found == byUser_.end() ? 0 : found->second;
}

std::uint64_t HeldPolls::userOf(std::uint64_t connection) const {
  const auto found = byConnection_.find(connection);
  return found == byConnection_.end() ? 0 : found->second.user;
}

void HeldPolls::release(std::uint64_t connection) {
  const auto found = byConnection_.find(connection);
  if (found == byConnection_.end()) return;
  const auto owner = byUser_.find(found->second.user);
  if (owner != byUser_.end() && owner->second == connection) byUser_.erase(owner);
  byDeadline_.erase(found->second.slot);
  byConnection_.erase(found);
}

std::uint64_t HeldPolls::due(std::uint64_t now) const {
  if (byDeadline_.empty() || byDeadline_.begin()->first > now) return 0;
  return byDeadline_.begin()->second;
}

std::uint64_t HeldPolls::nextDeadline() const {
  return byDeadline_.empty() ? UINT64_MAX : byDeadline_.begin()->first;
}

}  // namespace tolvane
