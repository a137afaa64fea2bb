// The pipelining crowd: 600 kept connections, each with many live requests
// sent ahead of its replies, beside an idle bystander's kept connection that
// polls without pause: the bystander's worst and p99 poll, the service's CPU
// per crowd request and its RSS before, during and after. Stateless; main
// runs it as the group "pipelining", on a service of its own.
#pragma once

#include "bench/Measurements.h"

namespace tolvane {

void measurePipelinedCrowd(const BenchOptions& options, ResultTable& table, Notes& notes);

}  // namespace tolvane
