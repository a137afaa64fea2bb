// POSIX implementation of the socket calls. Every socket is created
// non-blocking and close-on-exec in the same call that makes it, so no
// descriptor is ever blocking, even for a moment.
#include "platform/SocketCalls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane {

namespace platform {
namespace {

sockaddr_in ipv4(std::uint32_t addressNetworkOrder, std::uint16_t port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = addressNetworkOrder;
  return address;
}

int newStreamSocket() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

IoResult failed(int error) {
  IoResult result;
  result.status = isWouldBlock(error) ? IoStatus::WouldBlock : IoStatus::Failed;
  result.error = error;
  return result;
}

}  // namespace

OpenResult listenTcp(std::uint16_t port, int backlog, std::uint32_t address) {
  OpenResult result;
  const int s = newStreamSocket();
  if (s < 0) {
    result.error = errno;
    return result;
  }
  // Lets a restarted service bind at once across TIME_WAIT; Linux still
  // refuses a port on which another socket listens.
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in local = ipv4(address, port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(s, backlog) != 0) {
    result.error = errno;
    ::close(s);
    return result;
  }
  result.handle = s;
  return result;
}

OpenResult acceptConnection(SocketHandle listener, std::uint32_t* peerAddress) {
  OpenResult result;
  for (;;) {
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                            SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s >= 0) {
      result.handle = s;
      if (peerAddress != nullptr)
        *peerAddress = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
      return result;
    }
    if (errno != EINTR) break;
  }
  result.error = errno;
  return result;
}

void sendWithoutDelay(SocketHandle handle) {
  const int on = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

ConnectStart startConnect(std::uint32_t addressNetworkOrder, std::uint16_t port) {
  ConnectStart result;
  const int s = newStreamSocket();
  if (s < 0) {
    result.error = errno;
    return result;
  }
  // Small chat commands should leave at once rather than wait for more.
  const int on = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const sockaddr_in remote = ipv4(addressNetworkOrder, port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) {
    result.handle = s;
    return result;
  }
  if (errno == EINPROGRESS || errno == EINTR) {
    result.handle = s;
    result.inProgress = true;
    return result;
  }
  result.error = errno;
  ::close(s);
  return result;
}

int connectError(SocketHandle handle) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

IoResult receiveSome(SocketHandle handle, char* buffer, std::size_t length) {
  for (;;) {
    const ssize_t n = ::recv(handle, buffer, length, 0);
    if (n > 0) return IoResult{IoStatus::Progress, static_cast<std::size_t>(n), 0};
    if (n == 0) return IoResult{IoStatus::Ended, 0, 0};
    if (errno != EINTR) return failed(errno);
  }
}

IoResult sendSome(SocketHandle handle, const char* bytes, std::size_t length) {
  for (;;) {
    const ssize_t n = ::send(handle, bytes, length, MSG_NOSIGNAL);
    if (n >= 0) return IoResult{IoStatus::Progress, static_cast<std::size_t>(n), 0};
    if (errno != EINTR) return failed(errno);
  }
}

IoResult sendFileSome(SocketHandle handle, int file, std::uint64_t offset, std::size_t length) {
  off_t at = static_cast<off_t>(offset);
  for (;;) {
    // No MSG_NOSIGNAL here: the service ignores SIGPIPE (ProcessSetup), so a
    // peer that went away is an EPIPE like any other failed send.
    const ssize_t n = ::sendfile(handle, file, &at, length);
    if (n > 0) return IoResult{IoStatus::Progress, static_cast<std::size_t>(n), 0};
    // Nothing left to read where bytes were expected: the file shrank.
    if (n == 0) return IoResult{IoStatus::Ended, 0, 0};
    if (errno != EINTR) return failed(errno);
  }
}

void shutdownSending(SocketHandle handle) { ::shutdown(handle, SHUT_WR); }

void closeSocket(SocketHandle handle) {
  if (handle >= 0) ::close(handle);
}

std::uint16_t localPort(SocketHandle handle) {
  sockaddr_in address;
  socklen_t length = sizeof address;
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }

std::uint32_t inNetworkOrder(std::uint32_t hostOrder) { return htonl(hostOrder); }

bool lookupIPv4(const std::string& host, std::uint32_t* addressNetworkOrder) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  // The first address only: later ones are never tried.
  *addressNetworkOrder = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool isOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

bool spoilsOnlyThisConnection(int error) {
  switch (error) {
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
    case EPERM:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ETIMEDOUT:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return isWouldBlock(error) || isOutOfDescriptors(error);
  }
}

std::string errorText(int error) {
  char buffer[128];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

SocketHandle openSpareDescriptor() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace platform

}  // namespace tolvane
