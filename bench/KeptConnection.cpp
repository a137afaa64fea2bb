/*
 * Sends one GET at a time over a loopback connection and cuts each reply out of the byte stream by
 * its Content-Length, so that the connection can serve the next request. get opens a connection
 * when there is none, sends, and has readReply alternate between takeReply on the bytes in
 * arrived_ and further reads until the deadline. After a failure, or a reply that announces the
 * close, the next get starts with a fresh connection and an empty buffer.
 */
#include "bench/KeptConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// The value of a head field (any letter case) in head, or nothing.
std::optional<std::string_view> headField(std::string_view head, std::string_view name) {
  // Starting at the first line end skips the status line. The last field has no line end after it,
  // so end is npos there, which takes the rest and ends the loop.
  for (std::size_t start = head.find("\r\n"); start != std::string_view::npos;) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return value;
    }
    start = end;
  }
  return std::nullopt;
}

}  // namespace

KeptConnection::~KeptConnection() { close(); }

bool KeptConnection::open() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int result;
  do {
    result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result < 0 && errno == EINTR);
  if (result != 0) {
    close();
    return false;
  }
  ++connects_;
  return true;
}

void KeptConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Bytes left from the old connection would otherwise be read as the start of the next one's
  // reply.
  arrived_.clear();
  closeAfter_ = false;
}

std::optional<HttpReply> KeptConnection::get(std::string_view path,
                                             std::chrono::milliseconds patience) {
  if (closeAfter_) close();
  if (fd_ < 0 && !open()) return std::nullopt;
  std::string request = "GET ";
  request.append(path);
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string_view left = request;
  while (!left.empty()) {
    const ssize_t sent = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      close();
      return std::nullopt;
    }
    left.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::optional<HttpReply> reply = readReply(Clock::now() + patience);
  // A reply that came after the deadline would be taken for the answer to the next request, so the
  // connection cannot be kept.
  if (!reply) close();
  return reply;
}

std::optional<HttpReply> KeptConnection::readReply(Clock::time_point deadline) {
  for (;;) {
    bool malformed = false;
    std::optional<HttpReply> reply = takeReply(arrived_, malformed);
    if (malformed) return std::nullopt;
    if (reply) {
      closeAfter_ = reply->closes;
      return reply;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The deadline covers the whole reply: bytes that trickle in do not renew the wait for the
    // rest.
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[16384];
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::nullopt;
    arrived_.append(buffer, static_cast<std::size_t>(count));
  }
}

std::optional<HttpReply> takeReply(std::string& arrived, bool& malformed) {
  malformed = false;
  const std::size_t headEnd = arrived.find(kHeadEnd);
  if (headEnd == std::string::npos) return std::nullopt;
  const std::string_view head(arrived.data(), headEnd);
  const auto length = headField(head, "Content-Length");
  // The status is the three characters after the nine of "HTTP/1.1 ", hence at least 12.
  if (head.substr(0, 9) != "HTTP/1.1 " || head.size() < 12 || !length) {
    malformed = true;
    return std::nullopt;
  }
  const std::size_t bodySize = std::strtoul(std::string(*length).c_str(), nullptr, 10);
  // With the head ending at 40 and a length of 5, total is 40 + 4 + 5 = 49; at 48 bytes the buffer
  // stays untouched and the caller reads on.
  const std::size_t total = headEnd + kHeadEnd.size() + bodySize;
  if (arrived.size() < total) return std::nullopt;
  HttpReply reply;
  reply.status = std::atoi(std::string(head.substr(9, 3)).c_str());
  reply.body = arrived.substr(headEnd + kHeadEnd.size(), bodySize);
  const auto connection = headField(head, "Connection");
  reply.closes = connection && ::strncasecmp(connection->data(), "close", 5) == 0;
  // Cut last, because head and the field values are views into arrived; bytes beyond total stay
  // for the next reply.
  arrived.erase(0, total);
  return reply;
}

}  // namespace tolvane
