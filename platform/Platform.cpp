// POSIX implementation of the platform layer. Socket handles are the file
// descriptors themselves, so INVALID_SOCKET (all bits set) is descriptor -1.
#include "platform/Platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

int startups = 0;
// Per thread, as WSAGetLastError is: a call on one thread must not overwrite
// the code another thread is about to read.
thread_local int lastError = 0;
std::uint32_t tickOffset = 0;

int fd(SOCKET s) { return static_cast<int>(s); }

int errorFromErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ENFILE:
    case ENOMEM:
    case ENOBUFS: return WSAENOBUFS;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED:
    case EPROTO: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// Records the outcome of a call that reports failure through errno.
int finish(int result) {
  lastError = result < 0 ? errorFromErrno(errno) : 0;
  return result < 0 ? SOCKET_ERROR : result;
}

sockaddr_in ipv4Address(std::uint32_t addressNetworkOrder, std::uint16_t portNetworkOrder) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = portNetworkOrder;
  address.sin_addr.s_addr = addressNetworkOrder;
  return address;
}

}  // namespace

int WSAStartup(std::uint16_t version) {
  // The major version is the low byte; 2.2 is what every caller asks for.
  const int major = version & 0xFF;
  const int minor = version >> 8;
  if (major < 2 || (major == 2 && minor < 2)) return WSAVERNOTSUPPORTED;
  ++startups;
  return 0;
}

int WSACleanup() {
  if (startups == 0) {
    lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  --startups;
  return 0;
}

int outstandingStartups() { return startups; }

int WSAGetLastError() { return lastError; }
void WSASetLastError(int code) { lastError = code; }

SOCKET tcpSocket() {
  // Close-on-exec: a hub or web connection must not leak into a child process.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  finish(s);
  return s < 0 ? INVALID_SOCKET : static_cast<SOCKET>(s);
}

bool lookupHostIPv4(const char* host, std::uint32_t* addressNetworkOrder) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (host == nullptr || ::getaddrinfo(host, nullptr, &hints, &results) != 0 || results == nullptr) {
    lastError = WSAHOST_NOT_FOUND;
    return false;
  }
  const auto* first = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
  *addressNetworkOrder = first->sin_addr.s_addr;
  ::freeaddrinfo(results);
  lastError = 0;
  return true;
}

std::uint16_t hostToNetworkShort(std::uint16_t hostOrder) { return htons(hostOrder); }

int connectIPv4(SOCKET s, std::uint32_t addressNetworkOrder, std::uint16_t portNetworkOrder) {
  const sockaddr_in address = ipv4Address(addressNetworkOrder, portNetworkOrder);
  int result;
  do {
    result = ::connect(fd(s), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  return finish(result);
}

int bindIPv4Any(SOCKET s, std::uint16_t portNetworkOrder) {
  return bindIPv4(s, htonl(INADDR_ANY), portNetworkOrder);
}

int bindIPv4(SOCKET s, std::uint32_t addressNetworkOrder, std::uint16_t portNetworkOrder) {
  // Linux refuses a port held only by TIME_WAIT connections unless SO_REUSEADDR
  // is set; it still refuses one on which a socket listens, which is the
  // behaviour a service that restarts at once on its own port needs.
  const int on = 1;
  ::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = ipv4Address(addressNetworkOrder, portNetworkOrder);
  return finish(::bind(fd(s), reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int listen(SOCKET s, int backlog) { return finish(::listen(fd(s), backlog)); }

SOCKET accept(SOCKET listener) {
  // WinSock hands out accepted sockets in the listener's blocking mode; Linux
  // would make them blocking, and a forgotten setNonBlocking would then hang
  // the service's only thread on a silent client.
  const int listenerFlags = ::fcntl(fd(listener), F_GETFL, 0);
  const int inherited = listenerFlags >= 0 && (listenerFlags & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0;
  const int s = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC | inherited);
  finish(s);
  return s < 0 ? INVALID_SOCKET : static_cast<SOCKET>(s);
}

int ioctlNonBlocking(SOCKET s, bool on) {
  const int flags = ::fcntl(fd(s), F_GETFL, 0);
  if (flags < 0) return finish(flags);
  return finish(::fcntl(fd(s), F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)));
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  return finish(static_cast<int>(::recv(fd(s), buffer, static_cast<size_t>(length), flags)));
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  // MSG_NOSIGNAL: a peer that has gone away is an error code, never SIGPIPE.
  return finish(static_cast<int>(
      ::send(fd(s), buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL)));
}

int shutdown(SOCKET s, int how) {
  const int posixHow = how == SD_BOTH ? SHUT_RDWR : how == 1 ? SHUT_WR : SHUT_RD;
  return finish(::shutdown(fd(s), posixHow));
}

int closesocket(SOCKET s) { return finish(::close(fd(s))); }

std::uint16_t boundPort(SOCKET s) {
  sockaddr_in address;
  socklen_t length = sizeof address;
  if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::uint32_t GetTickCount() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(milliseconds) + tickOffset;
}

void setTickCountOffset(std::uint32_t offset) { tickOffset = offset; }

void Sleep(std::uint32_t milliseconds) {
  // The default timer slack of 50 µs stretches every 1 ms sleep by 5 to 8 %;
  // the service sleeps at least twice per request, so ask for the least slack.
  static const bool slackSet = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)slackSet;
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

LocalTimeOfDay localTimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local;
  if (::localtime_r(&now, &local) == nullptr) return LocalTimeOfDay{0, 0};
  return LocalTimeOfDay{local.tm_hour, local.tm_min};
}

int _stricmp(const char* a, const char* b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && fold(*x) == fold(*y)) {
    ++x;
    ++y;
  }
  return fold(*x) - fold(*y);
}

}  // namespace platform
