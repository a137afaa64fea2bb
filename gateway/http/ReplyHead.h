// ReplyHead: the one place the head of an HTTP reply of the service is put
// together: the status line ("200 OK" unless a caller names another), the
// header lines in the order they are added, and the blank line that ends it.
// A value that lives while one reply is built; the routes make the API's text
// replies with it, the page files the head of a file's reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

class ReplyHead {
 public:
  // `bodyRoom`: bytes reserved behind the head, for a body appended to it.
  explicit ReplyHead(std::size_t bodyRoom = 0, std::string_view status = "200 OK");

  // One "name: value" line. Names and values are the service's own texts.
  ReplyHead& add(std::string_view name, std::string_view value);
  ReplyHead& addContentLength(std::uint64_t bytes);
  // The head with its blank line; the builder is used up.
  std::string finish();

 private:
  std::string text_;
};

// The head of every text reply of the API, on either route family: any page
// may call it and none of its answers may be kept, so each poll brings what
// is new. With `saysClose` it says "Connection: close" (a live reply whose
// connection ends behind it, a refused request); without, nothing: a live
// reply on a kept connection, or an old reply, whose clients were written
// for one request a connection and whose bytes stay as they always were.
std::string apiReplyHead(std::size_t bodySize, bool saysClose, std::string_view status = "200 OK",
                         std::size_t bodyRoom = 0);
// The head and its body.
std::string apiReply(std::string_view body, bool saysClose, std::string_view status = "200 OK");

}  // namespace tolvane
