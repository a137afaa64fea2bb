// WebConnections in the turn loop of this process, on a loopback listener:
// kept connections that pipeline many requests take turns, one request
// each, within the turn's budget, so another connection's poll is answered
// in the turn that finds it, and a crowd of pipelining clients cannot make
// one turn serve more than that budget. Turns are counted, not milliseconds.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/WebConnections.h"
#include "tests/support/FaultPeers.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"

using namespace tolvane;

namespace {

constexpr std::uint16_t kNoHubPort = 9;
// A live request of a CID nobody created: answered at once on the kept
// connection, with no hub in play.
constexpr std::string_view kUnknownPoll = "GET /live/nobody/poll?ack=0 HTTP/1.1\r\nHost: t\r\n\r\n";
constexpr std::string_view kUnknownReply =
    "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
    "Content-Type: text/plain\r\nContent-Length: 8\r\n\r\nunknown\n";

struct Pipeliners {
  const char* name;
  std::size_t connections;
  std::size_t requestsEach;
};
void PrintTo(const Pipeliners& row, std::ostream* out) { *out << row.name; }

class PipelinedTurns : public InProcessLoop, public testing::WithParamInterface<Pipeliners> {
 protected:
  // The replies that have come to `client` so far, read on as they come.
  static std::size_t repliesOf(loopback::Peer& client, std::string& arrived) {
    for (std::string chunk; !(chunk = client.readSome(0)).empty();) arrived += chunk;
    return arrived.size() / kUnknownReply.size();
  }
};

// Each pipelining client has all its requests read before the bystander
// asks; the bystander's request is answered by the first turn after its
// bytes are in, however many the others still have waiting; no turn
// answers more than the turn's budget; and every pipelined request is
// answered in the end, in order, on its connection that stays open.
TEST_P(PipelinedTurns, ABystandersPollIsAnsweredInTheTurnThatFindsIt) {
  const Pipeliners& row = GetParam();
  start(kNoHubPort);
  std::vector<loopback::Peer> pipeliners;
  for (std::size_t i = 0; i < row.connections; ++i)
    pipeliners.push_back(loopback::connectTo(webport_));
  loopback::Peer bystander = loopback::connectTo(webport_);
  ASSERT_TRUE(bystander.valid());
  ASSERT_TRUE(turnUntil([&] { return loop_->connectionsInFlight() == row.connections + 1; }));

  std::string burst;
  for (std::size_t i = 0; i < row.requestsEach; ++i) burst += kUnknownPoll;
  for (loopback::Peer& client : pipeliners) {
    ASSERT_TRUE(client.valid() && client.sendAll(burst));
    ASSERT_TRUE(faults::waitUntilAcknowledged(client));
  }
  // The pipelined requests are read and the turn's budget spent on them.
  loop_->turn(0);
  ASSERT_TRUE(bystander.sendAll(kUnknownPoll));
  ASSERT_TRUE(faults::waitUntilAcknowledged(bystander));
  loop_->turn(0);
  EXPECT_EQ(bystander.readSome(loopback::kPatience), kUnknownReply)
      << "the bystander's poll waited behind the pipelined requests";

  // Two turns so far: the replies the pipelining clients got in them (some
  // may still be on their way) are within two budgets.
  std::vector<std::string> arrived(row.connections);
  std::size_t answered = 0;
  for (std::size_t i = 0; i < row.connections; ++i)
    answered += repliesOf(pipeliners[i], arrived[i]);
  EXPECT_LE(answered, 2 * static_cast<std::size_t>(WebConnections::kRequestsPerTurn));

  std::string expected;
  for (std::size_t i = 0; i < row.requestsEach; ++i) expected += kUnknownReply;
  EXPECT_TRUE(turnUntil([&] {
    std::size_t all = 0;
    for (std::size_t i = 0; i < row.connections; ++i) all += repliesOf(pipeliners[i], arrived[i]);
    return all >= row.connections * row.requestsEach;
  }));
  for (std::size_t i = 0; i < row.connections; ++i) {
    EXPECT_TRUE(arrived[i] == expected) << "connection " << i;
    EXPECT_TRUE(faults::stillOpen(pipeliners[i])) << "connection " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Crowds, PipelinedTurns,
                         testing::Values(Pipeliners{"TwoOfAThousandEach", 2, 1000},
                                         Pipeliners{"TwentyOfAHundredEach", 20, 100}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Big heads from many addresses: one turn reads no more than its bytes, so
// a turn that forty 60 KiB heads wait for answers a share of them and the
// rest follow in the next turns, every one in the end.
TEST_F(InProcessLoop, ATurnReadsNoMoreThanItsBytesOfRequests) {
  start(kNoHubPort);
  constexpr std::size_t kClients = 40;
  const std::string head = "GET /live/nobody/poll?ack=0&pad=" + std::string(60 * 1024, 'p') +
                           " HTTP/1.1\r\nHost: t\r\n\r\n";
  std::vector<loopback::Peer> clients;
  for (std::size_t i = 0; i < kClients; ++i)
    clients.push_back(loopback::connectFrom(0x7f000301u + static_cast<std::uint32_t>(i), webport_));
  ASSERT_TRUE(turnUntil([&] { return loop_->connectionsInFlight() == kClients; }));
  for (loopback::Peer& client : clients) {
    ASSERT_TRUE(client.valid() && client.sendAll(head));
    ASSERT_TRUE(faults::waitUntilAcknowledged(client));
  }
  loop_->turn(0);
  std::vector<std::string> arrived(kClients);
  const auto answered = [&] {
    std::size_t count = 0;
    for (std::size_t i = 0; i < kClients; ++i) {
      for (std::string chunk; !(chunk = clients[i].readSome(0)).empty();) arrived[i] += chunk;
      count += arrived[i].empty() ? 0 : 1;
    }
    return count;
  };
  EXPECT_LE(answered(), WebConnections::kReadBytesPerTurn / (60 * 1024) + 1);
  EXPECT_TRUE(turnUntil([&] { return answered() == kClients; }));
}

}  // namespace
