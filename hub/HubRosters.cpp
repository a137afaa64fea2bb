// Keyed by the address connected to, not the name looked up: two names of one
// hub cost a second roster, while one roster for two hubs would mix their users.
#include "hub/HubRosters.h"

#include <iterator>

namespace tolvane {

std::shared_ptr<HubRoster> HubRosters::forAddress(std::uint32_t addressNetworkOrder,
                                                  std::uint16_t port) {
  // Rosters whose last connection has gone are forgotten on the way.
  for (auto entry = byAddress_.begin(); entry != byAddress_.end();) {
    entry = entry->second.expired() ? byAddress_.erase(entry) : std::next(entry);
  }
  std::weak_ptr<HubRoster>& held = byAddress_[(std::uint64_t{addressNetworkOrder} << 16) | port];
  std::shared_ptr<HubRoster> roster = held.lock();
  if (roster == nullptr || roster->overfull()) {
    roster = std::make_shared<HubRoster>(limits_);
    held = roster;
  }
  return roster;
}

std::size_t HubRosters::size() const {
  std::size_t inUse = 0;
  for (const auto& [address, roster] : byAddress_) {
    if (!roster.expired()) ++inUse;
  }
  return inUse;
}

}  // namespace tolvane
