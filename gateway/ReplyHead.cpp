#include "gateway/ReplyHead.h"

#include <utility>

namespace tolvane {

namespace {

// Room for the status line and a handful of header lines.
constexpr std::size_t kHeadRoom = 256;

}  // namespace

ReplyHead::ReplyHead(std::size_t bodyRoom, std::string_view status) {
  text_.reserve(kHeadRoom + bodyRoom);
  text_.append("HTTP/1.1 ").append(status).append("\r\n");
}

ReplyHead& ReplyHead::add(std::string_view name, std::string_view value) {
  text_.append(name).append(": ").append(value).append("\r\n");
  return *this;
}

ReplyHead& ReplyHead::addContentLength(std::uint64_t bytes) {
  return add("Content-Length", std::to_string(bytes));
}

std::string ReplyHead::finish() {
  text_ += "\r\n";
  return std::move(text_);
}

}  // namespace tolvane
