/*
 * Builds a reply's head in one string: the constructor writes the status line, each add appends
 * its line at once, so call order is the order sent, and finish comes last.
 */
#include "gateway/http/ReplyHead.h"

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
  // Moved rather than copied, so that the room reserved for a body goes along with the head.
  return std::move(text_);
}

std::string apiReplyHead(std::size_t bodySize, bool saysClose, std::string_view status,
                         std::size_t bodyRoom) {
  ReplyHead head(bodyRoom, status);
  head.add("Access-Control-Allow-Origin", "*")
      .add("Cache-Control", "no-cache")
      .add("Content-Type", "text/plain")
      .addContentLength(bodySize);
  if (saysClose) head.add("Connection", "close");
  return head.finish();
}

std::string apiReply(std::string_view body, bool saysClose, std::string_view status) {
  // The body's size goes in twice, as the length announced and as room reserved for this append.
  return apiReplyHead(body.size(), saysClose, status, body.size()).append(body);
}

}  // namespace tolvane
