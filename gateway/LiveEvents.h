// LiveEvents: what a web user of the live routes was handed and has not yet
// acknowledged, numbered 1, 2, 3, ... without a gap, and its latest sends, so
// a repeated send is acted on once. Pure; made by the web user's first live
// request, owned by its WebUser, filled and trimmed by the live routes. The
// events are kept once, as a shared chain (LiveBody), with their counts and
// their body's bytes kept as they come and go, so a poll costs what it adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "gateway/LiveBody.h"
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
  LiveEvents() = default;
  LiveEvents(const LiveEvents&) = delete;
  LiveEvents& operator=(const LiveEvents&) = delete;

  // Forgets every event numbered up to `upTo`. Ahead: beyond what was handed
  // out; Backwards: below an earlier acknowledgement. Either changes nothing.
  Ack acknowledge(std::uint64_t upTo);
  // Numbers the events, oldest first, and keeps them until acknowledged.
  void add(std::deque<HubEvent>&& events);

  // The oldest event not acknowledged (null when none waits); the chain
  // behind it runs to number highestGiven().
  const std::shared_ptr<LiveEvent>& oldest() const { return oldest_; }
  // Copies of the events waiting, oldest first: for checks, never a poll's way.
  std::deque<HubEvent> copyWaiting() const;
  std::uint64_t lastAcknowledged() const { return acknowledged_; }
  std::uint64_t highestGiven() const { return highest_; }
  // How a poll body numbers them.
  LiveNumbering numbering() const { return {highestGiven(), acknowledged_ + 1}; }
  // What they count against the web user's pending bounds.
  std::size_t size() const { return static_cast<std::size_t>(highest_ - acknowledged_); }
  std::size_t bytes() const { return bytes_; }
  // The body of a poll that hands out every event waiting (or, with `empty`,
  // none), in the same few steps whatever their number: it shares them.
  LiveBodyWriter reply(bool hubClosed, bool empty = false) const;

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

  std::shared_ptr<LiveEvent> oldest_;
  LiveEvent* newest_ = nullptr;  // the chain's end, held through oldest_
  std::uint64_t acknowledged_ = 0;
  std::uint64_t highest_ = 0;
  std::size_t bytes_ = 0;
  // The body bytes of the lines of every event acknowledged, and of every
  // event handed out: what lies between is the body of the events waiting.
  std::size_t acknowledgedEnd_ = 0;
  std::size_t highestEnd_ = 0;
  std::deque<SendSeen> sends_;  // oldest first, numbers rising
};

}  // namespace tolvane
