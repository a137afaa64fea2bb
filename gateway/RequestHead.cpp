#include "gateway/RequestHead.h"

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kMethod = "GET ";
constexpr std::string_view kVersion = " HTTP/1";

}  // namespace

RequestHead::State RequestHead::append(std::string_view bytes) {
  if (state_ != State::Incomplete) return state_;
  text_.append(bytes);
  if (!headEnded_) {
    // Resumes a few bytes back, so a blank line cut between two pieces is found.
    const std::size_t from = headEndSearchedTo_ >= kHeadEnd.size() ? headEndSearchedTo_ - (kHeadEnd.size() - 1) : 0;
    headEnded_ = text_.find(kHeadEnd, from) != std::string::npos;
    headEndSearchedTo_ = text_.size();
  }
  if (headEnded_ && findPath()) {
    state_ = State::Complete;
  } else if (text_.size() > kMaxBytes) {
    state_ = State::TooLarge;
  }
  if (state_ != State::Incomplete) std::string().swap(text_);
  return state_;
}

// The method and the version are searched over everything received, from its
// very start: a head that arrived in pieces gives the same answer as one that
// arrived at once. An empty path, or a version before the method, is no
// request of ours; it is left to the time-out or the peer's end rather than
// refused at once, as more bytes may still make it one.
bool RequestHead::findPath() {
  const std::size_t method = text_.find(kMethod);
  if (method == std::string::npos) return false;
  const std::size_t version = text_.find(kVersion);
  if (version == std::string::npos) return false;
  const std::size_t start = method + kMethod.size();
  if (start >= version) return false;
  path_ = text_.substr(start, version - start);
  return true;
}
