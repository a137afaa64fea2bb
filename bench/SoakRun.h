// The soak: 1000 web users (or as many as asked for) on one fake hub that logs clients in and
// relays chat, for minutes, each polled every 200 to 1000 ms (at random), a fifth of them chatting
// and sending private messages, others leaving and new ones joining. Every line carries a serial,
// and the ledger checks that each web user got every line meant for it exactly once and in the
// hub's order. Adds its figures to the result table; run by the benchmark's entry on --soak.
#pragma once

#include <cstddef>
#include <string>

#include "bench/Measurements.h"
#include "bench/ResultTable.h"

namespace tolvane {

struct SoakOptions {
  bool enabled = false;
  bool quick = false;        // a run of under a minute in all
  double minutes = 10;       // of traffic, setup and the final drain aside
  std::size_t users = 1000;  // logged in at any time
  std::string serviceExecutable;
};

void runSoak(const SoakOptions& options, ResultTable& table, Notes& notes);

}  // namespace tolvane
