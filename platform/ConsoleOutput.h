// ConsoleOutput: the console (standard output, or any descriptor a test
// gives) written without ever waiting for its reader. Made once by the
// service's start and owned by its console log for the life of the process;
// the log asks it to write what the console takes now and keeps the rest.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane {

namespace platform {

class ConsoleOutput {
 public:
  // Standard output as the process was given it.
  static ConsoleOutput standardOutput();
  // The console on `descriptor`, which stays the caller's and must stay open
  // while this lives. How it is written depends on what it is: a pipe or a
  // terminal through a private non-blocking reopening of it, a socket with
  // non-blocking sends, a regular file as it is; anything else only while
  // the system says it is writable, a pipe's atomic size at a time.
  // O_NONBLOCK is never set on the descriptor itself: its open file
  // description is shared with other processes (the shell, a terminal).
  static ConsoleOutput forDescriptor(int descriptor);

  ConsoleOutput(ConsoleOutput&& other) noexcept;
  ConsoleOutput& operator=(ConsoleOutput&& other) noexcept;
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;
  ~ConsoleOutput();

  // Writes from the front of `bytes` what the console takes now, without
  // waiting, and returns how many bytes it is done with: 0 when it takes
  // nothing now. A console that failed (its reader gone, closed) loses them:
  // all are counted done, as a log line to nobody is no reason to stop.
  std::size_t writeSome(std::string_view bytes);

 private:
  enum class Way { Lost, Private, Socket, File, Polled };
  ConsoleOutput(int descriptor, bool owned, Way way)
      : descriptor_(descriptor), owned_(owned), way_(way) {}

  int descriptor_ = -1;
  bool owned_ = false;  // the private reopening, closed with this object
  Way way_ = Way::Lost;
};

}  // namespace platform

}  // namespace tolvane
