// A hub flood to one web user: the fake hub sends numbered chat lines at a
// steady rate while the web user is polled on a fixed period, and every
// line's way from the hub's send to the poll that returned it is timed.
// Counts what was lost, returned twice or out of order, and samples the
// service's resident memory on every poll. Stateless apart from one run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

class FakeHubPeer;

struct FloodResult {
  std::size_t sent = 0;
  std::size_t delivered = 0;  // distinct lines that a poll returned
  std::size_t lost = 0;
  std::size_t duplicated = 0;
  std::size_t reordered = 0;  // lines returned after a later one
  bool hubClosed = false;     // a poll carried "-1||"
  std::vector<double> delaysMs;
  std::size_t rssBefore = 0;
  std::size_t rssPeak = 0;
  std::size_t rssAfter = 0;  // once everything was polled away
};

// `peer` is the hub's connection of the web user `cid`, drained beforehand.
FloodResult runFlood(FakeHubPeer& peer, pid_t service, std::uint16_t webPort,
                     const std::string& cid, double linesPerSecond,
                     std::chrono::milliseconds length, std::chrono::milliseconds pollPeriod);

}  // namespace tolvane
