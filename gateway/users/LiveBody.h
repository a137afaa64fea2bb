// LiveBody: the numbered events of one web user as a chain of shared,
// immutable links, and the body of a poll written from them in the form of
// its family (the old routes' or the live routes'): only the encoder differs.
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
  LiveEvent(HubEvent hubEvent, std::uint64_t eventNumber, std::size_t end, std::size_t oldEnd = 0)
      : event(std::move(hubEvent)), number(eventNumber), bodyEnd(end), oldBodyEnd(oldEnd) {}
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
  // The same in the old routes' form, which leaves some types out.
  const std::size_t oldBodyEnd;
  std::shared_ptr<LiveEvent> next;
};

// The body of one poll: in the live form "live|" and the highest number
// handed out, a numbered line per event from `first` up to number `last`;
// in the old form "0||" and the old lines of the same events; then the
// closed tail. Its size is known at once; the lines are made a share at a
// time as the client takes them.
class LiveBodyWriter {
 public:
  enum class Form { Old, Live };
  // `first` null (or `last` below its number) for a body without events;
  // `endBefore` is the bodyEnd (oldBodyEnd for the old form) of the event
  // before `first`, `endLast` that of number `last`.
  LiveBodyWriter(std::shared_ptr<const LiveEvent> first, std::uint64_t last, std::size_t endBefore,
                 std::size_t endLast, bool hubClosed, Form form = Form::Live);

  std::size_t size() const { return size_; }
  // Appends the next whole lines to `out` until at least `budget` bytes were
  // appended or the body is complete; the links written are let go of.
  void writeSome(std::string& out, std::size_t budget);
  bool done() const { return done_; }
  Form form() const { return form_; }

 private:
  std::shared_ptr<const LiveEvent> next_;
  std::uint64_t last_;
  std::size_t size_;
  bool hubClosed_;
  Form form_;
  bool started_ = false;
  bool done_ = false;
};

}  // namespace tolvane
