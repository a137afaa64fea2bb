// LiveBody: the numbered events of one web user of the live routes as a chain
// of shared, immutable links, and the body of a live poll written from them.
// The web user's LiveEvents holds the chain from its oldest unacknowledged
// link; a reply in flight holds only its own first link, so it shares the
// events rather than copying them, and lets go of each as it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hub/HubEvent.h"

namespace tolvane {

// One numbered event. Nothing of it changes once it is linked but `next`,
// set once when the event after it comes.
struct LiveEvent {
  LiveEvent(HubEvent hubEvent, std::uint64_t eventNumber, std::size_t end)
      : event(std::move(hubEvent)), number(eventNumber), bodyEnd(end) {}
  LiveEvent(const LiveEvent&) = delete;
  LiveEvent& operator=(const LiveEvent&) = delete;
  // Lets go of the links behind it one by one, not by recursion, so a chain
  // of 100 000 events ends without deepening the stack.
  ~LiveEvent();

  const HubEvent event;
  const std::uint64_t number;
  // The bytes of the lines of every event numbered up to this one, its own
  // included: the size of a range of lines is a difference of two of them.
  const std::size_t bodyEnd;
  std::shared_ptr<LiveEvent> next;
};

// The body of one live poll: "live|" and the highest number handed out, a
// line per event from `first` up to number `last`, and the closed tail. Its
// size is known at once; the lines are made a share at a time as the client
// takes them.
class LiveBodyWriter {
 public:
  // `first` null (or `last` below its number) for a body without events;
  // `endBefore` is the bodyEnd of the event before `first`.
  LiveBodyWriter(std::shared_ptr<const LiveEvent> first, std::uint64_t last, std::size_t endBefore,
                 std::size_t endLast, bool hubClosed);

  std::size_t size() const { return size_; }
  // Appends the next whole lines to `out` until at least `budget` bytes were
  // appended or the body is complete; the links written are let go of.
  void writeSome(std::string& out, std::size_t budget);
  bool done() const { return done_; }

 private:
  std::shared_ptr<const LiveEvent> next_;
  std::uint64_t last_;
  std::size_t size_;
  bool hubClosed_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace tolvane
