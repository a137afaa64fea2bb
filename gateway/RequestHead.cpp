#include "gateway/RequestHead.h"

namespace tolvane {

RequestHead::State RequestHead::append(std::string_view bytes) {
  if (state_ != State::Incomplete) return state_;
  text_.append(bytes);
  headEnd_.resume(text_);
  if (headEnd_.found() && findPath()) {
    state_ = State::Complete;
  } else if (text_.size() > kMaxBytes) {
    state_ = State::TooLarge;
  }
  if (state_ != State::Incomplete) std::string().swap(text_);
  return state_;
}

void RequestHead::Search::resume(const std::string& text) {
  if (found()) return;
  const std::size_t from = searchedTo >= word.size() ? searchedTo - (word.size() - 1) : 0;
  at = text.find(word, from);
  searchedTo = text.size();
}

// The method and the version are the first of everything received, from its
// very start: a head that arrived in pieces gives the same answer as one that
// arrived at once. An empty path, or a version before the method, is no
// request of ours; it is left to the time-out or the peer's end rather than
// refused at once, as more bytes may still make it one.
bool RequestHead::findPath() {
  method_.resume(text_);
  version_.resume(text_);
  if (!method_.found() || !version_.found()) return false;
  const std::size_t start = method_.at + method_.word.size();
  if (start >= version_.at) return false;
  path_ = text_.substr(start, version_.at - start);
  return true;
}

}  // namespace tolvane
