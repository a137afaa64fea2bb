/*
 * Moves a web user's events from a waiting deque into a numbered chain of links, and drops them
 * from its front as they are acknowledged. arrive only stores and weighs; take gives the numbers
 * through add; reply then hands out the chain by sharing its first link. Running byte totals move
 * along with both ends of the chain, so a body's size is one subtraction. The memory of sends at
 * the end shares no state with the events.
 */
#include "gateway/users/LiveEvents.h"

#include <algorithm>
#include <utility>

namespace tolvane {

LiveEvents::Ack LiveEvents::acknowledge(std::uint64_t upTo) {
  if (upTo > highestGiven()) return Ack::Ahead;
  if (upTo < clientAcknowledged_) return Ack::Backwards;
  // Set before the links are dropped, because acknowledgeTaken compares it with liveCarried_ when
  // it decides whether numbers may be given again.
  clientAcknowledged_ = upTo;
  acknowledgeTaken(upTo);
  return Ack::Taken;
}

void LiveEvents::acknowledgeTaken(std::uint64_t upTo) {
  // After numbers went back, a second old reply may still name a higher one; without the bound the
  // loop would run past the chain's end into a null oldest_.
  upTo = std::min(upTo, highest_);
  while (acknowledged_ < upTo) {
    bytes_ -= weight(oldest_->event);
    acknowledgedEnd_ = oldest_->bodyEnd;
    acknowledgedOldEnd_ = oldest_->oldBodyEnd;
    ++acknowledged_;
    // A reply still being written may hold the link: it goes with the reply.
    std::shared_ptr<LiveEvent> next = oldest_->next;
    // Moved from the copy, not from the link's own `next`, which a reply or stream still holding
    // that link has yet to follow.
    oldest_ = std::move(next);
  }
  if (oldest_ != nullptr) return;
  newest_ = nullptr;
  // With live replies up to 3 and old polls having taken 4 and 5, the next event is 4 again. Had
  // the client itself acknowledged 5, numbering goes on at 6. The byte totals are not wound back,
  // as only their differences count.
  if (highest_ > liveCarried_ && liveCarried_ >= clientAcknowledged_) {
    highest_ = acknowledged_ = liveCarried_;
    highestEnd_ = acknowledgedEnd_;
    highestOldEnd_ = acknowledgedOldEnd_;
  }
}

void LiveEvents::add(std::deque<HubEvent>&& events) {
  for (HubEvent& event : events) {
    // Weight and line sizes are read before the event is moved into its link, and the number is
    // raised first because its digits count in the live line: 10 takes a byte more than 9.
    bytes_ += weight(event);
    ++highest_;
    highestEnd_ += liveLineSize(event, highest_);
    highestOldEnd_ += oldLineSize(event);
    auto link =
        std::make_shared<LiveEvent>(std::move(event), highest_, highestEnd_, highestOldEnd_);
    LiveEvent* const added = link.get();
    if (newest_ == nullptr) {
      oldest_ = std::move(link);
    } else {
      newest_->next = std::move(link);
    }
    newest_ = added;
  }
  // take passes arrived_ itself, whose moved-from events would otherwise stay and be numbered
  // again.
  events.clear();
}

void LiveEvents::arrive(HubEvent&& event) {
  arrivedBytes_ += weight(event);
  arrived_.push_back(std::move(event));
}

void LiveEvents::reweighArrived() {
  arrivedBytes_ = 0;
  for (const HubEvent& event : arrived_) arrivedBytes_ += weight(event);
}

std::size_t LiveEvents::take() {
  const std::size_t taken = arrived_.size();
  add(std::move(arrived_));
  arrivedBytes_ = 0;
  return taken;
}

std::deque<HubEvent> LiveEvents::copyWaiting() const {
  std::deque<HubEvent> copies;
  for (const LiveEvent* link = oldest_.get(); link != nullptr; link = link->next.get())
    copies.push_back(link->event);
  copies.insert(copies.end(), arrived_.begin(), arrived_.end());
  return copies;
}

LiveBodyWriter LiveEvents::reply(bool hubClosed, bool empty, LiveBodyWriter::Form form) {
  // Holds for an empty reply too, since its first line names highest_.
  if (form == LiveBodyWriter::Form::Live) liveCarried_ = highest_;
  if (empty) return LiveBodyWriter(nullptr, highest_, 0, 0, hubClosed, form);
  if (form == LiveBodyWriter::Form::Old)
    return LiveBodyWriter(oldest_, highest_, acknowledgedOldEnd_, highestOldEnd_, hubClosed, form);
  return LiveBodyWriter(oldest_, highest_, acknowledgedEnd_, highestEnd_, hubClosed, form);
}

LiveEvents::Send LiveEvents::seeSend(std::uint64_t number, std::uint64_t digest) const {
  if (sends_.empty() || number > sends_.back().number) return Send::New;
  for (const SendSeen& seen : sends_) {
    if (seen.number == number)
      return seen.digest == digest && seen.acted ? Send::Done : Send::Refused;
  }
  // After sends 1 to 65 the first is no longer remembered, so a repeat of it ends here rather than
  // being acted on twice.
  return Send::Refused;
}

void LiveEvents::noteSend(std::uint64_t number, std::uint64_t digest, bool acted) {
  sends_.push_back(SendSeen{number, digest, acted});
  if (sends_.size() > kRememberedSends) sends_.pop_front();
}

// FNV-1a over the kind, then each text behind its length, so that two
// requests whose texts split the same bytes differently ("a", "b/c" and
// "a/b", "c") never run together. A clash of two digests would take a
// changed repeat for the same one: rare enough for a client's own mistake.
std::uint64_t LiveEvents::sendDigest(char kind, std::string_view target, std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
  };
  const auto mixLength = [&mix](std::size_t length) {
    const std::string_view digits(reinterpret_cast<const char*>(&length), sizeof length);
    mix(digits);
  };
  mix(std::string_view(&kind, 1));
  mixLength(target.size());
  mix(target);
  mixLength(text.size());
  mix(text);
  return hash;
}

}  // namespace tolvane
