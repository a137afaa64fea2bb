// LiveEvents: what a web user of the live routes was handed and has not yet
// acknowledged, numbered 1, 2, 3, ... without a gap, and its latest sends, so
// a repeated send is acted on once. Pure; made by the web user's first live
// request, owned by its WebUser, filled and trimmed by the live routes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

#include "gateway/PollBody.h"
#include "hub/HubEvent.h"

namespace tolvane {

class LiveEvents {
 public:
  // The sends remembered for their repeats, the latest first out of mind
  // last. A page sends one at a time and repeats only the one unanswered, so
  // a handful would do; the rest is room for a page that sends a few at once.
  static constexpr std::size_t kRememberedSends = 64;

  enum class Ack { Taken, Ahead, Backwards };
  // Forgets every event numbered up to `upTo`. Ahead: beyond what was handed
  // out; Backwards: below an earlier acknowledgement. Either changes nothing.
  Ack acknowledge(std::uint64_t upTo);
  // Numbers the events, oldest first, and keeps them until acknowledged.
  void add(std::deque<HubEvent>&& events);

  // Events not yet acknowledged, oldest first: numbered from
  // lastAcknowledged() + 1 to highestGiven().
  const std::deque<HubEvent>& waiting() const { return waiting_; }
  std::uint64_t lastAcknowledged() const { return acknowledged_; }
  std::uint64_t highestGiven() const { return acknowledged_ + waiting_.size(); }
  // How a poll body numbers them.
  LiveNumbering numbering() const { return {highestGiven(), acknowledged_ + 1}; }
  // What they count against the web user's pending bounds.
  std::size_t size() const { return waiting_.size(); }
  std::size_t bytes() const { return bytes_; }

  // What a send's number says. New: above every number seen, to be acted on
  // (then noted with noteSend). Done: a repeat of a send that was acted on,
  // the same request again. Refused: a repeat of a send that was refused, a
  // number seen before with another request, or one not above the highest
  // seen and not remembered: never acted on under this number.
  enum class Send { New, Done, Refused };
  Send seeSend(std::uint64_t number, std::uint64_t digest) const;
  void noteSend(std::uint64_t number, std::uint64_t digest, bool acted);
  // What tells one request of a number from another: its kind, target and text.
  static std::uint64_t sendDigest(char kind, std::string_view target, std::string_view text);

  // What one event weighs in the pending bounds (as for the old routes).
  static std::size_t weight(const HubEvent& event) {
    return event.first.size() + event.second.size() + 8;
  }

 private:
  struct SendSeen {
    std::uint64_t number;
    std::uint64_t digest;
    bool acted;
  };

  std::deque<HubEvent> waiting_;
  std::uint64_t acknowledged_ = 0;
  std::size_t bytes_ = 0;
  std::deque<SendSeen> sends_;  // oldest first, numbers rising
};

}  // namespace tolvane
