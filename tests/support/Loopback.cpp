/*
 * Drives plain blocking IPv4 sockets through the kernel's own calls and reports failure by return
 * value, never by throwing on a socket error. A Peer is the sole owner of its descriptor and
 * passes it on by move, leaving -1 behind. Waits on socket events go through one poll helper that
 * holds a single deadline, while the byte-count wait repeats an ioctl instead. The connect
 * functions and the Listener build their addresses with the same helper, where port 0 lets the
 * kernel choose.
 */
#include "tests/support/Loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace tolvane {

namespace loopback {

sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

namespace {

std::uint16_t localPort(int fd) {
  sockaddr_in address;
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// Polls until any of the events shows or the time is up; the time-out is an
// upper bound, so a slow machine only waits longer.
short pollFor(int fd, short events, int timeoutMs) {
  // poll reports POLLERR and POLLHUP even when they were not requested, so callers must mask the
  // result for the events they mean.
  pollfd entry{fd, events, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A signal restarts the wait with only the time left: 300 ms into a 1000 ms wait, about 700
    // remain. The clamp to 0 matters, as a negative time-out would make poll wait forever.
    const int result = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (result > 0) return entry.revents;
    if (result == 0 || errno != EINTR) return 0;
  }
}

// Tests the condition before the clock, so one that already holds succeeds even with a time-out of
// 0.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::usleep(200);
  }
  return true;
}

}  // namespace

Peer::Peer(Peer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Peer& Peer::operator=(Peer&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Peer::~Peer() { close(); }

bool Peer::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part: if 4 of 10 bytes go, the loop sends the other 6. MSG_NOSIGNAL
    // turns a write to a closed connection into an error return instead of a SIGPIPE that would
    // end the test process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string Peer::readSome(int timeoutMs) {
  if ((pollFor(fd_, POLLIN, timeoutMs) & (POLLIN | POLLHUP | POLLERR)) == 0) return {};
  std::string buffer(256 * 1024, '\0');
  const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
  buffer.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
  return buffer;
}

std::string Peer::readUntilEnd(int timeoutMs) {
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Short slices bring the loop back to its deadline check, so it may overrun by about 50 ms. On
    // time-out the bytes read so far are still returned.
    if ((pollFor(fd_, POLLIN, 50) & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[65536];
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    all.append(buffer, static_cast<std::size_t>(count));
  }
  return all;
}

void Peer::closeWithReset() {
  // Linger on with zero seconds makes close drop unsent data and send a reset, so it must be set
  // before the close.
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

void Peer::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless; otherwise the destructor could close a number the process has
  // since reused.
  fd_ = -1;
}

Listener::Listener(int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  const sockaddr_in address = loopbackAddress(0);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd_, 16) == 0) {
    // Stays 0 when bind or listen fails, which is how a caller can tell.
    port_ = localPort(fd_);
  }
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Peer Listener::accept(int timeoutMs) {
  if ((pollFor(fd_, POLLIN, timeoutMs) & POLLIN) == 0) return Peer();
  return Peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

Peer connectTo(std::uint16_t port, int receiveBuffer) {
  Peer peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Set before connect because the handshake fixes the window scale.
  if (receiveBuffer > 0)
    ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  const sockaddr_in address = loopbackAddress(port);
  if (::connect(peer.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Peer();
  }
  return peer;
}

Peer connectFrom(std::uint32_t source, std::uint16_t port) {
  Peer peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local = loopbackAddress(0);
  local.sin_addr.s_addr = htonl(source);
  const sockaddr_in address = loopbackAddress(port);
  // Binding first fixes the source address, with its port left to the kernel: 0x7F000002 connects
  // from 127.0.0.2.
  if (::bind(peer.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(peer.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Peer();
  }
  return peer;
}

Peer holdUnlistenedPort(std::uint16_t* port) {
  Peer holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopbackAddress(0);
  ::bind(holder.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  *port = localPort(holder.fd());
  return holder;
}

bool plainBindInUse(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // errno is read before the close below can overwrite it. Any other bind failure counts as not in
  // use.
  const bool inUse = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                     errno == EADDRINUSE;
  ::close(fd);
  return inUse;
}

// FIONREAD counts the waiting bytes without consuming them; poll would already report readable at
// the first one.
bool waitForReadableBytes(int fd, std::size_t count, int timeoutMs) {
  return waitUntil(
      [&] {
        int available = 0;
        return ::ioctl(fd, FIONREAD, &available) == 0 &&
               static_cast<std::size_t>(available) >= count;
      },
      timeoutMs);
}

bool waitForPeerEnd(int fd, int timeoutMs) {
  // POLLRDHUP rather than POLLIN: bytes that come before the end must not count.
  return (pollFor(fd, POLLRDHUP, timeoutMs) & POLLRDHUP) != 0;
}

bool waitForError(int fd, int timeoutMs) {
  // POLLPRI keeps ordinary incoming bytes from ending the wait early, while errors and hang-ups
  // are reported regardless.
  return (pollFor(fd, POLLPRI, timeoutMs) & (POLLERR | POLLHUP)) != 0;
}

bool waitForConnection(int listenerFd, int timeoutMs) {
  // Leaves the connection queued, so a later accept still gets it.
  return (pollFor(listenerFd, POLLIN, timeoutMs) & POLLIN) != 0;
}

std::string localAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  char text[INET_ADDRSTRLEN] = {};
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET ||
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr)
    return "";
  return text;
}

bool isNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  // The sign check comes first because a failed call's -1 has every bit set and would pass for
  // non-blocking.
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// The count includes "." and ".." and the descriptor opendir itself holds, so 5 open descriptors
// give 8. Compare two calls rather than reading one as an exact number.
int openDescriptorCount() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int count = 0;
  while (::readdir(directory) != nullptr) ++count;
  ::closedir(directory);
  return count;
}

}  // namespace loopback

}  // namespace tolvane
