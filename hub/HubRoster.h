// HubRoster: the users of one hub address, each kept once for every hub
// connection there (its nick and latest user information, shared texts), and
// the operators and topic the hub sends them all. Connections hold it through
// a RosterView (what that connection has seen); an entry lives while a view
// has seen it. Shared by the connections to one address (see HubRosters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hub/HubTexts.h"
#include "text/SharedText.h"

namespace tolvane {

struct HubRosterLimits {
  // Distinct users, and bytes of their nicks and user information, that one
  // hub address may make the service keep. A hub that announces more closes
  // every connection there with a notice rather than growing without end or
  // being cut short unseen.
  std::size_t maxUsers = 100000;
  std::size_t maxBytes = 64 << 20;
  // The operator list and topic, each kept once here (see HubTexts).
  HubTextLimits texts;
};

class HubRoster {
 public:
  using Slot = std::uint32_t;
  static constexpr Slot kNoSlot = UINT32_MAX;

  explicit HubRoster(HubRosterLimits limits = {}) : limits_(limits), texts_(limits.texts) {}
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
  // The user's information as a web user is shown it, made from the
  // information by the first connection that asks and kept until the
  // information changes; empty until then. Not counted against the bound:
  // made from the information, it is at most three bytes per byte of it
  // (UTF-8 from a hub's encoding) and a number.
  const SharedText& details(Slot slot) const { return entries_[slot].details; }
  void keepDetails(Slot slot, SharedText details) { entries_[slot].details = std::move(details); }
  std::uint32_t viewers(Slot slot) const { return entries_[slot].viewers; }
  std::size_t size() const { return byNick_.size(); }
  std::size_t textBytes() const { return textBytes_; }
  // The slots handed out so far, freed ones included: what a view's set spans.
  std::size_t slotCount() const { return entries_.size(); }

  // What the hub sends every connection alike, its operator list and topic.
  // Each connection brings its own copy of the line: what the first made of
  // it is handed to each that brings the same, so a thousand connections
  // parse it once and hold one text. Only the latest line of each kind is
  // kept, apart from the bound on users.
  HubTexts& texts() { return texts_; }

  bool overfull() const { return !overfullNotice_.empty(); }
  // Why the roster stopped taking users, as every connection here is told.
  const std::string& overfullNotice() const { return overfullNotice_; }

 private:
  struct Entry {
    SharedText nick;
    SharedText info;
    SharedText details;
    std::uint32_t viewers = 0;
  };

  const HubRosterLimits limits_;
  std::vector<Entry> entries_;
  std::vector<Slot> freeSlots_;
  // Keys view the bytes of each entry's nick text, which never move.
  std::unordered_map<std::string_view, Slot> byNick_;
  std::size_t textBytes_ = 0;
  HubTexts texts_;
  std::string overfullNotice_;
};

}  // namespace tolvane
