/*
 * Turns a socket name into a ready-made address once, then sends each datagram to it from an
 * unconnected, non-blocking socket. open checks the name before it creates a descriptor, so a
 * refused name leaves nothing to close. As send names the address afresh each time, a receiver
 * that rebinds the same name is reached again.
 */
#include "platform/NotifySocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace tolvane {

namespace platform {

NotifySocket NotifySocket::open(std::string_view name) {
  NotifySocket notify;
  if (name.empty()) return notify;
  if (name[0] != '/' && name[0] != '@') {
    notify.problem_ = Problem::BadName;
    return notify;
  }
  sockaddr_un address{};
  // A path needs its closing NUL; an abstract name has none and is taken
  // for the bytes given.
  const bool abstract = name[0] == '@';
  // With Linux's 108-byte sun_path, a path may have 107 bytes and an abstract name 108, its "@"
  // included. A lone "/" or "@" is BadName.
  if (name.size() + (abstract ? 0 : 1) > sizeof address.sun_path || name.size() < 2) {
    notify.problem_ = name.size() < 2 ? Problem::BadName : Problem::TooLong;
    return notify;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (abstract) address.sun_path[0] = '\0';
  // The exact length matters for an abstract name, where trailing zeros would count as part of it:
  // "@ab" gives 2 + 3 = 5 bytes.
  const std::size_t length = offsetof(sockaddr_un, sun_path) + name.size();
  const int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (descriptor < 0) {
    notify.problem_ = Problem::NoSocket;
    return notify;
  }
  notify.descriptor_ = descriptor;
  notify.problem_ = Problem::None;
  notify.address_.assign(reinterpret_cast<const char*>(&address), length);
  return notify;
}

NotifySocket::NotifySocket(NotifySocket&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      problem_(other.problem_),
      address_(std::move(other.address_)) {}

NotifySocket& NotifySocket::operator=(NotifySocket&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    problem_ = other.problem_;
    address_ = std::move(other.address_);
  }
  return *this;
}

NotifySocket::~NotifySocket() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

// A full receive queue gives -1 at once, hence false, because the socket was created with
// SOCK_NONBLOCK.
bool NotifySocket::send(std::string_view message) {
  if (descriptor_ < 0) return false;
  const ssize_t sent = ::sendto(descriptor_, message.data(), message.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(address_.data()),
                                static_cast<socklen_t>(address_.size()));
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace platform

}  // namespace tolvane
