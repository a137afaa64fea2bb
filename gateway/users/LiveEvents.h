// LiveEvents: a web user's one store of events, of either route family: those
// arrived from its hub and not yet handed out, then those handed out and not
// yet acknowledged, numbered 1, 2, 3, ... without a gap; and its latest sends,
// so a repeated send is acted on once. Pure; owned by its WebUser for its
// life, filled by WebUsers, taken and acknowledged by the routes (an old
// poll's reply taken whole is its acknowledgement). The handed-out events are
// kept once, as a shared chain (LiveBody), with their counts and their
// bodies' bytes kept as they come and go, so a poll costs what it adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>

#include "gateway/users/LiveBody.h"
#include "gateway/users/PollBody.h"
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

  // A client's acknowledgement: forgets every event numbered up to `upTo`.
  // Ahead: beyond what was handed out; Backwards: below an earlier one of
  // the client's. Either changes nothing.
  Ack acknowledge(std::uint64_t upTo);
  // An old poll's reply taken whole: forgets what it carried, up to `upTo`
  // (at most what was handed out), as no client's acknowledgement: a live
  // client's own may stay below it. Numbers that no live reply carried and
  // that are all forgotten now are given again: a live client sees its
  // events numbered without a gap whatever old polls took in between.
  void acknowledgeTaken(std::uint64_t upTo);
  // Numbers the events, oldest first, and keeps them until acknowledged.
  void add(std::deque<HubEvent>&& events);
  // An event from the hub, kept unnumbered until a poll takes it (take):
  // until then a first live take may still put the hub's latest details
  // ahead of it, which a number given at arrival would forbid.
  void arrive(HubEvent&& event);
  std::deque<HubEvent>& arrived() { return arrived_; }
  const std::deque<HubEvent>& arrived() const { return arrived_; }
  // The arrived events' weight changed outside (their details filled in,
  // some cut off by a first live take): counted afresh.
  void reweighArrived();
  // Numbers every arrived event (add), for a poll to hand out; returns how many.
  std::size_t take();

  // The oldest event not acknowledged (null when none waits); the chain
  // behind it runs to number highestGiven().
  const std::shared_ptr<LiveEvent>& oldest() const { return oldest_; }
  // Copies of the events waiting, handed out or not, oldest first: for
  // checks, never a poll's way.
  std::deque<HubEvent> copyWaiting() const;
  // Forgotten up to this number, by either kind of acknowledgement.
  std::uint64_t lastAcknowledged() const { return acknowledged_; }
  // The client's own latest acknowledgement.
  std::uint64_t clientAcknowledged() const { return clientAcknowledged_; }
  std::uint64_t highestGiven() const { return highest_; }
  // How a poll body numbers them.
  LiveNumbering numbering() const { return {highestGiven(), acknowledged_ + 1}; }
  // What they count against the web user's pending bounds: the arrived
  // events and those handed out but not acknowledged, together.
  std::size_t size() const { return given() + arrived_.size(); }
  std::size_t bytes() const { return bytes_ + arrivedBytes_; }
  std::size_t arrivedBytes() const { return arrivedBytes_; }
  // Those handed out and not acknowledged.
  std::size_t given() const { return static_cast<std::size_t>(highest_ - acknowledged_); }
  // The body of a poll that hands out every event taken and not yet
  // acknowledged (or, with `empty`, none), in the same few steps whatever
  // their number: it shares them. `form` is the family's encoder.
  LiveBodyWriter reply(bool hubClosed, bool empty = false,
                       LiveBodyWriter::Form form = LiveBodyWriter::Form::Live);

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
  std::uint64_t clientAcknowledged_ = 0;
  std::uint64_t liveCarried_ = 0;  // the highest number a live reply carried
  std::uint64_t highest_ = 0;
  std::size_t bytes_ = 0;
  // The body bytes of the lines of every event acknowledged, and of every
  // event handed out: what lies between is the body of the events waiting.
  std::size_t acknowledgedEnd_ = 0;
  std::size_t highestEnd_ = 0;
  // The same in the old form.
  std::size_t acknowledgedOldEnd_ = 0;
  std::size_t highestOldEnd_ = 0;
  std::deque<HubEvent> arrived_;  // oldest first, not yet numbered
  std::size_t arrivedBytes_ = 0;
  std::deque<SendSeen> sends_;  // oldest first, numbers rising
};

}  // namespace tolvane
