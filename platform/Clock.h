// Time for the service: a monotonic millisecond clock for every deadline (64
// bits: it never wraps), a sleep, and the local time of day for the console
// log's prefix. Stateless; the test offset aside.
#pragma once

#include <cstdint>

namespace tolvane {

namespace platform {

// Milliseconds since an arbitrary start; never goes back, never wraps.
std::uint64_t monotonicMilliseconds();
void sleepMilliseconds(std::uint32_t milliseconds);

// The local time of day, with the machine's time zone and daylight saving.
struct LocalTimeOfDay {
  int hour;    // 0 to 23
  int minute;  // 0 to 59
};
LocalTimeOfDay localTimeOfDay();

}  // namespace platform

}  // namespace tolvane
