// HubRoster: the users of one hub address, each kept once for every hub
// connection there: its nick and its latest user information, both as shared
// texts. Connections hold it through a RosterView (what that connection has
// seen); an entry lives while at least one view has seen it. Shared by the
// connections to one address (see HubRosters) and freed with the last one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/SharedText.h"

namespace tolvane {

struct HubRosterLimits {
  // Distinct users, and bytes of their nicks and user information, that one
  // hub address may make the service keep. A hub that announces more closes
  // every connection there with a notice rather than growing without end or
  // being cut short unseen.
  std::size_t maxUsers = 100000;
  std::size_t maxBytes = 64 << 20;
};

class HubRoster {
 public:
  using Slot = std::uint32_t;
  static constexpr Slot kNoSlot = UINT32_MAX;

  explicit HubRoster(HubRosterLimits limits = {}) : limits_(limits) {}
  HubRoster(const HubRoster&) = delete;
  HubRoster& operator=(const HubRoster&) = delete;

  // The slot of a nick kept here, kNoSlot otherwise. Nicks compare byte for
  // byte, so "Bob" and "bob" are two users.
  Slot find(std::string_view nick) const;
  // The slot of the nick, taken if it is new; `info` replaces the user's
  // information unless absent (a greeting or a nick list carries none). A new
  // slot has no viewer: the caller marks it seen at once. kNoSlot, and the
  // roster overfull for good, when the limits would be passed.
  Slot store(std::string_view nick, std::optional<std::string_view> info);
  // A view has seen the slot's user, or no longer has; the last view to let
  // go frees the entry.
  void addViewer(Slot slot) { ++entries_[slot].viewers; }
  void removeViewer(Slot slot);

  const SharedText& nick(Slot slot) const { return entries_[slot].nick; }
  const SharedText& info(Slot slot) const { return entries_[slot].info; }
  std::uint32_t viewers(Slot slot) const { return entries_[slot].viewers; }
  std::size_t size() const { return byNick_.size(); }
  std::size_t textBytes() const { return textBytes_; }
  // The slots handed out so far, freed ones included: what a view's set spans.
  std::size_t slotCount() const { return entries_.size(); }

  bool overfull() const { return !overfullNotice_.empty(); }
  // Why the roster stopped taking users, as every connection here is told.
  const std::string& overfullNotice() const { return overfullNotice_; }

 private:
  struct Entry {
    SharedText nick;
    SharedText info;
    std::uint32_t viewers = 0;
  };

  const HubRosterLimits limits_;
  std::vector<Entry> entries_;
  std::vector<Slot> freeSlots_;
  // Keys view the bytes of each entry's nick text, which never move.
  std::unordered_map<std::string_view, Slot> byNick_;
  std::size_t textBytes_ = 0;
  std::string overfullNotice_;
};

}  // namespace tolvane
