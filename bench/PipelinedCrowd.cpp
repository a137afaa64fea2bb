#include "bench/PipelinedCrowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChatLatency.h"
#include "bench/KeptConnection.h"
#include "bench/LiveBody.h"
#include "bench/ProcStats.h"
#include "bench/ServiceUnderTest.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCrowd = 600;
// Connections per source address (127.0.1.x): within a per-address limit
// of 16, as the recipe's example sets, so the crowd is what it would be
// from a few dozen addresses.
constexpr std::size_t kPerAddress = 15;
// Requests each connection keeps sent ahead of its replies; it sends
// kRefill more whenever that many have been answered.
constexpr std::size_t kAhead = 64;
constexpr std::size_t kRefill = 32;
constexpr double kWorstPollTargetMs = 20;
constexpr double kRssBackTarget = 0.10;

// A live request of a CID nobody created: answered at once on the kept
// connection, and the same reply every time.
constexpr std::string_view kRequest = "GET /live/nobody/poll?ack=0 HTTP/1.1\r\nHost: c\r\n\r\n";
constexpr std::string_view kReply =
    "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
    "Content-Type: text/plain\r\nContent-Length: 8\r\n\r\nunknown\n";

// The crowd on one epoll thread: each connection keeps its requests sent
// ahead, counts the replies by their fixed size, and checks the first.
class Crowd {
 public:
  Crowd(std::uint16_t port, std::size_t count) : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    for (std::size_t i = 0; i < count && epoll_ >= 0; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(0x7f000101 + static_cast<std::uint32_t>(i / kPerAddress));
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(port);
      target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
          ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (fd >= 0) ::close(fd);
        ++failures_;
        continue;
      }
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = connections_.size();
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
      connections_.push_back(Connection{fd, 0, 0, {}});
    }
  }
  ~Crowd() {
    stop();
    for (const Connection& connection : connections_) ::close(connection.fd);
    if (epoll_ >= 0) ::close(epoll_);
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  void start() {
    for (Connection& connection : connections_) send(connection, kAhead);
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t connected() const { return connections_.size(); }
  std::uint64_t replies() const { return replies_; }
  std::uint64_t failures() const { return failures_; }

 private:
  struct Connection {
    int fd;
    std::uint64_t sent;
    std::uint64_t answered;
    std::string arrived;  // part of a reply
  };

  void send(Connection& connection, std::size_t count) {
    std::string requests;
    for (std::size_t i = 0; i < count; ++i) requests += kRequest;
    // A few kilobytes go into the send buffer whole, as the service reads on.
    if (::send(connection.fd, requests.data(), requests.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(requests.size())) {
      ++failures_;
      return;
    }
    connection.sent += count;
  }

  void run() {
    std::vector<epoll_event> events(1024);
    char buffer[65536];
    while (!stopping_) {
      const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
      for (int i = 0; i < ready; ++i) {
        Connection& connection = connections_[events[static_cast<std::size_t>(i)].data.u64];
        const ssize_t count = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count <= 0) {
          if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
            ++failures_;
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, connection.fd, nullptr);
          }
          continue;
        }
        connection.arrived.append(buffer, static_cast<std::size_t>(count));
        if (connection.answered == 0 && connection.arrived.size() >= kReply.size() &&
            connection.arrived.compare(0, kReply.size(), kReply) != 0)
          ++failures_;
        const std::size_t whole = connection.arrived.size() / kReply.size();
        connection.arrived.erase(0, whole * kReply.size());
        connection.answered += whole;
        replies_ += whole;
        if (connection.sent - connection.answered <= kAhead - kRefill) send(connection, kRefill);
      }
    }
  }

  int epoll_;
  std::vector<Connection> connections_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> replies_{0};
  std::atomic<std::uint64_t> failures_{0};
  std::thread thread_;
};

// The bystander's polls on its kept connection over `window`: each one's
// milliseconds, and the polls that got no live poll body.
struct Polls {
  std::vector<double> ms;
  std::size_t failed = 0;
};
Polls pollFor(KeptConnection& bystander, const std::string& cid, std::uint64_t& ack,
              std::chrono::milliseconds window) {
  Polls polls;
  const auto until = Clock::now() + window;
  while (Clock::now() < until) {
    const auto start = Clock::now();
    const std::optional<HttpReply> reply =
        bystander.get(livePollPath(cid, ack, 0), std::chrono::seconds(10));
    polls.ms.push_back(millisecondsBetween(start, Clock::now()));
    const std::optional<LiveBody> body =
        reply && reply->status == 200 ? parseLiveBody(reply->body) : std::nullopt;
    if (!body) {
      ++polls.failed;
      continue;
    }
    ack = acknowledgementAfter(*body, ack);
  }
  return polls;
}

double mebibytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

void measurePipelinedCrowd(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::string name = "Bystander's live poll beside 600 kept connections pipelining";
  FakeHub hub(loginHub());
  ServiceUnderTest service(options.serviceExecutable, ServiceConfig{hub.port()});
  const std::string cid = "bystander";
  if (!service.serving() || !service.createWebUser(cid, cid) || !service.drainWebUsers({cid}, 0)) {
    table.addFailure(name, "the service or the bystander could not be started");
    return;
  }
  const auto window = options.quick ? std::chrono::milliseconds(2000) : std::chrono::seconds(6);
  progress(options, cell("%zu connections pipelining for %.0f s beside a bystander", kCrowd,
                         std::chrono::duration<double>(window).count()));
  KeptConnection bystander(service.webPort());
  std::uint64_t ack = 0;
  pollFor(bystander, cid, ack, std::chrono::milliseconds(500));
  const std::optional<std::size_t> rssBefore = residentBytes(service.pid());

  std::optional<std::size_t> rssDuring;
  std::optional<double> cpuBefore;
  std::optional<double> cpuAfter;
  std::uint64_t replies = 0;
  std::uint64_t failures = 0;
  std::size_t connected = 0;
  Polls during;
  {
    Crowd crowd(service.webPort(), kCrowd);
    connected = crowd.connected();
    crowd.start();
    // Let every connection get going before the figures start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cpuBefore = cpuSeconds(service.pid());
    const std::uint64_t repliesBefore = crowd.replies();
    during = pollFor(bystander, cid, ack, window);
    cpuAfter = cpuSeconds(service.pid());
    replies = crowd.replies() - repliesBefore;
    rssDuring = residentBytes(service.pid());
    crowd.stop();
    failures = crowd.failures();
  }
  // The crowd has gone: its connections close, and the service lets go.
  pollFor(bystander, cid, ack, std::chrono::milliseconds(1000));
  const std::optional<std::size_t> rssAfter = residentBytes(service.pid());
  if (!rssBefore || !rssDuring || !rssAfter || !cpuBefore || !cpuAfter || during.ms.empty()) {
    table.addFailure(name, "cannot read /proc, or the bystander got no poll");
    return;
  }
  const double worst = *std::max_element(during.ms.begin(), during.ms.end());
  std::string figure = cell("worst %.2f ms, p99 %.2f ms", worst, percentile(during.ms, 0.99));
  if (during.failed > 0) figure += cell(", %zu failed", during.failed);
  table.add({name, figure,
             cell("%zu polls; %llu crowd requests answered (%.0f/s)", during.ms.size(),
                  static_cast<unsigned long long>(replies),
                  static_cast<double>(replies) / std::chrono::duration<double>(window).count()),
             cell("worst <= %.0f ms", kWorstPollTargetMs),
             worst <= kWorstPollTargetMs && during.failed == 0});
  table.add({name + ": service CPU per crowd request",
             cell("%.2f us",
                  replies > 0 ? (*cpuAfter - *cpuBefore) / static_cast<double>(replies) * 1e6 : 0),
             cell("%zu of %zu connections made, %llu failed", connected, kCrowd,
                  static_cast<unsigned long long>(failures)),
             "", std::nullopt});
  const double back = static_cast<double>(*rssAfter) / static_cast<double>(*rssBefore) - 1;
  table.add({name + ": service RSS",
             cell("%.1f MiB before, %.1f during, %.1f after", mebibytes(*rssBefore),
                  mebibytes(*rssDuring), mebibytes(*rssAfter)),
             cell("%+.1f%% after", back * 100), cell("after within %.0f%%", kRssBackTarget * 100),
             back <= kRssBackTarget});
  notes.push_back(
      "The pipelining crowd: each of 600 kept connections (15 per source address, 127.0.1.x) "
      "keeps 64 live requests of an unknown CID sent ahead of their replies, answered 404 at "
      "once; the bystander polls its own web user on a kept connection without pause, "
      "acknowledging what it got.");
}

}  // namespace tolvane
