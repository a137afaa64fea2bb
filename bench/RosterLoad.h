// RosterLoad: one run of the memory group's roster rows: a fresh service and
// fake hub of a given size, web users made in batches (or all at once), each
// batch polled until its user list is drained, and what the service's
// memory and CPU did meanwhile. Also the hostile hub that announces users of
// 512 KiB each. Each run starts and ends its own processes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "bench/Measurements.h"

namespace tolvane {

struct RosterLoad {
  std::size_t hubUsers = 0;
  std::size_t webUsers = 0;
  std::size_t batch = 0;  // made and drained together; webUsers for all at once
  // The hub announces every web user to every other, as real hubs do.
  bool seeEachOther = false;
};

struct RosterReading {
  double baseBytes = 0;   // resident before the first web user
  double peakBytes = 0;   // the most ever resident (VmHWM)
  double afterBytes = 0;  // resident once every web user is drained
  // The service's CPU from the first creating request until the last batch
  // was drained, per web user: its login, user list and the polls taking it.
  double cpuSecondsPerLogin = 0;
};

std::optional<RosterReading> runRosterLoad(const BenchOptions& options, const RosterLoad& load);

struct HostileHubReading {
  double peakBytes = 0;
  std::size_t usersSent = 0;  // announcements of 512 KiB the hub got out
  bool closed = false;        // the flooded web user's hub connection ended
  std::string notice;         // its last notice, if any
  bool otherClosed = false;   // the other web user on the hub was closed too
};

// Two web users on a hub that then announces `users` users of 512 KiB to
// the first.
std::optional<HostileHubReading> runHostileHub(const BenchOptions& options, std::size_t users);

}  // namespace tolvane
