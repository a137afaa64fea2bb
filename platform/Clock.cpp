/*
 * Asks the system for the time afresh on each call and cuts it to whole units, keeping no state of
 * its own.
 */
#include "platform/Clock.h"

#include <ctime>

namespace tolvane {

namespace platform {

std::uint64_t monotonicMilliseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Both parts round down: 5 s and 250999999 ns give 5250.
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint64_t monotonicMicroseconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

std::uint64_t unixTimeSeconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

void sleepMilliseconds(std::uint32_t milliseconds) {
  // 1500 becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second.
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early with the unslept time left in wait, so the loop sleeps only the
  // rest.
  while (::nanosleep(&wait, &wait) != 0) {
  }
}

LocalTimeOfDay localTimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  ::localtime_r(&now, &local);
  return LocalTimeOfDay{local.tm_hour, local.tm_min};
}

}  // namespace platform

}  // namespace tolvane
