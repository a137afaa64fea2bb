// ConditionalRequest: what a request's If-None-Match, If-Modified-Since and
// Accept-Encoding headers ask of a page file's reply, and the validators such
// a reply carries (an entity tag's text, an HTTP date). Views into the request
// head, read while the reply is chosen; the page files ask it, tests feed it text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct ConditionalRequest {
  // The headers' values as the request head gives them; empty when absent.
  std::string_view ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view acceptEncoding;

  // True when the client's copy of the representation with this entity tag
  // (quoted, as sent in ETag) and last change (seconds since 1970 UTC) is
  // current, so that 304 Not Modified may answer: If-None-Match decides when
  // the request has one, If-Modified-Since only when it has none.
  bool notModified(std::string_view entityTag, std::int64_t modifiedSeconds) const;
  // True when Accept-Encoding names gzip (or x-gzip) with a weight above 0,
  // or, naming neither, has "*" with a weight above 0. Without the header a
  // reply goes unencoded.
  bool acceptsGzip() const;
};

// True when an If-None-Match value matches the entity tag: "*", or a list of
// entity tags one of which has the same opaque text, "W/" or not (the weak
// comparison a GET is judged by). A list that stops making sense matches
// nothing from there on.
bool entityTagListMatches(std::string_view list, std::string_view entityTag);

// The weight, in thousandths, that an Accept-Encoding value gives the coding
// (compared in any letter case; "*" names every coding not named itself);
// none when the value names neither. A weight that is no valid q-value counts
// as 0: a reply is encoded only when the client clearly takes it.
std::optional<int> codingWeight(std::string_view acceptEncoding, std::string_view coding);

// The IMF-fixdate of a time, "Sun, 06 Nov 1994 08:49:37 GMT", as Last-Modified
// carries it.
std::string httpDate(std::int64_t unixSeconds);
// The time an IMF-fixdate names; none for any other text. Browsers send back
// the Last-Modified they were given, so the two obsolete forms HTTP still
// allows are not read: a date not understood asks for the whole reply, never
// a wrong 304.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace tolvane
