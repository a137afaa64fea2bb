// The fake hub's thread: one level-triggered epoll set over the listener, an
// eventfd that tests use to wake it, and every client connection. The thread
// holds the hub's mutex while it handles a batch of readiness events; tests'
// calls only change state under the mutex and poke the thread, so all socket
// calls happen on the hub thread and never block it (every socket is
// non-blocking). Waits are condition-variable waits on that same state.
#include "tests/support/FakeHub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tolvane {

namespace {

// Client connections use their index in peers_ as epoll tag, so the two highest values can never
// be mistaken for one.
constexpr std::uint64_t kListenerTag = ~std::uint64_t{0};
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0} - 1;
constexpr int kReadChunk = 65536;
// Reads per readiness event: a flood from one client must not starve the
// others, and level-triggered epoll brings the thread back for the rest.
constexpr int kReadsPerEvent = 16;

// substr cuts at the end of the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// ---- FakeHub: set-up and the test thread's side ----

FakeHub::FakeHub(FakeHubOptions options, std::uint16_t port) : options_(std::move(options)) {
  // Joined once, before the thread exists; each client that logs in is then sent the same finished
  // text.
  for (const std::string& nick : options_.users) userList_ += myInfoLine(nick);
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Any early return in the constructor leaves thread_ unstarted, and the destructor then skips
  // the stop and the join.
  if (epoll_ < 0 || wake_ < 0 || listener < 0) {
    if (listener >= 0) ::close(listener);
    return;
  }
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (options_.receiveBufferSize > 0) {
    // Set before listen so that accepted sockets inherit it and the window
    // they advertise from the handshake on is small.
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &options_.receiveBufferSize,
                 sizeof options_.receiveBufferSize);
  }
  if (options_.maxSegmentSize > 0) {
    ::setsockopt(listener, IPPROTO_TCP, TCP_MAXSEG, &options_.maxSegmentSize,
                 sizeof options_.maxSegmentSize);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // With port 0 the system picks a free port, and getsockname reads back which one it was.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return;
  }
  listener_ = listener;
  port_ = ntohs(address.sin_port);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kListenerTag;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
  event.data.u64 = kWakeTag;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  // Started last, because serve() uses the descriptors and the epoll set prepared above. Clients
  // that connect earlier wait in the listen backlog.
  thread_ = std::thread([this] { serve(); });
}

FakeHub::~FakeHub() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // After the join no other thread of the hub runs, so the sockets below are closed without the
    // mutex.
    thread_.join();
  }
  for (auto& peer : peers_) {
    if (peer->fd_ >= 0) ::close(peer->fd_);
  }
  if (listener_ >= 0) ::close(listener_);
  if (wake_ >= 0) ::close(wake_);
  if (epoll_ >= 0) ::close(epoll_);
}

// Counts every connection ever accepted, ended ones too: closePeer() closes the socket but leaves
// the entry in peers_.
std::size_t FakeHub::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}

bool FakeHub::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(timeout, [&] { return peers_.size() >= count; });
}

FakeHubPeer& FakeHub::peer(std::size_t index) {
  // The largest index is caught first, since index + 1 would wrap to 0 and the wait would succeed
  // at once.
  if (index == static_cast<std::size_t>(-1) || !waitForConnections(index + 1)) {
    // A harness misuse, not a test outcome: nothing sensible can be returned.
    std::fprintf(stderr, "FakeHub: connection %zu was never accepted\n", index);
    std::abort();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The reference outlives growth of peers_, because the vector holds pointers and entries are not
  // removed while the hub runs.
  return *peers_[index];
}

void FakeHub::broadcast(std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& peer : peers_) {
      // Nothing may be queued behind a requested end, and a closed or half-closed connection can
      // send no more.
      if (peer->fd_ < 0 || peer->endRequested_ || peer->writeShut_) continue;
      peer->outbox_.append(text);
      peer->queued_ += text.size();
      poked_.push_back(peer.get());
    }
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

// loggedIn_ is not cleared when a connection closes, so clients that have left still count.
std::size_t FakeHub::loggedInCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t count = 0;
  for (const auto& peer : peers_) count += peer->loggedIn_ ? 1 : 0;
  return count;
}

bool FakeHub::waitForLoggedIn(std::size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(timeout, [&] {
    std::size_t loggedIn = 0;
    for (const auto& peer : peers_) loggedIn += peer->loggedIn_ ? 1 : 0;
    return loggedIn >= count;
  });
}

// The line brings its own closing "|", so several can be joined with nothing between them, as in
// userList_.
std::string FakeHub::myInfoLine(std::string_view nick, std::uint64_t share) {
  std::string line = "$MyINFO $ALL ";
  line.append(nick);
  line += " fake user<FakeClient V:1,M:A,H:1/0/0,S:3>$ $LAN(T3)\x01$";
  line.append(nick);
  line += "@example.invalid$" + std::to_string(share) + "$|";
  return line;
}

// Numbers start at 0: prefix "u" and count 3 give u0, u1 and u2.
std::vector<std::string> FakeHub::numberedNicks(std::string_view prefix, std::size_t count) {
  std::vector<std::string> nicks;
  nicks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) nicks.push_back(std::string(prefix) + std::to_string(i));
  return nicks;
}

// Raises only the soft limit, and no higher than the hard one. With a hard limit of 4096 and a
// count of 10000 the soft limit still goes up to 4096, but the result is false.
bool FakeHub::raiseOpenFileLimit(std::size_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= count) return true;
  limit.rlim_cur =
      limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= count ? count : limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= count;
}

// The list says which connection needs attention and the eventfd only wakes the thread. Several
// pokes may merge into one wake-up, but each peer stays listed until applyRequests() takes it.
void FakeHub::poke(FakeHubPeer& peer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    poked_.push_back(&peer);
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

// ---- FakeHub: the hub thread ----

void FakeHub::serve() {
  epoll_event events[256];
  for (;;) {
    // Waits without the mutex, so tests can change state meanwhile. If the wait fails, count is -1
    // and the event loop below is skipped, but requests are still applied.
    const int count = ::epoll_wait(epoll_, events, 256, -1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      for (int i = 0; i < count; ++i) {
        const std::uint64_t tag = events[i].data.u64;
        if (tag == kListenerTag) {
          acceptAll();
        } else if (tag == kWakeTag) {
          // Reading sets the eventfd's counter back to zero; otherwise the level-triggered set
          // would report it again at once, without end.
          std::uint64_t ignored = 0;
          (void)!::read(wake_, &ignored, sizeof ignored);
        } else if (tag < peers_.size()) {
          FakeHubPeer& peer = *peers_[tag];
          const std::uint32_t ready = events[i].events;
          // An earlier event of this batch may have closed this peer, for instance when a relayed
          // line could not be sent to it.
          if (peer.fd_ < 0) continue;
          if ((ready & (EPOLLHUP | EPOLLERR)) != 0) {
            // The connection is gone both ways: keep what it still holds.
            peer.reading_ = true;
            // This may find the end of the stream and close the peer itself, so fd_ is checked
            // again before closing.
            readFrom(peer);
            if (peer.fd_ >= 0) {
              peer.clientClosed_ = true;
              closePeer(peer);
            }
            continue;
          }
          if ((ready & EPOLLIN) != 0 && peer.reading_) readFrom(peer);
          // While reading is paused, the client's end shows only here. The socket stays open, so
          // the bytes that are still unread can be read later.
          if (peer.fd_ >= 0 && (ready & EPOLLRDHUP) != 0 && !peer.reading_)
            peer.clientClosed_ = true;
          if (peer.fd_ >= 0 && (ready & EPOLLOUT) != 0) writeTo(peer);
          updateInterest(peer);
        }
      }
      // Runs after every batch, under the same lock, so requests made while the thread was
      // handling events are not left waiting for the next one.
      applyRequests();
    }
    changed_.notify_all();
  }
}

void FakeHub::acceptAll() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left, or out of descriptors: try again on the next event
    const std::size_t index = peers_.size();
    peers_.push_back(std::unique_ptr<FakeHubPeer>(new FakeHubPeer(*this, index, fd)));
    FakeHubPeer& peer = *peers_.back();
    epoll_event event{};
    // Registered with no events at first. This must come before queueBytes(), whose
    // updateInterest() modifies an entry that has to exist already.
    event.data.u64 = index;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    if (options_.autoLogin) queueBytes(peer, "$Lock EXTENDEDPROTOCOLabc Pk=fake|");
    updateInterest(peer);
  }
}

void FakeHub::readFrom(FakeHubPeer& peer) {
  char buffer[kReadChunk];
  // fd_ is checked on every round because answering a login can fail to send and close the peer in
  // the middle of the loop.
  for (int round = 0; round < kReadsPerEvent && peer.fd_ >= 0; ++round) {
    const ssize_t count = ::recv(peer.fd_, buffer, sizeof buffer, 0);
    if (count > 0) {
      peer.received_.append(buffer, static_cast<std::size_t>(count));
      if (options_.autoLogin) answerLogin(peer);
      continue;
    }
    // Nothing more to read for now. After an interruption it is also enough to return, since epoll
    // reports the waiting bytes again.
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // 0: the client ended its side; an error: it broke the connection.
    if (count < 0) peer.clientReset_ = true;
    peer.clientClosed_ = true;
    closePeer(peer);
  }
}

// Sends until the outbox is empty or the socket is full. outboxStart_ moves forward instead of the
// front being erased, and a partial send goes on from there when EPOLLOUT comes.
void FakeHub::writeTo(FakeHubPeer& peer) {
  while (peer.fd_ >= 0 && peer.outboxStart_ < peer.outbox_.size()) {
    const ssize_t count = ::send(peer.fd_, peer.outbox_.data() + peer.outboxStart_,
                                 peer.outbox_.size() - peer.outboxStart_, MSG_NOSIGNAL);
    if (count >= 0) {
      peer.outboxStart_ += static_cast<std::size_t>(count);
      peer.sent_ += static_cast<std::uint64_t>(count);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    peer.clientClosed_ = true;
    closePeer(peer);
    return;
  }
  if (peer.fd_ < 0) return;
  peer.outbox_.clear();
  peer.outboxStart_ = 0;
  // The sending side is shut down only once the outbox is empty, so queued bytes go out before the
  // end. Reading from the client goes on.
  if (peer.endRequested_ && !peer.writeShut_) {
    ::shutdown(peer.fd_, SHUT_WR);
    peer.writeShut_ = true;
  }
}

// Handles each complete command and leaves an unfinished one for the next read. After
// "$ValidateNick Ann|$MyI" the bar is at 17 and parsed_ becomes 18, so "$MyI" waits for its own
// bar.
void FakeHub::answerLogin(FakeHubPeer& peer) {
  for (;;) {
    const std::size_t bar = peer.received_.find('|', peer.parsed_);
    if (bar == std::string::npos) return;
    const std::string command = peer.received_.substr(peer.parsed_, bar - peer.parsed_);
    peer.parsed_ = bar + 1;
    handleClientCommand(peer, command);
    if (peer.fd_ < 0) return;
  }
}

void FakeHub::handleClientCommand(FakeHubPeer& peer, std::string_view command) {
  if (startsWith(command, "$ValidateNick ")) {
    // 14 is the length of "$ValidateNick " with its space.
    peer.nick_ = std::string(command.substr(14));
    queueBytes(peer, "$Hello " + peer.nick_ + "|");
  } else if (startsWith(command, "$MyINFO ") && !peer.nick_.empty() && !peer.loggedIn_) {
    // Only the first $MyINFO after a nick logs the client in; later ones do nothing. The flag is
    // set before the loops below, so the newcomer also gets its own line. With Ann logged in, Bob
    // is sent Ann's line and then his own, and Ann is sent Bob's.
    peer.loggedIn_ = true;
    if (!userList_.empty()) queueBytes(peer, userList_);
    if (options_.announceClients) {
      std::string others;
      for (auto& other : peers_) {
        if (other.get() != &peer && other->loggedIn_) others += other->myInfo_;
      }
      queueBytes(peer, others);
      peer.myInfo_ = std::string(command) + "|";
      for (auto& other : peers_) {
        if (other->loggedIn_) queueBytes(*other, peer.myInfo_);
      }
    }
  } else if (options_.relayChat && peer.loggedIn_ && startsWith(command, "<")) {
    // answerLogin() cut off the bar, so it is put back. The sender gets its own line too.
    const std::string line = std::string(command) + "|";
    for (auto& other : peers_) {
      if (other->loggedIn_) queueBytes(*other, line);
    }
  } else if (options_.relayChat && peer.loggedIn_ && startsWith(command, "$To: ")) {
    // The nick runs from behind "$To: " to the next space. Without one, the length is so large
    // that substr takes the whole rest.
    const std::string_view target = command.substr(5, command.find(' ', 5) - 5);
    for (auto& other : peers_) {
      if (other->loggedIn_ && other->nick_ == target)
        queueBytes(*other, std::string(command) + "|");
    }
  }
}

// Tries to send at once, so it belongs to the hub thread with the mutex held. The outbox keeps
// whatever the socket does not take.
void FakeHub::queueBytes(FakeHubPeer& peer, std::string_view bytes) {
  if (peer.fd_ < 0 || peer.endRequested_ || peer.writeShut_) return;
  peer.outbox_.append(bytes);
  peer.queued_ += bytes.size();
  writeTo(peer);
  updateInterest(peer);
}

// Leaves the epoll set while the descriptor is still valid. fd_ = -1 marks the peer as closed
// everywhere else; unsent bytes are dropped, but received_ stays for the tests to look at.
void FakeHub::closePeer(FakeHubPeer& peer) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, peer.fd_, nullptr);
  ::close(peer.fd_);
  peer.fd_ = -1;
  peer.outbox_.clear();
  peer.outboxStart_ = 0;
}

void FakeHub::updateInterest(FakeHubPeer& peer) {
  if (peer.fd_ < 0) return;
  std::uint32_t wanted = 0;
  if (peer.reading_) wanted |= EPOLLIN;
  // Without reading, the client's FIN still shows as RDHUP, once.
  if (!peer.clientClosed_) wanted |= EPOLLRDHUP;
  // Asked for only while bytes wait: a socket is writable nearly all the time and would otherwise
  // wake the thread without pause.
  if (peer.outboxStart_ < peer.outbox_.size()) wanted |= EPOLLOUT;
  if (wanted == peer.interest_) return;
  epoll_event event{};
  event.events = wanted;
  event.data.u64 = peer.index_;
  ::epoll_ctl(epoll_, EPOLL_CTL_MOD, peer.fd_, &event);
  peer.interest_ = wanted;
}

void FakeHub::applyRequests() {
  std::vector<FakeHubPeer*> poked;
  // Takes the whole list at once. A peer may be in it twice; after a reset the second entry is
  // skipped because fd_ is -1.
  poked.swap(poked_);
  for (FakeHubPeer* peer : poked) {
    if (peer->fd_ < 0) continue;
    if (peer->resetRequested_) {
      // Lingering for zero seconds makes close() send a reset instead of a normal end.
      const linger abort{1, 0};
      ::setsockopt(peer->fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      closePeer(*peer);
      continue;
    }
    // Needed even with an empty outbox, since writeTo() also carries out a requested end.
    // updateInterest() then picks up a changed reading_.
    writeTo(*peer);
    updateInterest(*peer);
  }
}

}  // namespace tolvane
