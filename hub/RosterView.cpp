// The view's set is a bitset over the roster's slots: 1.25 KB for a hub of
// 10 000 users, where a set of nicks (the rejected alternative) would cost
// each connection a node and a copy of every nick.
#include "hub/RosterView.h"

#include <bit>
#include <utility>

namespace tolvane {

namespace {

constexpr std::size_t kBitsPerWord = 64;

}  // namespace

void RosterView::attach(std::shared_ptr<HubRoster> roster) {
  // The old roster's viewers must be removed while roster_ still points to it, and the old bits
  // are slot numbers of that roster only.
  release();
  roster_ = std::move(roster);
}

void RosterView::release() {
  if (roster_ != nullptr) {
    for (std::size_t word = 0; word < bits_.size(); ++word) {
      // Each round clears the lowest set bit, so the loop runs once per slot seen: bit 3 of word 1
      // gives slot 67.
      for (std::uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1) {
        const auto slot = static_cast<HubRoster::Slot>(
            word * kBitsPerWord + static_cast<std::size_t>(std::countr_zero(bits)));
        roster_->removeViewer(slot);
      }
    }
  }
  roster_.reset();
  // With no roster and no bits left, a second release, such as the destructor's, does nothing.
  bits_.clear();
  bits_.shrink_to_fit();
  seen_ = 0;
}

bool RosterView::test(HubRoster::Slot slot) const {
  const std::size_t word = slot / kBitsPerWord;
  // A slot beyond the words held reads as not seen, since the set grows only in see().
  return word < bits_.size() && ((bits_[word] >> (slot % kBitsPerWord)) & 1U) != 0;
}

RosterView::Seen RosterView::see(std::string_view nick, std::optional<std::string_view> info,
                                 SharedText& shared) {
  if (roster_ == nullptr) roster_ = std::make_shared<HubRoster>();
  const HubRoster::Slot slot = roster_->store(nick, info);
  if (slot == HubRoster::kNoSlot) return Seen::Refused;
  shared = roster_->nick(slot);
  // Returning here keeps it to one addViewer per slot seen, which leave() or release() matches
  // with one removeViewer.
  if (test(slot)) return Seen::Updated;
  const std::size_t word = slot / kBitsPerWord;
  // Slot 130 needs word 2, so the set grows to three words, the new ones zero.
  if (word >= bits_.size()) bits_.resize(word + 1);
  bits_[word] |= std::uint64_t{1} << (slot % kBitsPerWord);
  ++seen_;
  roster_->addViewer(slot);
  return Seen::Joined;
}

void RosterView::leave(std::string_view nick, SharedText& shared) {
  const HubRoster::Slot slot = roster_ == nullptr ? HubRoster::kNoSlot : roster_->find(nick);
  if (slot == HubRoster::kNoSlot) {
    shared = SharedText(nick);
    return;
  }
  shared = roster_->nick(slot);
  // The roster may know the nick through another connection; removing a viewer this view never
  // added would upset the pairing.
  if (!test(slot)) return;
  bits_[slot / kBitsPerWord] &= ~(std::uint64_t{1} << (slot % kBitsPerWord));
  --seen_;
  roster_->removeViewer(slot);
}

std::size_t RosterView::count(std::string_view nick) const {
  return slotSeen(nick) != HubRoster::kNoSlot ? 1 : 0;
}

SharedText RosterView::info(std::string_view nick) const {
  const HubRoster::Slot slot = slotSeen(nick);
  return slot != HubRoster::kNoSlot ? roster_->info(slot) : SharedText();
}

HubRoster::Slot RosterView::slotSeen(std::string_view nick) const {
  const HubRoster::Slot slot = roster_ == nullptr ? HubRoster::kNoSlot : roster_->find(nick);
  // A nick that only other connections have seen gives kNoSlot, as an unknown one does.
  return slot != HubRoster::kNoSlot && test(slot) ? slot : HubRoster::kNoSlot;
}

const KeptHubText& RosterView::keepHubText(HubTexts::Kind kind, std::string_view line,
                                           platform::TextEncoding* encoding) {
  // The operator list or topic may come before any user is announced, so the roster may have to be
  // made here too.
  if (roster_ == nullptr) roster_ = std::make_shared<HubRoster>();
  return roster_->texts().keep(kind, line, encoding);
}

const KeptHubText* RosterView::dropOperator(std::string_view nick,
                                            platform::TextEncoding* encoding) {
  return roster_ == nullptr ? nullptr : roster_->texts().dropOperator(nick, encoding);
}

}  // namespace tolvane
