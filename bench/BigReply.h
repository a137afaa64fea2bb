// The big-reply measurement of the latency group: one web user's poll of
// 8 MiB (chat the hub sent while it did not poll), read by a client as fast
// as it can, while another web user is polled without pause: the worst of
// those polls. Stateless; measurePollLatency runs it on its service.
#pragma once

#include "bench/Measurements.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

// Adds the row "Worst bystander poll behind one user's 8 MiB reply";
// `bystander` is a web user of the service already made.
void measureBigReply(const BenchOptions& options, ResultTable& table, FakeHub& hub,
                     ServiceUnderTest& service, const std::string& bystander);

}  // namespace tolvane
