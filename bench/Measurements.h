// The benchmark's three groups of measurements and the sizes they run with.
// Each group starts what it needs (fake hub, service, reference loop), adds
// its rows to the result table and its readings of where the time goes to the
// notes, and tears everything down before the next group starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "bench/ResultTable.h"

struct BenchOptions {
  std::string serviceExecutable;  // the built service
  std::string selfExecutable;     // this program, started again as the reference loop
  bool quick = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  std::chrono::milliseconds loadWarmup{500};
  std::chrono::milliseconds loadWindow{3000};
  std::size_t latencyLines = 200;
  std::chrono::milliseconds pollPeriod{100};
  std::chrono::milliseconds timingBatch{200};
  std::vector<std::size_t> turnWebUsers{0, 100, 1000};
  std::size_t memoryWebUsers = 1000;
  std::size_t rosterWebUsers = 200;
  std::size_t rosterHubUsers = 1000;
  // Web users made and drained together in the roster measurement; each
  // batch takes about a thousand turns to drain, whatever its size.
  std::size_t rosterBatch = 25;
  std::chrono::milliseconds idleWindow{5000};

  // Shorter windows and fewer samples for a run of well under a minute.
  void makeQuick();
};

using Notes = std::vector<std::string>;

// Requests per second with 1 and 10 clients next to the reference loop, the
// chat line's way from hub to poll, and the idle CPU of a service without
// web users.
void measureRequests(const BenchOptions& options, ResultTable& table, Notes& notes);
// The in-process cost of a turn per web user next to an empty receive.
void measureTurnCost(const BenchOptions& options, ResultTable& table, Notes& notes);
// Resident memory per web user and per roster entry, and the idle CPU of a
// service with many web users.
void measureMemory(const BenchOptions& options, ResultTable& table, Notes& notes);
