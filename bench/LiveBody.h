// The body of a live poll taken apart: the highest event number handed out
// ("live|L") and each numbered event line ("S|T|first|second"), and whether
// the hub connection is closed ("-1||"). Stateless; the live measurements read
// every reply they get with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct LiveLine {
  std::uint64_t number = 0;
  int type = 0;
  std::string first;
  std::string second;  // as the body carries it, still escaped
};

struct LiveBody {
  std::uint64_t highest = 0;
  std::vector<LiveLine> lines;  // oldest first
  bool hubClosed = false;
};

// Nothing when the body is no live poll body.
std::optional<LiveBody> parseLiveBody(std::string_view body);

// What a page acknowledges after taking the body, having acknowledged
// `ack` before: the highest event number it received (never L, which a poll
// ended by a newer one carries without its events).
std::uint64_t acknowledgementAfter(const LiveBody& body, std::uint64_t ack);

// The request paths of the live routes.
std::string livePollPath(const std::string& cid, std::uint64_t ack, std::uint64_t waitMs);
std::string liveSayPath(const std::string& cid, std::uint64_t number, const std::string& text);

}  // namespace tolvane
