// ManualClock: a turn loop's clock that stands still until the test moves
// it, so a deadline is reached at the very millisecond the test chooses and
// never by a slow machine. Owned by the test and lent to the loop under test.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace tolvane {

class ManualClock final : public platform::Clock {
 public:
  // Far from zero: zero means "no deadline" in places of the loop.
  explicit ManualClock(std::uint64_t start = 1000000) : now_(start) {}

  std::uint64_t milliseconds() const override { return now_; }
  void advance(std::uint64_t milliseconds) { now_ += milliseconds; }

 private:
  std::uint64_t now_;
};

}  // namespace tolvane
