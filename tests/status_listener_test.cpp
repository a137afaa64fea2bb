// The status port's connections on their own, served by a poller in the
// test with a clock it moves: a connection that sends no request is closed
// at the request bound (not webtimeout), a full table lets the connection
// that waited longest for its request give way so a scraper is answered,
// and a reply under way neither gives way nor ends at the request bound.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gateway/status/StatusListener.h"
#include "net/Socket.h"
#include "platform/Poller.h"
#include "platform/SocketCalls.h"
#include "tests/support/Loopback.h"

using namespace tolvane;

namespace {

constexpr std::uint64_t kListenerToken = 0;
std::uint64_t tokenOf(std::uint64_t id) { return id << 1 | 1; }

class FixedReport final : public StatusReport {
 public:
  std::string metricsBody() override { return metrics; }
  bool health(std::string& body) override {
    body = "{}\n";
    return true;
  }
  std::string metrics = "tolvane_web_users 0\n";
};

class StatusListenerTest : public testing::Test {
 protected:
  void start(std::uint64_t webTimeoutMs) {
    Socket listener = Socket::listen(0, 256, platform::loopbackAddress());
    ASSERT_TRUE(listener.isOpen());
    port_ = platform::localPort(listener.handle());
    const platform::SocketHandle handle = listener.handle();
    status_ = std::make_unique<StatusListener>(std::move(listener), poller_, tokenOf, webTimeoutMs);
    ASSERT_TRUE(poller_.watch(handle, platform::kReadable, kListenerToken));
  }

  // One turn at the test's moment: what is ready, then the expiries.
  void turn() {
    poller_.wait(ready_, 2);
    for (const platform::Readiness& ready : ready_) {
      if (ready.token == kListenerToken) {
        status_->acceptWaiting(now_, report_);
      } else {
        status_->service(ready.token >> 1, now_, report_);
      }
    }
    status_->expire(now_);
  }
  template <typename Done>
  bool turnUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      turn();
    }
    return true;
  }
  void settle() {
    for (int i = 0; i < 20; ++i) turn();
  }

  // `count` connections that send nothing, each taken into the table.
  std::vector<loopback::Peer> idle(std::size_t count) {
    std::vector<loopback::Peer> peers;
    const std::size_t before = status_->size();
    for (std::size_t i = 0; i < count; ++i) peers.push_back(loopback::connectTo(port_));
    EXPECT_TRUE(turnUntil([&] { return status_->size() == before + count; }));
    return peers;
  }
  static bool ended(const loopback::Peer& peer) { return loopback::waitForPeerEnd(peer.fd(), 0); }
  // Everything the peer gets until the service ends the connection.
  std::string answerOf(loopback::Peer& peer) {
    std::string bytes;
    turnUntil([&] {
      for (std::string chunk; !(chunk = peer.readSome(0)).empty();) bytes += chunk;
      return ended(peer) && peer.readSome(0).empty();
    });
    return bytes;
  }

  platform::Poller poller_;
  std::vector<platform::Readiness> ready_;
  FixedReport report_;
  std::unique_ptr<StatusListener> status_;
  std::uint16_t port_ = 0;
  std::uint64_t now_ = 1000000;
};

struct Unfinished {
  const char* name;
  std::uint64_t webTimeoutMs;
  const char* sent;  // what the client sends of its request
  std::uint64_t closedAfterMs;
};
void PrintTo(const Unfinished& row, std::ostream* out) { *out << row.name; }

class StatusUnfinishedRequest : public StatusListenerTest,
                                public testing::WithParamInterface<Unfinished> {};

TEST_P(StatusUnfinishedRequest, IsClosedAtTheRequestBoundNotOneMillisecondBefore) {
  start(GetParam().webTimeoutMs);
  std::vector<loopback::Peer> peers = idle(1);
  ASSERT_TRUE(peers[0].sendAll(GetParam().sent));
  settle();
  EXPECT_EQ(status_->nextDeadline(), now_ + GetParam().closedAfterMs);
  now_ += GetParam().closedAfterMs - 1;
  settle();
  EXPECT_FALSE(ended(peers[0]));
  now_ += 1;
  EXPECT_TRUE(turnUntil([&] { return ended(peers[0]); }));
  EXPECT_EQ(status_->size(), 0u);
  EXPECT_EQ(status_->nextDeadline(), UINT64_MAX);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StatusUnfinishedRequest,
    testing::Values(Unfinished{"NothingSent", 60000, "", StatusListener::kRequestBoundMs},
                    Unfinished{"HalfAHead", 60000, "GET /metr", StatusListener::kRequestBoundMs},
                    Unfinished{"WebtimeoutShorter", 500, "", 500}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A table full of connections that send nothing: the next one is answered,
// and the oldest idle one, only it, has given way.
TEST_F(StatusListenerTest, AFullTableOfIdleConnectionsLetsTheNextOneBeAnswered) {
  start(60000);
  std::vector<loopback::Peer> peers = idle(StatusListener::kMaxConnections);
  loopback::Peer scraper = loopback::connectTo(port_);
  ASSERT_TRUE(scraper.sendAll("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string answer = answerOf(scraper);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\ntolvane_web_users 0\n"), std::string::npos) << answer;
  settle();
  EXPECT_TRUE(ended(peers[0]));
  for (std::size_t i = 1; i < peers.size(); ++i) EXPECT_FALSE(ended(peers[i])) << i;
  EXPECT_EQ(status_->size(), StatusListener::kMaxConnections - 1);
}

// A reply the client is slow to take is not what gives way, and its bound is
// webtimeout from its start, though requests behind it end sooner.
TEST_F(StatusListenerTest, AReplyUnderWayKeepsItsPlaceAndItsOwnBound) {
  start(60000);
  report_.metrics.assign(32 << 20, 'x');  // more than the socket's buffers take
  loopback::Peer slow = loopback::connectTo(port_);
  ASSERT_TRUE(slow.sendAll("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(turnUntil([&] { return status_->size() == 1; }));
  settle();
  std::vector<loopback::Peer> peers = idle(StatusListener::kMaxConnections - 1);
  loopback::Peer newcomer = loopback::connectTo(port_);
  ASSERT_TRUE(turnUntil([&] { return ended(peers[0]); }));
  EXPECT_FALSE(ended(slow));
  EXPECT_FALSE(ended(newcomer));

  now_ += StatusListener::kRequestBoundMs;
  ASSERT_TRUE(turnUntil([&] { return ended(newcomer); }));
  for (const loopback::Peer& peer : peers) EXPECT_TRUE(ended(peer));
  EXPECT_FALSE(ended(slow));
  EXPECT_EQ(status_->size(), 1u);
  const std::string answer = answerOf(slow);
  EXPECT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, report_.metrics.size());
}

}  // namespace
