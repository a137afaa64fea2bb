// RefusingPoller: the real poller with a fault seam: it refuses the watches a
// test names (by the kind of their token and what they ask for) and hands
// every other call to epoll. InProcessLoop lends one to its loop for the
// loop's life; only a refused watch shows the paths that follow one.
#pragma once

#include <cstdint>

#include "gateway/users/PollerToken.h"
#include "platform/Poller.h"

namespace tolvane {

class RefusingPoller : public platform::Poller {
 public:
  // Refuses the next `count` watches of a token of `kind` that ask for any
  // bit of `interest`; a refusal asked for again adds to those left.
  void refuse(TokenKind kind, unsigned interest, int count = 1) {
    kind_ = kind;
    interest_ = interest;
    left_ += count;
  }
  // How many watches were refused so far.
  int refused() const { return refused_; }

  bool watch(platform::SocketHandle handle, unsigned interest, std::uint64_t token) override {
    if (left_ > 0 && tokenKind(token) == kind_ && (interest & interest_) != 0) {
      --left_;
      ++refused_;
      return false;
    }
    return platform::Poller::watch(handle, interest, token);
  }

 private:
  TokenKind kind_ = TokenKind::Listener;
  unsigned interest_ = platform::kNoInterest;
  int left_ = 0;
  int refused_ = 0;
};

}  // namespace tolvane
