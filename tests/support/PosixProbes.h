// Process-level conditions for tests of the platform layer: a storm of timer
// signals that interrupts blocking calls, and a time zone set for one scope.
// Both undo themselves when destroyed; only one of each may live at a time.
#pragma once

#include <string>

namespace tolvane {

namespace posixprobe {

// Raises SIGALRM every intervalMicroseconds, with a handler installed without
// SA_RESTART, so that sleeping calls return early with EINTR unless retried.
class AlarmStorm {
 public:
  explicit AlarmStorm(long intervalMicroseconds);
  AlarmStorm(const AlarmStorm&) = delete;
  AlarmStorm& operator=(const AlarmStorm&) = delete;
  ~AlarmStorm();
  // How many alarms were caught since the storm began.
  static int caught();
};

// Sets TZ (POSIX form, e.g. "IST-5:30") and re-reads it; restores the old one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone();

 private:
  bool hadZone_;
  std::string oldZone_;
};

}  // namespace posixprobe

}  // namespace tolvane
