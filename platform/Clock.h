// Time for the service: a monotonic millisecond clock for every deadline (64
// bits: it never wraps), a sleep, and the local time of day for the console
// log's prefix. Stateless; the Clock that the turn loop is lent reads the
// monotonic clock in the service and is moved by hand in the loop's tests.
#pragma once

#include <cstdint>

namespace tolvane {

namespace platform {

// Milliseconds since an arbitrary start; never goes back, never wraps.
std::uint64_t monotonicMilliseconds();
// The same clock in microseconds, for measuring short spans of work.
std::uint64_t monotonicMicroseconds();
// Seconds since the Unix epoch, for telling when something happened.
std::uint64_t unixTimeSeconds();
void sleepMilliseconds(std::uint32_t milliseconds);

// Where the turn loop reads the time for its deadlines. An interface rather
// than the free function, so a test can own the time and reach a deadline
// exactly, without waiting for it; an offset added to the system's clock
// would still leave the test at the mercy of the machine's speed.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never goes back.
  virtual std::uint64_t milliseconds() const = 0;
};

// The service's clock: monotonicMilliseconds().
class MonotonicClock final : public Clock {
 public:
  std::uint64_t milliseconds() const override { return monotonicMilliseconds(); }
};

// The local time of day, with the machine's time zone and daylight saving.
struct LocalTimeOfDay {
  int hour;    // 0 to 23
  int minute;  // 0 to 59
};
LocalTimeOfDay localTimeOfDay();

}  // namespace platform

}  // namespace tolvane
