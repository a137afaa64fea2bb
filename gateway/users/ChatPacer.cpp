/*
 * Spaces each user's lines by a fixed gap. offer lets a line through at once or queues it, takeDue
 * hands out what has fallen due, and nextDeadline tells when to call it. byDue_ holds one entry
 * per user with lines waiting, for the front line, and offer, takeDue and forget keep it in step
 * with queues_.
 */
#include "gateway/users/ChatPacer.h"

namespace tolvane {

// 5 lines in 10000 ms give a gap of 2001, so a sixth line goes no sooner than 10005 ms after the
// first.
ChatPacer::ChatPacer(std::uint32_t lines, std::uint64_t windowMs, ChatPacerLimits limits)
    : gapMs_(lines == 0 ? 0 : windowMs / lines + 1), limits_(limits) {}

ChatPacer::Offer ChatPacer::offer(std::uint64_t user, Line& line, std::uint64_t now) {
  if (gapMs_ == 0) return Offer::SendNow;
  Queue& queue = queues_[user];
  // A new user's nextFreeMs is 0, so its first line goes at once.
  if (queue.lines.empty() && now >= queue.nextFreeMs) {
    queue.nextFreeMs = now + gapMs_;
    return Offer::SendNow;
  }
  const std::size_t bytes = line.nick.size() + line.text.size();
  if (queue.lines.size() >= limits_.maxLines || queue.bytes + bytes > limits_.maxBytes) {
    return Offer::TooMuch;
  }
  if (queue.lines.empty()) queue.dueSlot = byDue_.emplace(queue.nextFreeMs, user);
  queue.bytes += bytes;
  queue.lines.push_back(std::move(line));
  return Offer::Queued;
}

void ChatPacer::takeDue(std::uint64_t now, std::vector<std::pair<std::uint64_t, Line>>& into) {
  while (!byDue_.empty() && byDue_.begin()->first <= now) {
    const std::uint64_t user = byDue_.begin()->second;
    byDue_.erase(byDue_.begin());
    Queue& queue = queues_.at(user);
    Line& line = queue.lines.front();
    queue.bytes -= line.nick.size() + line.text.size();
    into.emplace_back(user, std::move(line));
    queue.lines.pop_front();
    // From when it goes, not from when it was due: the hub counts the lines
    // as they arrive, and a late turn must not let the next one follow closer.
    queue.nextFreeMs = now + gapMs_;
    // With pacing on the gap is at least 1, so this entry lies past `now` and one call takes at
    // most one line per user.
    if (!queue.lines.empty()) queue.dueSlot = byDue_.emplace(queue.nextFreeMs, user);
  }
}

void ChatPacer::forget(std::uint64_t user) {
  const auto found = queues_.find(user);
  if (found == queues_.end()) return;
  if (!found->second.lines.empty()) byDue_.erase(found->second.dueSlot);
  queues_.erase(found);
}

std::uint64_t ChatPacer::nextDeadline() const {
  return byDue_.empty() ? UINT64_MAX : byDue_.begin()->first;
}

std::size_t ChatPacer::waiting(std::uint64_t user) const {
  const auto found = queues_.find(user);
  return found == queues_.end() ? 0 : found->second.lines.size();
}

}  // namespace tolvane
