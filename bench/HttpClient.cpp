#include "bench/HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tolvane {

namespace {

// A reply that does not come within this is a fault of the server, not a
// slow turn; the request is counted as failed rather than hanging the run.
constexpr int kReplyPatienceSeconds = 10;

constexpr std::string_view kStatusLine = "HTTP/1.1 200 OK\r\n";
constexpr std::string_view kLengthField = "Content-Length: ";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Closes the descriptor on every way out of httpGet.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool connectLoopback(int fd, std::uint16_t port) {
  timeval patience{kReplyPatienceSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  return result == 0;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Everything up to the server's end of the connection; false on an error or
// time-out (a reset after a complete reply is an error too: it loses data).
bool readUntilEnd(int fd, std::string& reply) {
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count > 0) {
      reply.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// The body of a complete reply whose Content-Length matches what came.
std::optional<std::string> bodyOf(const std::string& reply) {
  if (reply.compare(0, kStatusLine.size(), kStatusLine) != 0) return std::nullopt;
  const std::size_t headEnd = reply.find(kHeadEnd);
  const std::size_t field = reply.find(kLengthField);
  if (headEnd == std::string::npos || field == std::string::npos || field > headEnd) {
    return std::nullopt;
  }
  const std::size_t length = std::strtoul(reply.c_str() + field + kLengthField.size(), nullptr, 10);
  const std::size_t bodyStart = headEnd + kHeadEnd.size();
  if (reply.size() - bodyStart != length) return std::nullopt;
  return reply.substr(bodyStart);
}

}  // namespace

std::optional<std::string> httpGet(std::uint16_t port, std::string_view path) {
  Descriptor connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (connection.fd() < 0 || !connectLoopback(connection.fd(), port)) return std::nullopt;
  std::string request = "GET ";
  request.append(path);
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string reply;
  if (!sendAll(connection.fd(), request) || !readUntilEnd(connection.fd(), reply)) {
    return std::nullopt;
  }
  return bodyOf(reply);
}

}  // namespace tolvane
