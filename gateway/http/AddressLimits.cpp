/*
 * Keeps two counts per address: connections open now, raised and lowered in pairs, and joins
 * inside a sliding window, lowered as old joins expire. Expiry happens only within takeJoin, so no
 * timer is needed.
 */
#include "gateway/http/AddressLimits.h"

namespace tolvane {

bool AddressLimits::openConnection(const std::string& address) {
  if (!limitsConnections()) return true;
  std::uint32_t& open = open_[address];
  // A new address starts at 0 and the limit is at least 1 here, so a refusal never leaves a zero
  // entry behind.
  if (open >= connectionsPerAddress_) return false;
  ++open;
  return true;
}

void AddressLimits::closeConnection(const std::string& address) {
  const auto found = open_.find(address);
  if (found == open_.end()) return;
  if (--found->second == 0) open_.erase(found);
}

std::uint32_t AddressLimits::openConnections(const std::string& address) const {
  const auto found = open_.find(address);
  return found == open_.end() ? 0 : found->second;
}

bool AddressLimits::takeJoin(const std::string& address, std::uint64_t now) {
  if (!limitsJoins()) return true;
  forgetJoinsBefore(now);
  std::uint32_t& recent = recentJoins_[address];
  if (recent >= joinsPerMinute_) return false;
  ++recent;
  joins_.push_back(Join{now, address});
  return true;
}

// Drops the joins that have left the window; their addresses count one less.
void AddressLimits::forgetJoinsBefore(std::uint64_t now) {
  // A join at 1000 is dropped once now reaches 61000.
  while (!joins_.empty() && joins_.front().at + kJoinWindowMs <= now) {
    const auto found = recentJoins_.find(joins_.front().address);
    if (found != recentJoins_.end() && --found->second == 0) recentJoins_.erase(found);
    joins_.pop_front();
  }
}

}  // namespace tolvane
