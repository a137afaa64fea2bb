// Metrics: the /metrics body, the counters of users/UserCounters.h and the
// snapshot of what the service holds at a scrape rendered in Prometheus's
// text exposition format. Called by the turn loop when the status listener is
// asked; pure: no clock and no socket of its own.
#pragma once

#include <string>

#include "gateway/users/UserCounters.h"

namespace tolvane {

// The whole /metrics body: every family with its HELP and TYPE lines.
std::string renderMetrics(const MetricsCounters& counters, const MetricsSnapshot& now);

}  // namespace tolvane
