// WebRequest: what one request of the API asks for, on either route family:
// who (the CID), what (a poll, a creating request, a send, a leave), a send's
// number and a poll's acknowledgement. Pure values and byte-string parsing,
// no web user and no clock: each family's path parses into it once (the old
// routes here, the live ones in LivePath), and the routes act on it once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/users/CidTag.h"

namespace tolvane {

struct WebRequest {
  enum class Family { Old, Live };
  // Join: the creating request. Malformed: an old path of a command's shape
  // whose word is none (it still polls, as the old routes always have).
  // Stream (live): events pushed down one open reply, after the number named
  // (in the query's ack or the Last-Event-ID header; neither: after the last
  // acknowledgement). Ack (live): acknowledges up to the query's ack, nothing else.
  enum class Kind { Poll, Say, Private, Password, Leave, Join, Malformed, Stream, Ack };
  Family family = Family::Live;
  Kind kind = Kind::Poll;
  std::string cid;  // as the path holds it, undecoded
  // Poll (live): the acknowledged number, and the wait asked for (0: answer
  // at once; a wait that is missing, negative or not a number asks for none).
  // An old poll acknowledges by its reply being taken whole.
  std::uint64_t ack = 0;
  std::uint64_t waitMs = 0;
  bool ackGiven = false;  // a stream's query named its number
  // Sends (live): the client's number (at least 1); the old routes number none.
  std::uint64_t sendNumber = 0;
  std::string target;  // a private message's nick
  // The chat text, the message, the password, or a creating request's nick,
  // percent-decoded.
  std::string text;
  // An old path of four elements names a nick in element 3 whatever its word:
  // for a CID not known yet it creates a web user under that nick.
  bool createsIfUnknown = false;
};

// The one rule for the letter case of the command words, on both families:
// any case. The old routes' callers have always sent them so; a live
// client's lower case forms are one case among them.
bool isCommandWord(std::string_view element, std::string_view word);

// A run of 1 to 18 decimal digits; longer runs are refused rather than
// wrapped, so no number can stand for a smaller one.
std::optional<std::uint64_t> parseRequestNumber(std::string_view text);

// An old path split at "/" (at least two elements: element 1 is the CID).
// Shapes other than 4 and 5 elements are plain polls.
WebRequest parseOldPath(const std::vector<std::string>& elements);

// The path as the log shows it, on either family: the CID as its tag (see
// CidTag), and behind an element "pass" (any case) that follows it the rest
// as one mask (on the live routes a send number right behind it kept). Any
// "pass" element counts, not only a well-formed password request's: a
// password typed with a "/" in it, or behind a doubled "/", is one all the
// same, and a chat text masked by mistake costs the log nothing it needs.
std::string pathForLog(std::string_view path, const CidTag& tag);

}  // namespace tolvane
