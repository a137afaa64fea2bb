/*
 * Plays many web users at once, split over a few threads that each run an epoll loop over their
 * own connections. The constructor connects everyone and sends the first requests before any
 * thread starts; each loop then cuts whole replies or stream frames out of what arrives, counts
 * the hub's numbered lines in them and sends the next poll or acknowledgement. The per-line
 * figures stay private to each thread until finish() has joined it and added them up, while the
 * running totals are atomics that can be read at any time.
 */
#include "bench/DeliveryCrowd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "bench/LiveBody.h"

namespace tolvane {

namespace {

// What stands before the line number in poll replies and stream frames alike.
constexpr std::string_view kMarker = "|2|hub|line ";
constexpr auto kAckEvery = std::chrono::milliseconds(2000);
constexpr std::uint64_t kPollWaitMs = 45000;

// A blocking connect on loopback, then non-blocking, without Nagle's delay.
int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    ::close(fd);
    return -1;
  }
  // Still blocking here: the callers set O_NONBLOCK before they add it to their epoll.
  return fd;
}

// A short write counts as a failure and is not continued. MSG_NOSIGNAL makes a closed connection
// an error here instead of a SIGPIPE that would end the benchmark.
bool sendRequest(int fd, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
}

// The whole reply at the front of `in`, by its Content-Length: the body, or
// false while it is not all there.
bool cutReply(std::string& in, std::string& body) {
  // With a head of 60 bytes and a length of 25, the reply is whole at 60 + 4 + 25 = 89 bytes.
  // Those are erased, and what follows stays for the next call. The 16 below is the length of
  // "Content-Length: ".
  const std::size_t headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  const std::size_t at = in.find("Content-Length: ");
  if (at == std::string::npos || at > headEnd) return false;
  const std::size_t length = std::stoul(in.substr(at + 16));
  if (in.size() < headEnd + 4 + length) return false;
  body = in.substr(headEnd + 4, length);
  in.erase(0, headEnd + 4 + length);
  return true;
}

}  // namespace

// One web user's connections and progress. Once the threads run, only its worker's thread touches
// it.
struct DeliveryCrowd::Visitor {
  std::string cid;
  int fd = -1;     // the poll's kept connection, or the stream
  int ackFd = -1;  // a streamer's acknowledgements
  std::string in;
  std::string ackIn;
  bool listening = false;
  bool headSeen = false;
  bool ackBusy = false;
  std::uint64_t ack = 0;   // a poller's, or what a streamer last acknowledged
  std::uint64_t seen = 0;  // a streamer's latest event number
  Clock::time_point lastAck{};
};

// Its own tallies let a thread count lines without a lock. The visitors must not be added to or
// reordered once connected, because the epoll tokens are indexes into them.
struct DeliveryCrowd::Worker {
  int epoll = -1;
  std::vector<Visitor> visitors;
  std::vector<std::size_t> readers;
  std::vector<Clock::time_point> lastRead;
  std::thread thread;
};

DeliveryCrowd::DeliveryCrowd(std::uint16_t port, const std::vector<std::string>& cids, Mode mode,
                             std::size_t lines, std::size_t threads)
    : port_(port), mode_(mode), lines_(lines), visitors_(cids.size()) {
  for (std::size_t t = 0; t < threads; ++t) {
    auto worker = std::make_unique<Worker>();
    worker->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    worker->readers.assign(lines, 0);
    worker->lastRead.assign(lines, Clock::time_point{});
    // Leaves running_ false with no thread started; the destructor closes the epolls already made.
    if (worker->epoll < 0) return;
    workers_.push_back(std::move(worker));
  }
  for (std::size_t i = 0; i < cids.size(); ++i) {
    // Dealt out in turn: with 4 threads, web users 0, 4 and 8 go to the first worker.
    Worker& worker = *workers_[i % threads];
    worker.visitors.emplace_back();
    worker.visitors.back().cid = cids[i];
  }
  for (auto& worker : workers_) {
    // Every connection is made before its thread starts: the index is its token.
    for (std::size_t i = 0; i < worker->visitors.size(); ++i) {
      Visitor& visitor = worker->visitors[i];
      visitor.fd = connectTo(port_);
      const std::string path = mode_ == Mode::Streams ? "/live/" + visitor.cid + "/stream?ack=0"
                                                      : livePollPath(visitor.cid, 0, kPollWaitMs);
      if (visitor.fd < 0 || !sendRequest(visitor.fd, path)) {
        // Never added to epoll, so no event comes for it. An open descriptor stays in fd for the
        // destructor to close.
        ++failures_;
        continue;
      }
      ::fcntl(visitor.fd, F_SETFL, O_NONBLOCK);
      epoll_event event{};
      event.events = EPOLLIN;
      // Even tokens mean fd and odd ones ackFd: web user 3 of a worker has 6 and 7. run() halves
      // the token to get the index back.
      event.data.u64 = i * 2;
      ::epoll_ctl(worker->epoll, EPOLL_CTL_ADD, visitor.fd, &event);
    }
  }
  running_ = true;
  for (auto& worker : workers_) {
    Worker* const w = worker.get();
    worker->thread = std::thread([this, w] { run(*w); });
  }
}

DeliveryCrowd::~DeliveryCrowd() {
  // The threads must be joined before their descriptors are closed under them.
  finish();
  for (auto& worker : workers_) {
    for (const Visitor& visitor : worker->visitors) {
      if (visitor.fd >= 0) ::close(visitor.fd);
      if (visitor.ackFd >= 0) ::close(visitor.ackFd);
    }
    ::close(worker->epoll);
  }
}

bool DeliveryCrowd::waitUntilListening(std::chrono::milliseconds patience) const {
  const auto deadline = Clock::now() + patience;
  // Failures count towards the total, so a failed connection does not use up the patience. Even
  // one makes the answer false.
  while (listening_ + failures_ < visitors_) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return failures_ == 0;
}

void DeliveryCrowd::finish() {
  if (finished_) return;
  finished_ = true;
  // A thread waits at most 50 ms in epoll_wait before it looks at this flag again.
  stopping_ = true;
  readers_.assign(lines_, 0);
  lastRead_.assign(lines_, Clock::time_point{});
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
    for (std::size_t k = 0; k < lines_; ++k) {
      readers_[k] += worker->readers[k];
      // A line that nobody read keeps the default time point, the clock's epoch, so check
      // readers() before using its time.
      lastRead_[k] = std::max(lastRead_[k], worker->lastRead[k]);
    }
  }
}

// Before finish() the merged vectors are empty and at() throws, as it does for a line number out
// of range.
std::size_t DeliveryCrowd::readers(std::size_t line) const { return readers_.at(line); }
DeliveryCrowd::Clock::time_point DeliveryCrowd::lastRead(std::size_t line) const {
  return lastRead_.at(line);
}

// One worker's loop. The 50 ms timeout lets it see stopping_ and send due acknowledgements even
// when nothing arrives.
void DeliveryCrowd::run(Worker& worker) {
  std::vector<epoll_event> events(256);
  char buffer[65536];
  auto lastAckRound = Clock::now();
  while (!stopping_) {
    const int ready =
        ::epoll_wait(worker.epoll, events.data(), static_cast<int>(events.size()), 50);
    // Taken once for the whole batch, so every line read in it gets the same time.
    const Clock::time_point now = Clock::now();
    for (int e = 0; e < ready; ++e) {
      const std::size_t index =
          static_cast<std::size_t>(events[static_cast<std::size_t>(e)].data.u64 / 2);
      const bool ackSide = events[static_cast<std::size_t>(e)].data.u64 % 2 == 1;
      Visitor& visitor = worker.visitors[index];
      const int fd = ackSide ? visitor.ackFd : visitor.fd;
      // One read per event is enough: epoll is level-triggered and reports the descriptor again
      // while bytes remain.
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        if (got == 0 && ackSide && !visitor.ackBusy) {
          // An acknowledging connection the service closed while idle (its
          // kept-connection bound): the next acknowledgement makes another.
          ::epoll_ctl(worker.epoll, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
          visitor.ackFd = -1;
          visitor.ackIn.clear();
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          // Taken out of epoll, since an ended connection would be reported without pause. The
          // descriptor itself stays open until the destructor.
          ++failures_;
          ::epoll_ctl(worker.epoll, EPOLL_CTL_DEL, fd, nullptr);
        }
        continue;
      }
      if (ackSide) {
        visitor.ackIn.append(buffer, static_cast<std::size_t>(got));
        std::string body;
        while (cutReply(visitor.ackIn, body)) visitor.ackBusy = false;
        continue;
      }
      visitor.in.append(buffer, static_cast<std::size_t>(got));
      // Whole lines of the body: each chat line of the hub read once.
      const auto takeLines = [&](std::string_view text) {
        std::size_t at = 0;
        while ((at = text.find(kMarker, at)) != std::string_view::npos) {
          at += kMarker.size();
          std::size_t k = 0;
          while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            k = k * 10 + static_cast<std::size_t>(text[at++] - '0');
          if (k < lines_) {
            ++worker.readers[k];
            worker.lastRead[k] = std::max(worker.lastRead[k], now);
            ++deliveries_;
          }
        }
      };
      if (mode_ == Mode::Streams) {
        if (!visitor.headSeen) {
          const std::size_t headEnd = visitor.in.find("\r\n\r\n");
          if (headEnd == std::string::npos) continue;
          visitor.in.erase(0, headEnd + 4);
          visitor.headSeen = true;
          visitor.listening = true;
          ++listening_;
        }
        // Only frames closed by an empty line are taken. A frame cut by the end of the read stays
        // in the buffer, so that its number is not read half and its line not counted twice.
        const std::size_t end = visitor.in.rfind("\n\n");
        if (end == std::string::npos) continue;
        const std::string_view whole(visitor.in.data(), end + 2);
        takeLines(whole);
        // Keep-alives: comment frames, the first one with the head included.
        for (std::size_t at = 0; at < whole.size();) {
          const std::size_t next = whole.find("\n\n", at);
          if (whole.substr(at, next - at) == ":") ++comments_;
          at = next + 2;
        }
        // The last id in the batch is the newest event. Twenty characters hold the longest 64-bit
        // number, and stoull stops at the first non-digit.
        const std::size_t id = whole.rfind("id: ");
        if (id != std::string_view::npos)
          visitor.seen = std::stoull(std::string(whole.substr(id + 4, 20)));
        // Comes last, because `whole` is a view into this buffer.
        visitor.in.erase(0, end + 2);
        continue;
      }
      std::string body;
      while (cutReply(visitor.in, body)) {
        takeLines(body);
        // The number after the five characters of "live|" goes into the next poll as its
        // acknowledgement: "live|12" gives 12. A body that starts otherwise leaves it as it was.
        if (body.rfind("live|", 0) == 0) visitor.ack = std::stoull(body.substr(5));
        if (!sendRequest(visitor.fd, livePollPath(visitor.cid, visitor.ack, kPollWaitMs)))
          ++failures_;
      }
    }
    // Pollers count as listening once their first poll is held: a short
    // while after all were sent.
    if (mode_ == Mode::Polls) {
      for (Visitor& visitor : worker.visitors) {
        if (!visitor.listening) {
          visitor.listening = true;
          ++listening_;
        }
      }
    }
    // The scan goes over all of the worker's web users, so it runs at most every 100 ms and not
    // after each batch.
    if (mode_ == Mode::Streams && now - lastAckRound >= std::chrono::milliseconds(100)) {
      lastAckRound = now;
      for (Visitor& visitor : worker.visitors) {
        // Skipped while the last acknowledgement is unanswered, when no newer event was seen, or
        // within 2 s of the last one.
        if (visitor.ackBusy || visitor.seen <= visitor.ack || now - visitor.lastAck < kAckEvery)
          continue;
        // Its connection made at its first acknowledgement: an idle web user
        // holds its stream's alone.
        if (visitor.ackFd < 0) {
          visitor.ackFd = connectTo(port_);
          if (visitor.ackFd < 0) {
            ++failures_;
            continue;
          }
          ::fcntl(visitor.ackFd, F_SETFL, O_NONBLOCK);
          epoll_event event{};
          event.events = EPOLLIN;
          // The position in the vector, doubled and made odd, marks the acknowledging side.
          event.data.u64 = static_cast<std::uint64_t>(&visitor - worker.visitors.data()) * 2 + 1;
          ::epoll_ctl(worker.epoll, EPOLL_CTL_ADD, visitor.ackFd, &event);
        }
        visitor.ackBusy = true;
        visitor.lastAck = now;
        // Moved on at sending, so the same event is not acknowledged again.
        visitor.ack = visitor.seen;
        if (!sendRequest(visitor.ackFd,
                         "/live/" + visitor.cid + "/ack?ack=" + std::to_string(visitor.ack)))
          ++failures_;
      }
    }
  }
}

}  // namespace tolvane
