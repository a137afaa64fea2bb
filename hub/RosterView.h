// RosterView: one hub connection's share of its hub's roster: the set of
// entries that this connection has seen announced and not seen leave, so a
// join is told from an update by what this connection saw, never by what
// another one did. Owned by the connection's session; it lets go of its
// entries when it is released or destroyed. Without a roster attached it
// makes one of its own on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "hub/HubRoster.h"
#include "text/SharedText.h"

namespace tolvane {

class RosterView {
 public:
  enum class Seen { Joined, Updated, Refused };

  RosterView() = default;
  RosterView(const RosterView&) = delete;
  RosterView& operator=(const RosterView&) = delete;
  ~RosterView() { release(); }

  // Shares the roster of the connection's hub address from now on; what was
  // seen before is let go.
  void attach(std::shared_ptr<HubRoster> roster);
  // Lets go of every entry seen and of the roster.
  void release();

  // The hub announced the nick (with its information, or none):
  // Joined unless this view had seen it, Refused when the roster is full.
  // `shared` is then the roster's own text of the nick.
  Seen see(std::string_view nick, std::optional<std::string_view> info, SharedText& shared);
  // The hub said the nick left. `shared` becomes the roster's text of the
  // nick when it knows it, a text of its own otherwise.
  void leave(std::string_view nick, SharedText& shared);

  // Users this view has seen, and whether it has seen one (1) or not (0).
  std::size_t size() const { return seen_; }
  std::size_t count(std::string_view nick) const;
  // The latest information the roster keeps for a nick this view has seen.
  SharedText info(std::string_view nick) const;
  // The roster's slot of a nick this view has seen, kNoSlot otherwise.
  HubRoster::Slot slotSeen(std::string_view nick) const;
  // What a line the hub sends every connection alike comes to, as the
  // roster keeps it once (see HubTexts::keep).
  const KeptHubText& keepHubText(HubTexts::Kind kind, std::string_view line,
                                 platform::TextEncoding* encoding);
  // A user quit: it leaves the address's operators (see HubTexts::dropOperator).
  const KeptHubText* dropOperator(std::string_view nick, platform::TextEncoding* encoding);
  // The roster shared, null before first use or once released.
  const std::shared_ptr<HubRoster>& roster() const { return roster_; }

 private:
  bool test(HubRoster::Slot slot) const;

  std::shared_ptr<HubRoster> roster_;
  std::vector<std::uint64_t> bits_;  // bit n: slot n seen
  std::size_t seen_ = 0;
};

}  // namespace tolvane
