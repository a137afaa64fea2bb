#include "bench/SoakLedger.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace tolvane {

namespace {

constexpr std::uint32_t kNoPosition = UINT32_MAX;

std::uint32_t elapsed(std::uint32_t from, std::uint32_t to) { return to >= from ? to - from : 0; }

}  // namespace

void DelayHistogram::add(double ms) {
  const double rounded = std::max(0.0, std::round(ms));
  buckets_[std::min<std::size_t>(static_cast<std::size_t>(rounded), kBuckets)]++;
  ++count_;
}

double DelayHistogram::percentile(double fraction) const {
  if (count_ == 0) return 0;
  const auto rank = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count_))));
  std::uint64_t seen = 0;
  for (std::size_t bucket = 0; bucket <= kBuckets; ++bucket) {
    seen += buckets_[bucket];
    if (seen >= rank) return static_cast<double>(bucket);
  }
  return static_cast<double>(kBuckets);
}

std::uint32_t SoakLedger::newChat(std::uint32_t sender, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  chats_.push_back(Sent{sender, 0, ms});
  return static_cast<std::uint32_t>(chats_.size() - 1);
}

std::uint32_t SoakLedger::newPrivate(std::uint32_t sender, std::uint32_t target, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  privates_.push_back(Sent{sender, target, ms});
  return static_cast<std::uint32_t>(privates_.size() - 1);
}

void SoakLedger::chatAnswered(std::uint32_t serial, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (serial < chats_.size()) chats_[serial].answeredMs = ms;
}

void SoakLedger::privateAnswered(std::uint32_t serial, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (serial < privates_.size()) privates_[serial].answeredMs = ms;
}

void SoakLedger::chatRelayed(std::uint32_t serial, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A serial the soak never made, or one read twice, is the hub's fault, not
  // the service's: it leaves the hub's order as it was.
  if (serial >= chats_.size() || chats_[serial].relayedMs != kNoTime) return;
  chats_[serial].relayedMs = ms;
  hubOrder_.push_back(serial);
}

SoakVerdict SoakLedger::check(const std::vector<const SoakUser*>& users,
                              std::uint32_t marginMs) const {
  std::lock_guard<std::mutex> lock(mutex_);
  SoakVerdict verdict;
  verdict.chatLines = chats_.size();
  verdict.privateMessages = privates_.size();
  std::vector<std::uint32_t> position(chats_.size(), kNoPosition);
  for (std::size_t p = 0; p < hubOrder_.size(); ++p)
    position[hubOrder_[p]] = static_cast<std::uint32_t>(p);
  for (const Sent& chat : chats_) {
    if (chat.answeredMs != kNoTime && chat.relayedMs == kNoTime) ++verdict.neverRelayed;
  }
  for (const SoakUser* user : users) {
    checkChat(*user, marginMs, position, verdict);
    checkPrivate(*user, marginMs, verdict);
  }
  return verdict;
}

// A web user's chat lines, mapped to their places in the hub's order, must
// rise without a gap: from the first line it got (or the first said after its
// login notice, if that came earlier) to the last it got (or the last whose
// saying was answered a margin before its last request, if that came later).
// Once the hub relayed one line to it, it relays every later one until the
// connection ends, which comes after the web user's last request.
void SoakLedger::checkChat(const SoakUser& user, std::uint32_t marginMs,
                           const std::vector<std::uint32_t>& position, SoakVerdict& verdict) const {
  const std::size_t lines = hubOrder_.size();
  std::size_t low = lines;
  if (user.loginMs != kNoTime) {
    for (std::size_t p = 0; p < lines; ++p) {
      if (chats_[hubOrder_[p]].askedMs > user.loginMs) {
        low = p;
        break;
      }
    }
  }
  std::int64_t high = -1;
  if (user.loginMs != kNoTime && user.lastRequestMs != kNoTime && user.lastRequestMs > marginMs) {
    const std::uint32_t cutoff = user.lastRequestMs - marginMs;
    for (std::size_t p = lines; p-- > 0;) {
      const std::uint32_t answered = chats_[hubOrder_[p]].answeredMs;
      if (answered != kNoTime && answered < cutoff) {
        high = static_cast<std::int64_t>(p);
        break;
      }
    }
  }
  std::vector<char> seen(lines, 0);
  std::int64_t highest = -1;
  for (const Delivery& delivery : user.chats) {
    const std::uint32_t p =
        delivery.serial < position.size() ? position[delivery.serial] : kNoPosition;
    if (p == kNoPosition) {
      ++verdict.misdelivered;
      continue;
    }
    if (seen[p]) {
      ++verdict.duplicated;
      continue;
    }
    seen[p] = 1;
    ++verdict.delivered;
    if (static_cast<std::int64_t>(p) < highest) ++verdict.reordered;
    highest = std::max<std::int64_t>(highest, p);
    low = std::min<std::size_t>(low, p);
    verdict.chatDelay.add(elapsed(chats_[delivery.serial].relayedMs, delivery.ms));
  }
  high = std::max(high, highest);
  for (std::int64_t p = static_cast<std::int64_t>(low); p <= high; ++p) {
    ++verdict.expected;
    if (!seen[static_cast<std::size_t>(p)]) ++verdict.lost;
  }
}

// Private messages are checked per sender: each sender's messages to this web
// user keep their order, and every one asked for after its login notice and
// answered a margin before its last request must have come.
void SoakLedger::checkPrivate(const SoakUser& user, std::uint32_t marginMs,
                              SoakVerdict& verdict) const {
  std::unordered_set<std::uint32_t> seen;
  std::unordered_map<std::uint32_t, std::uint32_t> lastBySender;
  for (const Delivery& delivery : user.privates) {
    if (delivery.serial >= privates_.size() || privates_[delivery.serial].target != user.serial) {
      ++verdict.misdelivered;
      continue;
    }
    if (!seen.insert(delivery.serial).second) {
      ++verdict.duplicated;
      continue;
    }
    ++verdict.delivered;
    const Sent& sent = privates_[delivery.serial];
    const auto [last, first] = lastBySender.try_emplace(sent.sender, delivery.serial);
    if (!first) {
      if (delivery.serial < last->second) ++verdict.reordered;
      last->second = std::max(last->second, delivery.serial);
    }
    if (sent.answeredMs != kNoTime) verdict.privateDelay.add(elapsed(sent.answeredMs, delivery.ms));
  }
  if (user.loginMs == kNoTime || user.lastRequestMs == kNoTime || user.lastRequestMs <= marginMs)
    return;
  const std::uint32_t cutoff = user.lastRequestMs - marginMs;
  for (std::uint32_t serial = 0; serial < privates_.size(); ++serial) {
    const Sent& sent = privates_[serial];
    if (sent.target != user.serial || sent.askedMs <= user.loginMs) continue;
    if (sent.answeredMs == kNoTime || sent.answeredMs >= cutoff) continue;
    ++verdict.expected;
    if (seen.count(serial) == 0) ++verdict.lost;
  }
}

}  // namespace tolvane
