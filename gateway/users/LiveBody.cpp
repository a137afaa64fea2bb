/*
 * Writes a reply body in pieces from a chain of events: a first line, the events up to number
 * last_, then the closed-hub line if asked for. Its size is fixed at construction, before anything
 * is written, and repeated calls of writeSome carry on where the last one stopped.
 */
#include "gateway/users/LiveBody.h"

#include <utility>

#include "gateway/users/PollBody.h"

namespace tolvane {

LiveEvent::~LiveEvent() {
  // Unlinks the chain in a loop, as nested destructors could overflow the stack on a long one; it
  // stops at an event that has another holder.
  std::shared_ptr<LiveEvent> link = std::move(next);
  while (link != nullptr && link.use_count() == 1) link = std::move(link->next);
}

LiveBodyWriter::LiveBodyWriter(std::shared_ptr<const LiveEvent> first, std::uint64_t last,
                               std::size_t endBefore, std::size_t endLast, bool hubClosed,
                               Form form)
    : next_(std::move(first)),
      last_(last),
      size_((form == Form::Live ? liveFirstLineSize(last) : kOldFirstLine.size()) +
            (endLast - endBefore) + (hubClosed ? kClosedHubLine.size() : 0)),
      hubClosed_(hubClosed),
      form_(form) {}

void LiveBodyWriter::writeSome(std::string& out, std::size_t budget) {
  const std::size_t start = out.size();
  if (!started_) {
    if (form_ == Form::Live) {
      appendLiveFirstLine(out, last_);
    } else {
      out += kOldFirstLine;
    }
    started_ = true;
  }
  // The budget is tested before each event, so a call may pass it by part of one line.
  while (next_ != nullptr && next_->number <= last_ && out.size() - start < budget) {
    if (form_ == Form::Live) {
      appendLiveLine(out, next_->event, next_->number);
    } else {
      appendOldLine(out, next_->event);
    }
    // What was written is let go of: a reply holds the events still to go.
    next_ = next_->number < last_ ? std::shared_ptr<const LiveEvent>(next_->next) : nullptr;
  }
  if ((next_ != nullptr && next_->number <= last_) || done_) return;
  next_ = nullptr;
  if (hubClosed_) out += kClosedHubLine;
  done_ = true;
}

}  // namespace tolvane
