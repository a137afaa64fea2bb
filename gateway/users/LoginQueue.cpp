#include "gateway/users/LoginQueue.h"

#include <algorithm>

namespace tolvane {

LoginQueue::Admission LoginQueue::admit(std::uint64_t id, std::uint64_t now, std::uint64_t held) {
  if (waiting_.empty() && claimStart(now, held)) return Admission::Start;
  if (waiting_.size() >= limits_.maxWaiting) return Admission::Full;
  waiting_.push_back({id, now});
  return Admission::Wait;
}

std::optional<LoginQueue::Started> LoginQueue::takeNext(std::uint64_t now, std::uint64_t held) {
  if (waiting_.empty() || !claimStart(now, held)) return std::nullopt;
  const Waiting front = waiting_.front();
  waiting_.pop_front();
  return Started{front.id, now - front.since};
}

// Linear, within maxWaiting: a web user leaves the line far less often than
// it moves, and an index beside the line would be kept at every move.
bool LoginQueue::remove(std::uint64_t id) {
  const auto found =
      std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.id == id; });
  if (found == waiting_.end()) return false;
  waiting_.erase(found);
  return true;
}

std::uint64_t LoginQueue::nextStart(std::uint64_t now, std::uint64_t held) const {
  if (waiting_.empty()) return UINT64_MAX;
  if (limits_.perMinute != 0) {
    // The starts that still count at `now`: those within the last minute.
    const auto counting = std::count_if(starts_.begin(), starts_.end(),
                                        [&](std::uint64_t at) { return at + kWindowMs > now; });
    if (static_cast<std::uint64_t>(counting) >= limits_.perMinute) {
      return starts_[starts_.size() - static_cast<std::size_t>(counting)] + kWindowMs;
    }
  }
  // Room by the rate: the front starts as soon as a connection is free,
  // which the next expiry sees.
  if (limits_.maxConnections != 0 && held >= limits_.maxConnections) return UINT64_MAX;
  return now;
}

void LoginQueue::estimates(std::uint64_t now, std::vector<std::uint64_t>& into) {
  into.assign(waiting_.size(), kNoEstimate);
  if (limits_.perMinute == 0) return;
  forgetOldStarts(now);
  // The j-th start from now may come no sooner than a minute after the start
  // perMinute places before it, be that one of the last minute's or an
  // earlier one of these.
  const std::size_t rate = static_cast<std::size_t>(limits_.perMinute);
  const std::size_t past = starts_.size();
  std::vector<std::uint64_t> at(waiting_.size(), now);
  for (std::size_t j = 0; j < waiting_.size(); ++j) {
    if (past + j >= rate) {
      const std::size_t before = past + j - rate;  // 0-based over past starts, then these
      at[j] = std::max(now, (before < past ? starts_[before] : at[before - past]) + kWindowMs);
    }
    // Held back by the connections limit alone: when is up to others.
    if (at[j] > now) into[j] = at[j] - now;
  }
}

bool LoginQueue::claimStart(std::uint64_t now, std::uint64_t held) {
  if (limits_.maxConnections != 0 && held >= limits_.maxConnections) return false;
  if (limits_.perMinute == 0) return true;
  forgetOldStarts(now);
  if (starts_.size() >= limits_.perMinute) return false;
  starts_.push_back(now);
  return true;
}

void LoginQueue::forgetOldStarts(std::uint64_t now) {
  while (!starts_.empty() && starts_.front() + kWindowMs <= now) starts_.pop_front();
}

namespace {

std::string ordinal(std::size_t number) {
  const std::size_t lastTwo = number % 100;
  const char* suffix = "th";
  if (lastTwo < 11 || lastTwo > 13) {
    if (number % 10 == 1) suffix = "st";
    if (number % 10 == 2) suffix = "nd";
    if (number % 10 == 3) suffix = "rd";
  }
  return std::to_string(number) + suffix;
}

}  // namespace

std::string queuePlaceNotice(std::size_t place, std::uint64_t estimateMs) {
  std::string text = ordinal(place) + " in line to join the hub";
  if (estimateMs != LoginQueue::kNoEstimate)
    text += ", about " + std::to_string((estimateMs + 999) / 1000) + " s";
  return text + ".";
}

HubEvent queuePlaceEvent(bool liveForm, std::size_t place, std::uint64_t estimateMs) {
  if (liveForm) {
    const bool known = place != 0 && estimateMs != LoginQueue::kNoEstimate;
    return HubEvent{HubEventType::LoginQueue, std::to_string(place),
                    known ? std::to_string((estimateMs + 999) / 1000) : std::string()};
  }
  return HubEvent{HubEventType::Notice, "",
                  place == 0 ? std::string("Your turn to join the hub has come.")
                             : queuePlaceNotice(place, estimateMs)};
}

}  // namespace tolvane
