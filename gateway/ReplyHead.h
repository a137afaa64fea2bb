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

}  // namespace tolvane
