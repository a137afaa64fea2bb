// POSIX implementation of the console output. A pipe or a terminal is
// reopened through /proc/self/fd with O_NONBLOCK: that makes a file
// description of our own on the same pipe or terminal, so its flag reaches
// nobody else. Setting O_NONBLOCK on the inherited descriptor instead would
// turn a shell's or a sibling's blocking writes into failures.
#include "platform/ConsoleOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace tolvane {

namespace platform {

ConsoleOutput ConsoleOutput::standardOutput() { return forDescriptor(STDOUT_FILENO); }

ConsoleOutput ConsoleOutput::forDescriptor(int descriptor) {
  struct stat info {};
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0) return {descriptor, false, Way::Lost};
  if (S_ISSOCK(info.st_mode)) return {descriptor, false, Way::Socket};
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return {descriptor, false, Way::File};
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    // O_NOCTTY: a terminal reopened must not become the controlling one.
    // Fails for a pipe whose reader is gone (ENXIO) or without /proc; the
    // polled way serves then.
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) return {own, true, Way::Private};
  }
  return {descriptor, false, Way::Polled};
}

ConsoleOutput::ConsoleOutput(ConsoleOutput&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      owned_(std::exchange(other.owned_, false)),
      way_(std::exchange(other.way_, Way::Lost)) {}

ConsoleOutput& ConsoleOutput::operator=(ConsoleOutput&& other) noexcept {
  if (this != &other) {
    if (owned_) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    owned_ = std::exchange(other.owned_, false);
    way_ = std::exchange(other.way_, Way::Lost);
  }
  return *this;
}

ConsoleOutput::~ConsoleOutput() {
  if (owned_) ::close(descriptor_);
}

std::size_t ConsoleOutput::writeSome(std::string_view bytes) {
  if (way_ == Way::Lost) return bytes.size();
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t size = bytes.size() - done;
    if (way_ == Way::Polled) {
      // Writable means room for a pipe's atomic size at least, so a write
      // no larger cannot wait. An error or hang-up is reported as ready: the
      // write then fails at once and tells which.
      pollfd entry{descriptor_, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      if (size > PIPE_BUF) size = PIPE_BUF;
    }
    const ssize_t written = way_ == Way::Socket ? ::send(descriptor_, bytes.data() + done, size,
                                                         MSG_DONTWAIT | MSG_NOSIGNAL)
                                                : ::write(descriptor_, bytes.data() + done, size);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else {
      return bytes.size();
    }
  }
  return done;
}

}  // namespace platform

}  // namespace tolvane
