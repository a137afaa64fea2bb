// The console log, the service's only log: time-stamped lines on standard
// output. consolePrint writes at once (start-up and settings messages, before
// the turn loop runs); a ConsoleLog, owned by the service's start and lent to
// the turn loop, gathers a turn's lines and hands them to the console at the
// end of the turn without ever waiting for it. A failed write never ends the
// service. When standard output is the journal, each line leads with its
// syslog priority ("<4>"), so the journal files it by that.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ConsoleOutput.h"

namespace tolvane {

// "[HH:MM]", the local hour and minute, read afresh on every call.
std::string timePrefix();

// How much a line needs the operator, as syslog numbers it: the journal
// keeps it with the line ("journalctl -p warning" shows the first three).
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Appends `lines` to `out` with "<N>", N the priority's number, before each
// line: the prefix the journal reads off a stream line and takes away.
void appendForJournal(std::string& out, std::string_view lines, LogPriority priority);

// Writes printf-style to standard output at once, waiting for the console if
// it must: for the lines of the start, when nobody is served yet. Never
// called from the turn loop, which must not wait for the console. The
// priority reaches the journal only (see isJournalStream); elsewhere the
// line is as written.
void consolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consolePrintAt(LogPriority priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A text from outside (a request path, a CID, a nick) made safe for the
// console, so that no client can forge log lines or drive the operator's
// terminal: every C0 control (below 0x20) and 0x7F, every C1 control in UTF-8
// (U+0080 to U+009F, C2 80 to C2 9F) and every byte 0x80 to 0x9F outside a
// well-formed UTF-8 sequence (a C1 control to a single-byte terminal) become
// "\x" and two lower-case hexadecimal digits per byte. Every other byte, and
// so all other well-formed UTF-8, stays as it is.
//
// What is shown is bounded as it is built, whatever the text: past
// `maxShown` bytes of it (escapes counted as written, never split, nor a
// UTF-8 sequence) it is cut and "... (N bytes)" says the whole text's
// length (or `lengthSaid`, for a text that stands for another: a request
// path with its CID replaced says the path's own). Only what is shown is looked at, so a 64 KiB
// path of control bytes costs a line of about a kilobyte, not 256 KiB built and then dropped. A
// kilobyte shows any request a page makes whole but a long chat text, and keeps a turn's worth of
// lines within the console's bound.
inline constexpr std::size_t kMaxShownBytes = 1024;
std::string consoleSafe(std::string_view text, std::size_t maxShown = kMaxShownBytes,
                        std::size_t lengthSaid = SIZE_MAX);

// Lines the console does not take at once wait, up to kWaitingLimit bytes;
// past that whole lines are dropped and counted until everything waiting has
// been written, and then the count is logged ("N console lines were dropped
// while the console was not taking them."). A reader that stalls (a busy
// journald, "tolvane | less") thus costs lines, never the loop's time. The
// limit is a megabyte: several seconds of a busy service's lines, a
// small share of its memory. The turn's own lines are held to the same
// bound as they are printed (a line past it dropped and counted at once), so
// no number of requests in one turn grows the log past it either.
class ConsoleLog {
 public:
  static constexpr std::size_t kWaitingLimit = std::size_t{1} << 20;
  // What the log's buffers keep between bursts: a busy turn's lines.
  static constexpr std::size_t kKeptCapacity = 64 * 1024;

  // Writes to standard output, looked at first when something is flushed.
  ConsoleLog() = default;
  explicit ConsoleLog(platform::ConsoleOutput output, std::size_t waitingLimit = kWaitingLimit);

  // Appends printf-style; the text reaches the console with flush(). print
  // writes an ordinary line (Info), printAt one of the given priority.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void printAt(LogPriority priority, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Lines from now on carry their priority for the journal; the service's
  // start turns it on when standard output is the journal's stream.
  void writeForJournal(bool on) { journal_ = on; }
  // Hands everything gathered to the console, behind what still waits, and
  // writes what the console takes now. Lines of one turn leave together: a
  // write per line would cost a system call per request.
  void flush();
  bool empty() const { return pending_.empty(); }
  // What flush would hand over now; lets a caller check what a step logged.
  const std::string& gathered() const { return pending_; }
  // Lines wait for the console: flush again soon, it may take them then.
  bool waiting() const { return waitingFrom_ < waiting_.size() || dropped_ > 0; }
  // Lines dropped since the console last took everything.
  std::uint64_t droppedLines() const { return dropped_ + turnDropped_; }

 private:
  void append(LogPriority priority, const char* format, va_list arguments);
  void admitPrinted(std::size_t start);
  void queue(std::string_view text);
  void writeWaiting();

  std::optional<platform::ConsoleOutput> output_;
  std::size_t waitingLimit_ = kWaitingLimit;
  std::string pending_;  // this turn's lines
  std::string waiting_;  // handed over, the console took them up to waitingFrom_
  std::size_t waitingFrom_ = 0;
  std::uint64_t dropped_ = 0;      // lines dropped since the console last drained
  std::uint64_t turnDropped_ = 0;  // this turn's, counted into dropped_ at flush
  bool journal_ = false;
};

}  // namespace tolvane
