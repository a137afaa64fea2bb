/*
 * Keeps a long poll out for each of many web users, all on one thread with one epoll. A poller
 * connects, sends its poll, and answers each whole reply with the next poll on the same
 * connection; any failure goes through fail(), which closes the connection and may start a new
 * one. The thread alone changes the pollers, and the destructor joins it before it closes what
 * they hold.
 */
#include "bench/HeldPollers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "bench/KeptConnection.h"
#include "bench/LiveBody.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// Connects under way at once: the service's listen queue takes them all
// without dropping a SYN (which would cost a second of retransmission).
constexpr std::size_t kConnectsAtOnce = 256;
// A connection that fails is made again this often at most, so a service
// that is gone does not keep the thread spinning.
constexpr int kReconnects = 3;
// No index into pollers_ reaches this value, so the wake descriptor cannot be taken for a poller.
constexpr std::uint64_t kWakeToken = UINT64_MAX;

}  // namespace

struct HeldPollers::Poller {
  std::size_t index = 0;
  std::string cid;
  int fd = -1;
  bool connected = false;
  bool answered = false;  // its first reply came
  // Until a reply brings nothing (a held poll that ran to its wait), each
  // poll asks a random wait.
  bool spreading = true;
  // Not reset by a good reply: the bound holds for the poller's whole life.
  int reconnects = 0;
  std::uint64_t ack = 0;
  std::string arrived;
};

HeldPollers::HeldPollers(std::uint16_t port, std::vector<std::string> cids, std::uint64_t waitMs)
    : port_(port), waitMs_(waitMs) {
  for (std::size_t i = 0; i < cids.size(); ++i) {
    auto poller = std::make_unique<Poller>();
    poller->index = i;
    poller->cid = std::move(cids[i]);
    pollers_.push_back(std::move(poller));
  }
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeToken;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) return;
  // Stays false when a descriptor could not be made; no thread exists then, and the destructor
  // copes with that.
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

HeldPollers::~HeldPollers() {
  // Set before the wake-up, so that the thread finds it when epoll_wait returns.
  stopping_ = true;
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  for (const auto& poller : pollers_) {
    if (poller->fd >= 0) ::close(poller->fd);
  }
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
}

bool HeldPollers::waitUntilHolding(std::size_t count, std::chrono::milliseconds patience) const {
  const auto deadline = Clock::now() + patience;
  // holding_ only grows: a poller counts from its first reply, even if its connection fails later.
  while (holding_ < count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void HeldPollers::start(Poller& poller) {
  poller.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (poller.fd < 0) {
    ++failures_;
    return;
  }
  poller.connected = false;
  // Half a reply from the old connection must not run into the new one's bytes. The
  // acknowledgement is kept, so the next poll goes on from there.
  poller.arrived.clear();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int result =
      ::connect(poller.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (result != 0 && errno != EINPROGRESS) {
    fail(poller);
    return;
  }
  epoll_event event{};
  // EPOLLOUT tells when the connect has finished, well or badly.
  event.events = EPOLLIN | EPOLLOUT;
  event.data.u64 = poller.index;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, poller.fd, &event) != 0) fail(poller);
}

void HeldPollers::sendPoll(Poller& poller) {
  static thread_local std::mt19937_64 random(20261222u);
  std::uint64_t wait = waitMs_;
  // Random waits end at different moments, so the pollers do not all come back in one burst. The
  // range starts at 1, so waitMs_ must be at least 1.
  if (poller.spreading) wait = std::uniform_int_distribution<std::uint64_t>(1, waitMs_)(random);
  std::string request =
      "GET " + livePollPath(poller.cid, poller.ack, wait) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // A request this small goes into an empty send buffer whole.
  const ssize_t sent = ::send(poller.fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(request.size())) {
    fail(poller);
    return;
  }
  ++requests_;
}

void HeldPollers::readReplies(Poller& poller) {
  char buffer[16384];
  // Reads until the socket is empty, then takes one reply, as only one poll is ever out per
  // connection.
  for (;;) {
    const ssize_t count = ::recv(poller.fd, buffer, sizeof buffer, 0);
    if (count > 0) {
      poller.arrived.append(buffer, static_cast<std::size_t>(count));
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    fail(poller);  // ended or broken while a poll was out
    return;
  }
  bool malformed = false;
  std::optional<HttpReply> reply = takeReply(poller.arrived, malformed);
  if (malformed) {
    fail(poller);
    return;
  }
  // The part that came stays in `arrived` until the rest follows.
  if (!reply) return;
  const std::optional<LiveBody> body = parseLiveBody(reply->body);
  // A reply that announces a close fails too, because the next poll needs this connection.
  if (reply->status != 200 || !body || reply->closes) {
    fail(poller);
    return;
  }
  ++replies_;
  events_ += body->lines.size();
  poller.ack = acknowledgementAfter(*body, poller.ack);
  if (body->lines.empty()) poller.spreading = false;
  if (!poller.answered) {
    poller.answered = true;
    ++holding_;
  }
  sendPoll(poller);
}

void HeldPollers::fail(Poller& poller) {
  ++failures_;
  if (poller.fd >= 0) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, poller.fd, nullptr);
    ::close(poller.fd);
    poller.fd = -1;
  }
  // With a bound of 3, the first three failures each start a new connection and the fourth leaves
  // the poller without one. start() can fail at once and come back here, and the same count ends
  // that recursion.
  if (!stopping_ && poller.reconnects++ < kReconnects) start(poller);
}

void HeldPollers::run() {
  std::size_t started = 0;
  std::vector<epoll_event> events(1024);
  while (!stopping_) {
    // New connections while few are under way; each counts as under way
    // until its first reply.
    while (started < pollers_.size() && started - holding_ < kConnectsAtOnce) {
      // With 1000 pollers, 256 are started at first; once 10 of them have had a reply, 10 more
      // follow.
      start(*pollers_[started++]);
    }
    const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
    for (int i = 0; i < ready; ++i) {
      const epoll_event& fired = events[static_cast<std::size_t>(i)];
      // Only the destructor writes to it, after setting stopping_, so the loop's own condition
      // does the rest.
      if (fired.data.u64 == kWakeToken) continue;
      Poller& poller = *pollers_[fired.data.u64];
      if (poller.fd < 0) continue;
      if (!poller.connected) {
        if ((fired.events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) continue;
        // A failed connect makes the socket ready too; only SO_ERROR tells the two apart.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(poller.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
          fail(poller);
          continue;
        }
        poller.connected = true;
        epoll_event event{};
        // Without EPOLLOUT from here on: a connected idle socket is nearly always writable, and
        // epoll_wait would return at once every time.
        event.events = EPOLLIN;
        event.data.u64 = poller.index;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, poller.fd, &event);
        sendPoll(poller);
        continue;
      }
      readReplies(poller);
    }
  }
}

}  // namespace tolvane
