#include "bench/HangingListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tolvane {

namespace {

// More than the kernel lets wait in a queue of backlog 0.
constexpr int kMaxFillers = 16;
// A loopback handshake that has not finished in this long was dropped.
constexpr int kHandshakeMs = 200;
// The state number of SYN_SENT in /proc/net/tcp.
constexpr int kSynSent = 2;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A non-blocking connect; true when its handshake finished within kHandshakeMs.
bool connectsAtOnce(int fd, std::uint16_t port) {
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd entry{fd, POLLOUT, 0};
  return ::poll(&entry, 1, kHandshakeMs) == 1;
}

}  // namespace

HangingListener::HangingListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  for (int i = 0; i < kMaxFillers && !full_; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    fillers_.push_back(fd);
    // The one that hangs stays too: it keeps retrying its SYN like any other.
    if (!connectsAtOnce(fd, port_)) full_ = true;
  }
}

HangingListener::~HangingListener() {
  for (const int fd : fillers_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::size_t HangingListener::hangingConnects() const {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) continue;
    const std::size_t colon = remote.find(':');
    if (colon == std::string::npos) continue;
    const unsigned long remotePort = std::strtoul(remote.c_str() + colon + 1, nullptr, 16);
    if (remotePort == port_ && std::strtol(state.c_str(), nullptr, 16) == kSynSent) ++count;
  }
  return count;
}

}  // namespace tolvane
