// How long a chat line takes from the hub's send until a web user's poll hands
// it out, for a front-end that polls on a fixed period. The hub sends each
// line, on that web user's connection alone, at a random moment of the poll
// period and the next line only after the last one arrived, so every sample
// is one line alone on its way.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

class FakeHubPeer;

struct LatencyResult {
  std::vector<double> milliseconds;  // one per line that arrived, in sending order
  std::size_t lost = 0;              // lines that no poll returned within seconds
};

// The web user `cid` of the service on webPort is polled every `pollPeriod`
// by a thread of its own while `lines` chat lines go out on `peer`, the hub's
// connection of that web user.
LatencyResult measureChatLatency(FakeHubPeer& peer, std::uint16_t webPort, const std::string& cid,
                                 std::size_t lines, std::chrono::milliseconds pollPeriod);

// The value below which the given fraction of the samples lie (nearest rank).
double percentile(std::vector<double> samples, double fraction);

}  // namespace tolvane
