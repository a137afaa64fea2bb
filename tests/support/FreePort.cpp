#include "tests/support/FreePort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tolvane {

namespace {

// Binds a fresh socket to the any-address and the port; the descriptor, or -1.
int bindAny(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The same reuse rule as the service's own listener, so that a port held
  // only by closed connections counts as free, as it does for the service.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::uint16_t pickFreePort() {
  const int fd = bindAny(0);
  if (fd < 0) return 0;
  sockaddr_in address;
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool portIsFree(std::uint16_t port) {
  const int fd = bindAny(port);
  if (fd < 0) return false;
  const bool listens = ::listen(fd, 1) == 0;
  ::close(fd);
  return listens;
}

}  // namespace tolvane
