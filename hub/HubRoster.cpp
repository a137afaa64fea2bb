// The roster's slots: a vector of entries with a stack of freed slots, so a
// view can name an entry by a small number (its set is a bitset), and a hash
// from nick to slot. The alternative, one map per connection, cost every web
// user the whole hub again.
#include "hub/HubRoster.h"

#include <utility>

#include "text/FormatString.h"

namespace tolvane {

HubRoster::Slot HubRoster::find(std::string_view nick) const {
  const auto found = byNick_.find(nick);
  return found == byNick_.end() ? kNoSlot : found->second;
}

HubRoster::Slot HubRoster::store(std::string_view nick, std::optional<std::string_view> info) {
  if (overfull()) return kNoSlot;
  Slot slot = find(nick);
  const std::size_t keptInfo = slot == kNoSlot ? 0 : entries_[slot].info.size();
  const std::size_t oldBytes = slot == kNoSlot ? 0 : nick.size() + keptInfo;
  const std::size_t newBytes = nick.size() + (info ? info->size() : keptInfo);
  if (slot == kNoSlot && byNick_.size() >= limits_.maxUsers) {
    overfullNotice_ =
        formatString("The hub announced more users than this service keeps (%zu); disconnected.",
                     limits_.maxUsers);
    return kNoSlot;
  }
  if (textBytes_ - oldBytes + newBytes > limits_.maxBytes) {
    overfullNotice_ = formatString(
        "The hub announced more user information than this service keeps (%zu bytes); "
        "disconnected.",
        limits_.maxBytes);
    return kNoSlot;
  }
  if (slot == kNoSlot) {
    if (freeSlots_.empty()) {
      slot = static_cast<Slot>(entries_.size());
      entries_.emplace_back();
    } else {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
    }
    entries_[slot].nick = SharedText(nick);
    byNick_.emplace(entries_[slot].nick.view(), slot);
  }
  // The same information from the next connection keeps the text there is.
  if (info && entries_[slot].info != *info) {
    entries_[slot].info = SharedText(*info);
    entries_[slot].details = SharedText();
  }
  textBytes_ = textBytes_ - oldBytes + newBytes;
  return slot;
}

void HubRoster::removeViewer(Slot slot) {
  Entry& entry = entries_[slot];
  if (--entry.viewers > 0) return;
  textBytes_ -= entry.nick.size() + entry.info.size();
  byNick_.erase(entry.nick.view());
  entry = Entry();
  freeSlots_.push_back(slot);
}

}  // namespace tolvane
