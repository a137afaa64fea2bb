// The turn loop in this process under faults: ten thousand connections that
// never finish their request each end at their own webtimeout while a web
// user is served; and when its poller refuses a watch, as epoll does when
// the kernel runs out of memory, a web connection refused is closed and
// gives back what it held (its place under the per-address limit, the
// events of its reply), a hub connection refused ends with its notice; the
// loop serves on. The only fault made up is the lent poller's refusal;
// clients and hubs are real loopback peers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/users/PollerToken.h"
#include "platform/Poller.h"
#include "tests/support/ExpectedReply.h"
#include "tests/support/FakeHub.h"
#include "tests/support/FaultPeers.h"
#include "tests/support/Loopback.h"
#include "tests/support/TurnLoopFixture.h"

using namespace tolvane;

namespace {

constexpr std::uint16_t kNoHubPort = 9;

class TurnLoopFaults : public TurnLoopTest {};

std::size_t occurrences(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// ---- Connections that never finish their request -------------------------

// As many as this process may open at both ends, up to ten thousand.
std::size_t halfOpenCount() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  constexpr rlim_t kWanted = 10000;
  constexpr rlim_t kKeptBack = 256;  // the loop's own, the hub's and the polls'
  const rlim_t room = limit.rlim_max == RLIM_INFINITY ? 2 * kWanted + kKeptBack : limit.rlim_max;
  const rlim_t count = room > kKeptBack ? std::min(kWanted, (room - kKeptBack) / 2) : 0;
  FakeHub::raiseOpenFileLimit(static_cast<std::size_t>(2 * count + kKeptBack));
  return static_cast<std::size_t>(count);
}

// Each sent part of a request and then nothing, all from this machine's one
// address (its limit switched off): all are held at once while a web user
// is served, none ends a millisecond before its webtimeout, and at it each
// ends with its own logged end. That the service holds them at little
// memory is the end-to-end test's to show.
TEST_F(TurnLoopFaults, TenThousandHalfOpenConnectionsEachEndAtTheirWebtimeout) {
  const std::size_t count = halfOpenCount();
  ASSERT_GE(count, 1000u) << "this process may not open enough descriptors";
  FakeHub hub;
  settings_.webconnectionsperaddress = 0;
  start(hub.port(), kLongMs, /*webtimeout=*/15000);
  join("abc", "Bob");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  FakeHubPeer& bob = hub.peer(0);
  std::vector<loopback::Peer> halfOpen;
  halfOpen.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    halfOpen.push_back(loopback::connectTo(webport_));
    ASSERT_TRUE(halfOpen.back().valid()) << "connection " << i;
    ASSERT_TRUE(halfOpen.back().sendAll("GET /abc/say/never"));
    loop_->turn(0);
  }
  ASSERT_TRUE(turnUntil([&] { return loop_->connectionsInFlight() == count; }));
  bob.send("<Cy> meanwhile|");
  ASSERT_TRUE(turnUntil([&] { return loop_->users().find("abc")->events.size() == 1; }));
  EXPECT_EQ(pollBody("/abc"), "0||\n2|Cy|meanwhile\n");
  const std::string served = log();

  clock_.advance(14999);
  turnJustBeforeTheDeadline();
  EXPECT_EQ(loop_->connectionsInFlight(), count);
  clock_.advance(1);
  ASSERT_TRUE(turnUntil([&] { return loop_->connectionsInFlight() == 0; }));
  std::size_t ended = 0;
  for (const loopback::Peer& peer : halfOpen) {
    if (loopback::waitForPeerEnd(peer.fd(), loopback::kPatience)) ++ended;
  }
  EXPECT_EQ(ended, count);
  const std::string ends = log().substr(served.size());
  EXPECT_EQ(occurrences(ends, " * Web request '' (1)..\n * Malformed request.\n"), count);
  EXPECT_EQ(occurrences(ends, " * "), 2 * count);
  EXPECT_EQ(log().find("Dropping hub"), std::string::npos);
  EXPECT_EQ(bob.received(), "");
}

// ---- A web connection the poller will not watch --------------------------

struct RefusedConnection {
  const char* name;
  std::string_view sent;
  std::string_view answered;  // what comes before the end
};
void PrintTo(const RefusedConnection& row, std::ostream* out) { *out << row.name; }

const std::string kUnknownLive = expectedReply("404 Not Found", "unknown\n");

class RefusedWebConnection : public TurnLoopFaults,
                             public testing::WithParamInterface<RefusedConnection> {};

// The loop watches a connection only when it must wait for it: for the rest
// of a request, or for the next one on a kept connection. Refused, the
// connection ends, after what it was already sent; its place under the
// limit of one connection per address is free at once for the next.
TEST_P(RefusedWebConnection, EndsThatConnectionAndFreesItsPlace) {
  settings_.webconnectionsperaddress = 1;
  start(kNoHubPort);
  poller_.refuse(TokenKind::WebConnection, platform::kReadable);
  loopback::Peer refused = loopback::connectTo(webport_);
  ASSERT_TRUE(refused.valid() && refused.sendAll(GetParam().sent));
  std::string arrived;
  ASSERT_TRUE(turnUntil([&] { return readAvailable(refused, arrived); }));
  EXPECT_EQ(arrived, GetParam().answered);
  EXPECT_EQ(poller_.refused(), 1);

  join("abc", "Bob");
  EXPECT_EQ(loop_->connectionsInFlight(), 0u);
  EXPECT_EQ(log().find("Refused"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, RefusedWebConnection,
    testing::Values(RefusedConnection{"ForTheRestOfItsRequest", "GET /live/nob", ""},
                    RefusedConnection{"ForItsNextRequest",
                                      "GET /live/nobody/poll?ack=0 HTTP/1.1\r\nHost: t\r\n\r\n",
                                      kUnknownLive}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A reply larger than the system takes at once waits for the client to
// read: refused that watch, the reply is lost like one not taken in time,
// and its events all come again, in order, with the next poll.
TEST_F(TurnLoopFaults, AReplyThatCannotBeWatchedGivesItsEventsBack) {
  FakeHub hub;
  start(hub.port());
  join("abc", "Bob");
  ASSERT_TRUE(turnUntil([&] { return hub.connectionCount() == 1; }));
  std::string wire;
  std::string lines;
  for (int i = 0; i < 10000; ++i) {
    std::string text = "b" + std::to_string(i);
    text.resize(1000, 'x');
    wire += "<Cy> " + text + "|";
    lines += "2|Cy|" + text + "\n";
  }
  hub.peer(0).send(wire);
  ASSERT_TRUE(turnUntil([&] { return loop_->users().find("abc")->events.size() == 10000; }));

  poller_.refuse(TokenKind::WebConnection, platform::kWritable);
  loopback::Peer slow = faults::connectWithSmallWindow(webport_);
  ASSERT_TRUE(slow.valid() && slow.sendAll("GET /abc HTTP/1.1\r\nHost: t\r\n\r\n"));
  std::string taken;
  ASSERT_TRUE(turnUntil([&] { return readAvailable(slow, taken); }));
  EXPECT_EQ(poller_.refused(), 1);
  EXPECT_LT(taken.size(), wire.size());

  EXPECT_EQ(pollBody("/abc"), "0||\n" + lines);
  EXPECT_EQ(loop_->metrics().repliesFailed, 1u);
}

// ---- A hub connection the poller will not watch --------------------------

// The first watch of a hub connection is for its connect: refused, the
// connection ends with a notice and the closed tail, and the web user
// stays until it stops asking.
TEST_F(TurnLoopFaults, AHubConnectionThatCannotBeWatchedEndsWithItsNotice) {
  FakeHub hub;
  start(hub.port());
  poller_.refuse(TokenKind::Hub, platform::kReadable | platform::kWritable);
  join("abc", "Bob");
  ASSERT_TRUE(turnUntil([&] { return poller_.refused() == 1; }));
  EXPECT_EQ(pollBody("/abc"),
            "0||\n4||Couldn't connect to the hub: the service could not watch the "
            "connection.\n-1||\n");
  EXPECT_NE(loop_->users().find("abc"), nullptr);
  EXPECT_EQ(log().find("Dropping hub"), std::string::npos);
}

}  // namespace
