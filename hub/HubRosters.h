// HubRosters: the roster of each hub address, handed to every connection
// made there, so the connections to one hub keep its users once. Owned by
// whoever makes the connections (the gateway's web users) for its life; it
// holds no roster itself: a roster lives while a connection holds it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "hub/HubRoster.h"

namespace tolvane {

class HubRosters {
 public:
  explicit HubRosters(HubRosterLimits limits = {}) : limits_(limits) {}

  // The roster of the address, made when no connection there holds one, or
  // when the one held has passed its bound (its connections are closing).
  std::shared_ptr<HubRoster> forAddress(std::uint32_t addressNetworkOrder, std::uint16_t port);
  // Addresses with a roster in use.
  std::size_t size() const;

 private:
  const HubRosterLimits limits_;
  std::map<std::uint64_t, std::weak_ptr<HubRoster>> byAddress_;
};

}  // namespace tolvane
