/*
 * Logs in to the hub over loopback and splits its byte stream at each "|" into commands, answering
 * the login ones and passing chat lines to the callback. The constructor connects and starts the
 * reader thread, which alone receives, replies and runs the callback; other threads learn its
 * state through the atomic flags. A lost connection is not made again.
 */
#include "bench/HubWitness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

namespace {

// How often the reader looks at its stop flag while nothing comes.
constexpr int kStopCheckMs = 100;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

HubWitness::HubWitness(std::uint16_t hubPort, std::string nick, ChatSeen seen)
    : nick_(std::move(nick)), seen_(std::move(seen)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(hubPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  reader_ = std::thread([this] { read(); });
}

HubWitness::~HubWitness() {
  stop_ = true;
  // The descriptor is closed only after the join, so the reader never polls a closed one; an idle
  // reader notices the flag within kStopCheckMs.
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

bool HubWitness::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void HubWitness::read() {
  std::string carried;
  char buffer[65536];
  while (!stop_) {
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, kStopCheckMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      broken_ = true;
      return;
    }
    carried.append(buffer, static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (std::size_t bar; (bar = carried.find('|', start)) != std::string::npos; start = bar + 1) {
      handle(std::string_view(carried).substr(start, bar - start));
    }
    // Keeps an unfinished command for the next read: "<a> hi|<b" hands on "<a> hi" with the bar at
    // 6, and start 7 leaves "<b".
    carried.erase(0, start);
  }
}

void HubWitness::handle(std::string_view command) {
  if (startsWith(command, "$Lock ")) {
    // The fake hub takes any key.
    if (!sendAll("$Key x|$ValidateNick " + nick_ + "|")) broken_ = true;
  } else if (command == "$Hello " + nick_) {
    if (!sendAll("$MyINFO $ALL " + nick_ + " soak witness$ $10  $$0$|")) broken_ = true;
    loggedIn_ = true;
  } else if (startsWith(command, "<")) {
    const std::size_t close = command.find("> ");
    if (close != std::string_view::npos)
      seen_(command.substr(1, close - 1), command.substr(close + 2));
  }
}

}  // namespace tolvane
