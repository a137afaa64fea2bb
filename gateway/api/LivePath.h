// LivePath: what a path of the live family (under "/live/") asks for, as a
// WebRequest: a poll with its acknowledgement and wait, a stream, an
// acknowledgement alone, a numbered send, the creating request, or a leave,
// or why it is none. Pure bytes, no web user and no clock; the live
// routes parse each such request once, and tests feed it every kind of bad input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/api/WebRequest.h"

namespace tolvane {

// The first path element that reserves the family; "/live/..." never names a CID.
inline constexpr std::string_view kLivePrefix = "/live/";

bool isLivePath(std::string_view path);

// A live path parses into the one request model of both families.
using LiveRequest = WebRequest;

struct LiveParse {
  bool ok = false;
  LiveRequest request;
  // Why the path is no request of the family, for the "bad|" answer; set when not ok.
  std::string reason;
};

// Parses a path that starts with kLivePrefix. A send's last text, and the
// creating request's nick, is the rest of the path, so a "/" in it needs no
// escape. The words are matched in any letter case (isCommandWord). Poll parameters other than
// ack and wait are passed over (a cache-buster, say); of a repeated one the
// last counts.
LiveParse parseLivePath(std::string_view path);

}  // namespace tolvane
