// PollBody: the body a poll is answered with, "0||", a line per hub event and
// "-1||" for a closed hub, or the live routes' numbered form; stateless, and a
// writer that makes it a share at a time. The routes size one per poll, and
// its web connection writes it as the client takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "hub/HubEvent.h"

namespace tolvane {

// The tail line of a poll whose web user's hub connection is closed.
inline constexpr std::string_view kClosedHubLine = "-1||\n";

// An event's second text as a poll line carries it: each backslash doubled,
// then line feed as "\n" and carriage return as "\r", so that every event
// stays on one line and the front-end can undo the escapes without doubt.
void escapePollText(std::string& text);

// The live routes' form: the first line is "live|" and the highest event
// number handed out so far, and each event's line starts with its own
// number and "|", the events numbered on from `first`.
struct LiveNumbering {
  std::uint64_t highest = 0;
  std::uint64_t first = 0;
};

// "0||\n", then one line per event, oldest first: the type digit, "|", the
// first text as it is, "|", the escaped second text; then the closed tail.
// The old form leaves out the types only the live routes carry; the live
// form writes every type in decimal.
std::string pollBody(const std::deque<HubEvent>& events, bool hubClosed,
                     std::optional<LiveNumbering> live = std::nullopt);
// Its size in bytes, without making it.
std::size_t pollBodySize(const std::deque<HubEvent>& events, bool hubClosed,
                         std::optional<LiveNumbering> live = std::nullopt);

// One event's line of the live form, numbered `number`, and its size.
void appendLiveLine(std::string& out, const HubEvent& event, std::uint64_t number);
std::size_t liveLineSize(const HubEvent& event, std::uint64_t number);
// One event's line of the old form, and its size: nothing for the types only
// the live routes carry.
void appendOldLine(std::string& out, const HubEvent& event);
std::size_t oldLineSize(const HubEvent& event);
// The old form's first line, "0||\n".
inline constexpr std::string_view kOldFirstLine = "0||\n";
// One event as a server-sent event of the live stream: "id: N", a "data: "
// line that is the event's live line, and the blank line that ends it. The
// stream's end: an "end" event whose data is the closed line, unnumbered.
// The keep-alive: a comment line, which a reader passes over.
void appendStreamFrame(std::string& out, const HubEvent& event, std::uint64_t number);
inline constexpr std::string_view kStreamEndFrame = "event: end\ndata: -1||\n\n";
inline constexpr std::string_view kStreamKeepAlive = ":\n\n";
// The live form's first line, "live|" and the highest number, and its size.
void appendLiveFirstLine(std::string& out, std::uint64_t highest);
std::size_t liveFirstLineSize(std::uint64_t highest);

// Makes the body of the same events a piece at a time, so that a poll of
// several MiB is neither made nor held whole within one turn. Holds only its
// place: the caller keeps the events, unchanged, until the writer is done.
class PollBodyWriter {
 public:
  explicit PollBodyWriter(bool hubClosed, std::optional<LiveNumbering> live = std::nullopt)
      : hubClosed_(hubClosed), live_(live) {}

  // Appends the body's next bytes to `out`, whole lines, until at least
  // `budget` bytes were appended or the body is complete.
  void writeSome(const std::deque<HubEvent>& events, std::string& out, std::size_t budget);
  bool done() const { return done_; }

 private:
  bool hubClosed_;
  std::optional<LiveNumbering> live_;
  bool started_ = false;
  bool done_ = false;
  std::size_t next_ = 0;  // the next event's index
};

}  // namespace tolvane
