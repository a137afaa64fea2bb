// LivePath: what a path of the live family (under "/live/") asks for: a poll
// with its acknowledgement and wait, a numbered send, or a leave, or why it
// is none. Pure bytes, no web user and no clock; the live routes parse each
// such request once, and tests feed it every kind of bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/CidTag.h"

namespace tolvane {

// The first path element that reserves the family; "/live/..." never names a CID.
inline constexpr std::string_view kLivePrefix = "/live/";

bool isLivePath(std::string_view path);

// A number of the family: 1 to 18 decimal digits and nothing else (longer
// runs are refused rather than wrapped).
std::optional<std::uint64_t> parseLiveNumber(std::string_view text);

struct LiveRequest {
  // Stream: events pushed down one open reply, after the number named (in
  // the query's ack or the Last-Event-ID header; neither: after the last
  // acknowledgement). Ack: acknowledges up to the query's ack, nothing else.
  enum class Kind { Poll, Say, Private, Password, Leave, Stream, Ack };
  Kind kind = Kind::Poll;
  std::string cid;  // as the path holds it, undecoded, like the old routes' CID
  // Poll: the acknowledged number, and the wait asked for (0: answer at once;
  // a wait that is missing, negative or not a number asks for none).
  std::uint64_t ack = 0;
  std::uint64_t waitMs = 0;
  bool ackGiven = false;  // a stream's query named its number
  // Sends: the client's number (at least 1), and the texts, percent-decoded.
  std::uint64_t sendNumber = 0;
  std::string target;  // a private message's nick
  std::string text;    // the chat text, the message, or the password
};

struct LiveParse {
  bool ok = false;
  LiveRequest request;
  // Why the path is no request of the family, for the "bad|" answer; set when not ok.
  std::string reason;
};

// Parses a path that starts with kLivePrefix. A send's last text is the rest
// of the path, so a "/" in it needs no escape. Poll parameters other than
// ack and wait are passed over (a cache-buster, say); of a repeated one the
// last counts.
LiveParse parseLivePath(std::string_view path);

// The path as the log shows it: the CID as its tag, and behind an element
// "pass" (any case) the rest as "********", a send number right behind it
// kept. Any "pass" element counts, not only the well-formed send's: a
// password typed with a "/" in it, or behind a doubled "/", is still one.
std::string livePathForLog(std::string_view path, const CidTag& tag);

}  // namespace tolvane
