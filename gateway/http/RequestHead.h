// RequestHead: the head of one request of a web connection, taken in pieces of
// any size until it yields its path and the headers the service reads (or is
// refused); pure bytes, no socket and no clock. One per request, fed by
// WebConnection; tests feed it every split of a request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "gateway/http/ConditionalRequest.h"

namespace tolvane {

class RequestHead {
 public:
  // Room for a long chat line in percent-escaped UTF-8 and a browser's
  // headers; a head longer than this (through the byte that completes it) is
  // refused, not held, whether it arrived in one piece or in many.
  static constexpr std::size_t kMaxBytes = 64 * 1024;
  // NotGet: the head does not open with "GET ", so it is no request of the
  // API, whatever follows; known from its first bytes on. WithBody: complete,
  // but a header line announces a body (a Content-Length other than 0, or
  // any Transfer-Encoding), which no request of the API has: read as the
  // next request, its bytes would be acted on as one that nobody sent.
  enum class State { Incomplete, Complete, TooLarge, NotGet, WithBody };

  // Takes the next bytes and says where the head stands. Once it is anything
  // but Incomplete it takes nothing more.
  State append(std::string_view bytes);
  State state() const { return state_; }
  // The path between the opening "GET " and the first " HTTP/1", undecoded;
  // set once complete.
  const std::string& path() const { return path_; }
  // The values of the X-Forwarded-For and X-Real-IP header lines (names in
  // any letter case), blanks and tabs around them taken off, the values of
  // several lines of one name joined with ","; empty when there are none.
  // Only the lines behind the request line and before the blank line are
  // header lines. Set once complete; what they are worth is for the caller
  // to judge, by who sent them.
  const std::string& forwardedFor() const { return forwardedFor_; }
  const std::string& realIp() const { return realIp_; }
  // The same for If-None-Match, If-Modified-Since and Accept-Encoding (whose
  // lists several lines may split), and those three as the page files read
  // them; the views live as long as the head.
  const std::string& ifNoneMatch() const { return ifNoneMatch_; }
  const std::string& ifModifiedSince() const { return ifModifiedSince_; }
  const std::string& acceptEncoding() const { return acceptEncoding_; }
  ConditionalRequest conditions() const {
    return ConditionalRequest{ifNoneMatch_, ifModifiedSince_, acceptEncoding_};
  }
  // The Last-Event-ID header's value (a live stream resumed after it), the
  // same way; empty when there is none.
  const std::string& lastEventId() const { return lastEventId_; }
  // Whether the client may send another request on the connection: an
  // HTTP/1.1 request line whose Connection header lines (any letter case)
  // name no "close" among their options. Set once complete.
  bool keepAlive() const { return keepAlive_; }
  // The bytes that came behind the head's blank line (the next requests of
  // a client that sends them without waiting), handed over once; set once
  // complete.
  std::string takeRest() { return std::move(rest_); }

 private:
  static constexpr std::string_view kMethod = "GET ";

  // The first place of one word in what has arrived, searched only in bytes not yet looked at (and
  // a word's length back, for a word cut between two pieces): a client that trickles its head a
  // byte at a time then costs each byte a few comparisons, where searching all it sent would make
  // the whole head cost the square of its size.
  struct Search {
    std::string_view word;
    std::size_t searchedTo = 0;
    std::size_t at = std::string::npos;
    bool found() const { return at != std::string::npos; }
    void resume(const std::string& text);
  };
  bool opensWithGet() const;
  bool findPath();
  void takeHeaders();
  std::size_t completedAt() const;

  std::string text_;
  Search headEnd_{"\r\n\r\n"};
  Search version_{" HTTP/1"};
  State state_ = State::Incomplete;
  std::string path_;
  std::string forwardedFor_;
  std::string realIp_;
  std::string ifNoneMatch_;
  std::string ifModifiedSince_;
  std::string acceptEncoding_;
  std::string lastEventId_;
  bool keepAlive_ = false;
  bool announcesBody_ = false;
  std::string rest_;
};

}  // namespace tolvane
