/*
 * Accepts clients on a loopback port and gives each a relay thread with its own connection to the
 * service. Requests are copied as raw bytes, while replies are gathered until one is complete,
 * counted, and then either sent on or dropped with a reset. The relays share the reply counter, so
 * the traffic of all connections decides which one is reset. The accept and relay loops poll with
 * a time limit and look at stopping_ each time round, which is how the destructor gets them to
 * end.
 */
#include "bench/ResettingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "bench/KeptConnection.h"

namespace tolvane {

namespace {

// How often the threads look whether the proxy is being destroyed.
constexpr int kStopCheckMs = 100;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole benchmark. A send may take only part of the bytes, hence the loop.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One read into `into`; false at the end of the stream or on an error.
bool readSome(int fd, std::string& into) {
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(count));
    return true;
  }
}

}  // namespace

ResettingProxy::ResettingProxy(std::uint16_t servicePort, std::size_t period)
    : servicePort_(servicePort), period_(period) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return;
  const sockaddr_in address = loopback(0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    ::close(listener_);
    // A negative listener_ is what listening() reports as failure; the acceptor is then never
    // started and the destructor has nothing to join or close.
    listener_ = -1;
    return;
  }
  port_ = ntohs(bound.sin_port);
  // Started last, since the thread uses listener_ as soon as it runs.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ResettingProxy::~ResettingProxy() {
  stopping_ = true;
  // The acceptor goes first: once it has ended, no relay can be added behind the swap below.
  if (acceptor_.joinable()) acceptor_.join();
  std::list<std::thread> relays;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    relays.swap(relays_);
  }
  for (std::thread& relay : relays) relay.join();
  if (listener_ >= 0) ::close(listener_);
}

void ResettingProxy::acceptLoop() {
  while (!stopping_) {
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, kStopCheckMs) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    relays_.emplace_back([this, client] { relay(client); });
  }
}

// Requests go on as they come; replies come back whole, or not at all.
void ResettingProxy::relay(int client) {
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(servicePort_);
  if (service < 0 ||
      ::connect(service, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (service >= 0) ::close(service);
    ::close(client);
    return;
  }
  ::setsockopt(service, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string requests;
  std::string replies;
  bool reset = false;
  while (!stopping_ && !reset) {
    pollfd entries[2] = {{client, POLLIN, 0}, {service, POLLIN, 0}};
    const int ready = ::poll(entries, 2, kStopCheckMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Any event counts, not just POLLIN, so that a hang-up or error reaches the read, which then
    // reports it.
    if (entries[0].revents != 0) {
      requests.clear();
      if (!readSome(client, requests) || !sendAll(service, requests)) break;
    }
    if (entries[1].revents != 0) {
      const bool open = readSome(service, replies);
      for (;;) {
        bool malformed = false;
        // takeReply works on a copy, so the original bytes can be passed on unchanged. What it
        // took off gives the reply's length: 300 bytes before and 100 left make a reply of 200.
        std::string whole = replies;
        const std::optional<HttpReply> reply = takeReply(whole, malformed);
        if (malformed || !reply) break;
        const std::size_t size = replies.size() - whole.size();
        // The increment is atomic, so each count goes to one relay only. With a period of 3 the
        // replies 3, 6 and 9 are dropped; the period must not be 0, as it is the divisor.
        if (++replies_ % period_ == 0) {
          // Read whole from the service, and never handed on.
          ++resets_;
          reset = true;
          break;
        }
        if (!sendAll(client, std::string_view(replies).substr(0, size))) break;
        replies.erase(0, size);
      }
      if (!open) break;
    }
  }
  if (reset) {
    // Lingering switched on with a time of zero makes close send a reset instead of the normal end
    // of stream.
    const linger abort{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(client);
  ::close(service);
}

}  // namespace tolvane
