#include "platform/StopSignal.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tolvane {

namespace platform {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

StopSignal::StopSignal() {
  const sigset_t set = stopSignals();
  // Blocked first, so that a signal arriving from here on waits in the
  // descriptor instead of ending the process the default way.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignal::~StopSignal() {
  if (fd_ < 0) return;
  ::close(fd_);
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int StopSignal::take() {
  int count = 0;
  signalfd_siginfo info;
  while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo == SIGHUP) {
      ++reloads_;
    } else {
      ++count;
    }
  }
  return count;
}

void exitNow(int code) { ::_exit(code); }

}  // namespace platform

}  // namespace tolvane
