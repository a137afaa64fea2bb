// LiveStream: one web user's open stream of the live routes as the place it
// has reached in the web user's chain of numbered events, writing those after
// it as server-sent events, a share at a time. Pure; made when a stream
// starts, kept by LiveStreams until its connection ends. It acknowledges
// nothing: the events it wrote stay in LiveEvents until the page says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gateway/users/LiveBody.h"
#include "gateway/users/LiveEvents.h"

namespace tolvane {

class LiveStream {
 public:
  // A stream for the web user `user` that starts after number `after`.
  LiveStream(std::uint64_t user, std::uint64_t after) : user_(user), written_(after) {}

  std::uint64_t user() const { return user_; }
  // The highest number written so far (or the one it started after).
  std::uint64_t written() const { return written_; }
  // Appends a frame per event of `live` after the last written, whole
  // frames, until at least `budget` bytes were appended or none is left;
  // true when events are still left to write. All that came in a turn thus
  // goes in one write.
  bool writeSome(const LiveEvents& live, std::string& out, std::size_t budget);
  // Whether `live` holds events the stream has not written.
  bool behind(const LiveEvents& live) const { return live.highestGiven() > written_; }

 private:
  // The next link to write: the one behind the last written, or the oldest
  // kept. The stream holds its last written link rather than a number, so
  // finding the next costs one step whatever was acknowledged meanwhile.
  std::shared_ptr<const LiveEvent> next(const LiveEvents& live) const;

  std::uint64_t user_;
  std::uint64_t written_;
  std::shared_ptr<const LiveEvent> last_;
};

}  // namespace tolvane
