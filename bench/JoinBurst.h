// The join burst: 10 000 web users created on the old routes as fast as
// eight clients can ask, each starting a lookup, a hub connect and a login,
// beside a bystander polled without pause: the bystander's worst and p99
// poll. Stateless; main runs it in the group "pipelining", after the crowd.
#pragma once

#include "bench/Measurements.h"

namespace tolvane {

void measureJoinBurst(const BenchOptions& options, ResultTable& table, Notes& notes);

}  // namespace tolvane
