// The room for web users through the built service, started under a low
// open-file limit: the hub connections it prints room for are all it opens.
// A join burst past the room gets the notice at once, without a lookup or a
// connect, while the web users inside it keep being polled; a hub
// connection that ends makes room for the next join.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/ServiceUnderLoadFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

class HubRoomE2E : public ServiceUnderLoad {
 protected:
  // Sends every join on a connection of its own before reading any reply,
  // as a crowd does; the replies in order.
  std::vector<std::string> joinAtOnce(const std::vector<std::string>& cids) {
    std::vector<loopback::Peer> joins;
    for (const std::string& cid : cids) {
      joins.push_back(connectWhenListening());
      EXPECT_TRUE(joins.back().sendAll("GET /" + cid + "/join/N" + cid + " HTTP/1.1\r\n\r\n"));
    }
    std::vector<std::string> replies;
    for (loopback::Peer& join : joins) replies.push_back(join.readUntilEnd(kPatienceMs));
    return replies;
  }
};

const std::string kRefused =
    "0||\n4||Couldn't connect to the hub: the service has no free connections left.\n-1||\n";

TEST_F(HubRoomE2E, AJoinBurstPastTheRoomIsRefusedAtOnceAndTheOthersArePolled) {
  FakeHub hub;
  startWithOpenFileLimit(hub.port(), 128);
  ASSERT_NE(service_->output().find("--> Room for 64 web users (open-file limit 128).\n"),
            std::string::npos)
      << service_->output();

  // The room filled, in bursts of 16.
  std::vector<std::string> inside;
  for (int i = 0; i < 64; ++i) inside.push_back("in" + std::to_string(i));
  for (std::size_t at = 0; at < inside.size(); at += 16) {
    const auto from = inside.begin() + static_cast<std::ptrdiff_t>(at);
    const std::vector<std::string> burst(from, from + 16);
    for (const std::string& reply : joinAtOnce(burst)) EXPECT_EQ(reply, framed("0||"));
  }
  ASSERT_TRUE(hub.waitForConnections(64));

  // 200 more in bursts of 40: without the bound, their hub connections would
  // take every descriptor kept for the web connections. Each is answered as
  // a join, and its first poll, at once, brings the notice and the tail.
  std::vector<std::string> outside;
  for (int i = 0; i < 200; ++i) outside.push_back("out" + std::to_string(i));
  for (std::size_t at = 0; at < outside.size(); at += 40) {
    const auto from = outside.begin() + static_cast<std::ptrdiff_t>(at);
    const std::vector<std::string> burst(from, from + 40);
    for (const std::string& reply : joinAtOnce(burst)) EXPECT_EQ(reply, framed("0||"));
  }
  for (const std::string& cid : outside) EXPECT_EQ(pollBody("/" + cid), kRefused) << cid;
  EXPECT_EQ(pollBody("/" + outside[0]), "0||\n-1||\n");

  // Every web user inside the room is polled, and gets what its hub sent.
  // Hub connections are accepted in the order their connects went through,
  // not in join order: each sends a line of its own, and every line must
  // reach exactly one web user.
  std::multiset<std::string> sent;
  std::multiset<std::string> received;
  std::string ownerOfFirstHub;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    hub.peer(i).send("<Cy> to hub " + std::to_string(i) + "|");
    sent.insert("2|Cy|to hub " + std::to_string(i));
  }
  for (const std::string& cid : inside) {
    const std::vector<std::string> lines = collectEvents(cid, 1);
    EXPECT_EQ(lines.size(), 1u) << cid;
    received.insert(lines.begin(), lines.end());
    if (lines == std::vector<std::string>{"2|Cy|to hub 0"}) ownerOfFirstHub = cid;
  }
  EXPECT_EQ(received, sent);
  // None of those outside was looked up or connected to.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hub.connectionCount(), 64u);

  // A hub connection that ends gives its place to the next join.
  hub.peer(0).end();
  ASSERT_FALSE(ownerOfFirstHub.empty());
  collectUntilClosed(ownerOfFirstHub);
  FakeHubPeer& next = joinUser(hub, "next", "Nat");
  next.send("<Cy> welcome|");
  EXPECT_EQ(collectEvents("next", 1), std::vector<std::string>{"2|Cy|welcome"});
  EXPECT_EQ(pollBody("/" + outside[1]), "0||\n-1||\n");
  EXPECT_EQ(service_->output().find("Malformed"), std::string::npos);
}

}  // namespace
