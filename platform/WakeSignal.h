// WakeSignal: lets another thread end the turn loop's wait, over an eventfd
// that the loop's Poller watches. Owned by whoever hands work to a thread (the
// hub address lookups); signal() may be called from any thread.
#pragma once

#include "platform/SocketCalls.h"

namespace tolvane {

namespace platform {

class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  bool valid() const { return fd_ >= 0; }
  SocketHandle handle() const { return fd_; }
  void signal();
  // Consumes the signals so far, so the descriptor is no longer readable.
  void drain();

 private:
  int fd_ = -1;
};

}  // namespace platform

}  // namespace tolvane
