// The console log, the service's only log: time-stamped lines on standard
// output. consolePrint writes at once (start-up and settings messages);
// a ConsoleLog, owned by the turn loop, gathers a turn's lines and writes them
// in one go at the end of the turn. A failed write never ends the service.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// "[HH:MM]", the local hour and minute, read afresh on every call.
std::string timePrefix();

// Writes printf-style to standard output at once.
void consolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text from outside (a request path, a CID, a nick) made safe for the
// console, so that no client can forge log lines or drive the operator's
// terminal: every C0 control (below 0x20) and 0x7F, every C1 control in UTF-8
// (U+0080 to U+009F, C2 80 to C2 9F) and every byte 0x80 to 0x9F outside a
// well-formed UTF-8 sequence (a C1 control to a single-byte terminal) become
// "\x" and two lower-case hexadecimal digits per byte. Every other byte, and
// so all other well-formed UTF-8, stays as it is.
std::string consoleSafe(std::string_view text);

class ConsoleLog {
 public:
  // Appends printf-style; the text reaches standard output with flush().
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One write of everything gathered. Lines of one turn leave together: a
  // write per line would cost a system call per request.
  void flush();
  bool empty() const { return pending_.empty(); }
  // What flush would write now; lets a caller check what a step logged.
  const std::string& gathered() const { return pending_; }

 private:
  std::string pending_;
};

}  // namespace tolvane
