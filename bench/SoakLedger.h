// SoakLedger: what the soak sent and what each web user received, and the
// check that every line meant for a web user reached it exactly once and in
// the hub's order. Chat lines and private messages carry a serial ("c17",
// "p4"); the ledger keeps when each was asked for and answered, when the
// hub relayed each chat line (seen by the hub witness), and each web user's
// deliveries. Thread-safe for the recording calls; check() runs once, after
// every thread of the soak has ended. Times are milliseconds of the soak's clock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

inline constexpr std::uint32_t kNoTime = UINT32_MAX;

struct Delivery {
  std::uint32_t serial;
  std::uint32_t ms;  // when the reply that carried it was read
};

// One web user of the soak, from its creating request until the service
// drops it. Every field but `leaving` is touched by one thread at a time:
// the worker that serves its request (the scheduler hands it on).
struct SoakUser {
  std::uint32_t serial = 0;
  std::string cid;
  std::string nick;
  bool chatter = false;
  std::atomic<bool> leaving{false};
  // The reply that carried the login notice: the hub has it from then on.
  std::uint32_t loginMs = kNoTime;
  // The start of the last request whose reply was read: everything pending
  // then was handed out.
  std::uint32_t lastRequestMs = kNoTime;
  std::vector<Delivery> chats;
  std::vector<Delivery> privates;
  std::size_t closedTails = 0;  // "-1||" seen: its hub connection ended
  std::size_t failedRequests = 0;
};

// Delays in whole milliseconds, read back as percentiles.
class DelayHistogram {
 public:
  void add(double ms);
  double percentile(double fraction) const;
  std::uint64_t count() const { return count_; }

 private:
  static constexpr std::size_t kBuckets = 60000;
  std::vector<std::uint64_t> buckets_ = std::vector<std::uint64_t>(kBuckets + 1, 0);
  std::uint64_t count_ = 0;
};

struct SoakVerdict {
  std::uint64_t expected = 0;   // deliveries that had to happen
  std::uint64_t delivered = 0;  // distinct lines received (some beyond the expected, at the edges)
  std::uint64_t lost = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t reordered = 0;
  // Received although nobody sent it so, or not meant for this web user.
  std::uint64_t misdelivered = 0;
  // Said, answered, and never relayed by the hub: lost on the way in.
  std::uint64_t neverRelayed = 0;
  std::uint64_t chatLines = 0;
  std::uint64_t privateMessages = 0;
  DelayHistogram chatDelay;     // from the hub's send (the witness's read)
  DelayHistogram privateDelay;  // from the sender's request being answered
};

class SoakLedger {
 public:
  // A new line of `sender`, asked for at `ms`; its serial goes into the text.
  std::uint32_t newChat(std::uint32_t sender, std::uint32_t ms);
  std::uint32_t newPrivate(std::uint32_t sender, std::uint32_t target, std::uint32_t ms);
  // The request that said it was answered (the service handed it to the hub).
  void chatAnswered(std::uint32_t serial, std::uint32_t ms);
  void privateAnswered(std::uint32_t serial, std::uint32_t ms);
  // The witness read the chat line from the hub: the hub's order.
  void chatRelayed(std::uint32_t serial, std::uint32_t ms);

  // Lines closer than `marginMs` to a web user's last request are not
  // required of it (they may still have been on their way).
  SoakVerdict check(const std::vector<const SoakUser*>& users, std::uint32_t marginMs) const;

 private:
  struct Sent {
    std::uint32_t sender;
    std::uint32_t target;  // private messages only
    std::uint32_t askedMs;
    std::uint32_t answeredMs = kNoTime;
    std::uint32_t relayedMs = kNoTime;  // chat only
  };
  void checkChat(const SoakUser& user, std::uint32_t marginMs,
                 const std::vector<std::uint32_t>& position, SoakVerdict& verdict) const;
  void checkPrivate(const SoakUser& user, std::uint32_t marginMs, SoakVerdict& verdict) const;

  mutable std::mutex mutex_;
  std::vector<Sent> chats_;
  std::vector<Sent> privates_;
  std::vector<std::uint32_t> hubOrder_;  // chat serials as the witness read them
};

}  // namespace tolvane
