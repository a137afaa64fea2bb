// StopSignal: the operator's request to stop (SIGTERM from a service manager,
// SIGINT from Ctrl+C), and to read its files again (SIGHUP), as a descriptor
// the turn loop's Poller watches, over a signalfd, instead of a handler that
// could run in the middle of a turn. Made
// once by the service's entry before any thread starts (threads inherit the
// blocked signals) and kept for the life of the process.
#pragma once

#include "platform/SocketCalls.h"

namespace tolvane {

namespace platform {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  bool valid() const { return fd_ >= 0; }
  SocketHandle handle() const { return fd_; }
  // How many stop signals arrived since the last call; the descriptor is no
  // longer readable afterwards.
  // Requests to read the files again (SIGHUP) are counted by the same read
  // and handed out here, once each.
  int take();
  int takeReloads() {
    const int reloads = reloads_;
    reloads_ = 0;
    return reloads;
  }

 private:
  int fd_ = -1;
  int reloads_ = 0;
};

// Ends the process at once with the exit code, writing nothing more: what a
// second stop signal asks for when the first one's clean stop is too slow.
[[noreturn]] void exitNow(int code);

}  // namespace platform

}  // namespace tolvane
