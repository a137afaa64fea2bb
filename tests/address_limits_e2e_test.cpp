// The per-address limits end to end: web connections open at a time from one
// address, web users created per minute from one address, both counted by
// the client a trusted proxy names, and the forwarding headers ignored from
// any other address. Clients come from loopback addresses of their own.
#include <gtest/gtest.h>

#include "tests/support/ServiceUnderLoadFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

constexpr std::uint32_t kProxy = 0x7f000001;   // 127.0.0.1, as trusted
constexpr std::uint32_t kGreedy = 0x7f000107;  // 127.0.1.7
constexpr std::uint32_t kOther = 0x7f000108;   // 127.0.1.8

class AddressLimitsE2E : public ServiceUnderLoad {
 protected:
  Answer exchangeFrom(std::uint32_t source, std::string_view request) {
    loopback::Peer client = loopback::connectFrom(source, webport_);
    Answer answer;
    if (!client.valid() || !client.sendAll(request)) return answer;
    answer.bytes = client.readUntilEnd(kPatienceMs);
    answer.ended = loopback::waitForPeerEnd(client.fd(), 0);
    return answer;
  }
  // A GET with the given header lines ("Name: value\r\n" each).
  Answer getFrom(std::uint32_t source, const std::string& path, const std::string& headers = "") {
    return exchangeFrom(source, "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n");
  }
  std::size_t logSize() const { return service_->output().size(); }
};

// One address holds its limit of idle connections; its next one is closed at
// once and logged, while another address is served as ever; once one of its
// connections ends, the address is served again.
TEST_F(AddressLimitsE2E, ConnectionsPastTheLimitOfOneAddressAreClosedAtOnce) {
  FakeHub hub;
  startService(hub.port(), 60000, 120000, "webconnectionsperaddress=3\n");
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  std::vector<loopback::Peer> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(loopback::connectFrom(kGreedy, webport_));
    ASSERT_TRUE(idle.back().valid());
  }
  ASSERT_TRUE(idle[0].sendAll("GET /abc HTTP/1.1\r\n"));  // part of a head, then nothing
  // The fourth is closed without a reply, long before the time-out of 120 s.
  const Answer refused = getFrom(kGreedy, "/abc/say/refused");
  EXPECT_EQ(refused.bytes, "");
  EXPECT_TRUE(refused.ended);
  waitFor("Refused a connection from 127.0.1.7: its open web connections are at the limit of 3.\n");
  // Others are served meanwhile, from an address of their own or the usual one.
  EXPECT_EQ(getFrom(kOther, "/abc/say/other").bytes, framed("0||\n"));
  EXPECT_EQ(pollBody("/abc"), "0||\n");
  EXPECT_TRUE(bob.waitForReceived("<Bob> other|"));

  idle.erase(idle.begin());  // ends the connection that had sent part of a head
  std::string body;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while ((body = getFrom(kGreedy, "/abc").bytes).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(body, framed("0||\n"));
  EXPECT_EQ(bob.received(), "<Bob> other|");
}

// Past its joins of the minute an address creates nothing: no reply, no
// hub connection, a log line; its web users are still served, and another
// address still joins.
TEST_F(AddressLimitsE2E, JoinsPastTheLimitOfOneAddressCreateNothing) {
  FakeHub hub;
  startService(hub.port(), 60000, 1000, "joinsperminute=2\n");
  EXPECT_EQ(getFrom(kGreedy, "/j1/x/Ann").bytes, framed("0||"));
  EXPECT_EQ(getFrom(kGreedy, "/j2/x/Bea").bytes, framed("0||"));
  ASSERT_TRUE(hub.waitForConnections(2));
  const std::string j3 = tagOf("j3");
  const std::size_t from = logSize();
  const Answer refused = getFrom(kGreedy, "/j3/x/Cid");
  EXPECT_EQ(refused.bytes, "");
  EXPECT_TRUE(refused.ended);
  waitFor(
      "Refused a new web user from 127.0.1.7: its joins of the last minute are at the "
      "limit of 2.\n",
      waitFor("Web request '/" + j3 + "/x/Cid' (4)..\n", from));
  EXPECT_EQ(getFrom(kGreedy, "/j3").bytes, "");  // no such web user
  EXPECT_EQ(getFrom(kGreedy, "/j1").bytes.substr(0, 9), "HTTP/1.1 ");
  EXPECT_EQ(getFrom(kOther, "/j4/x/Dan").bytes, framed("0||"));
  EXPECT_TRUE(hub.waitForConnections(3));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hub.connectionCount(), 3u);
}

// Behind a trusted proxy every join counts under the client the proxy names;
// from any other address the same headers are ignored.
TEST_F(AddressLimitsE2E, JoinsCountUnderTheClientATrustedProxyNames) {
  FakeHub hub;
  startService(hub.port(), 60000, 1000, "joinsperminute=1\ntrustedproxies=10.9.9.9,127.0.0.1\n");
  const struct {
    const char* name;
    std::uint32_t source;
    std::string headers;
    bool created;
    const char* countedAs;
  } cases[] = {
      {"the proxy names a client", kProxy, "X-Forwarded-For: 203.0.113.1\r\n", true, ""},
      {"the same client again", kProxy, "X-Forwarded-For: 203.0.113.1\r\n", false, "203.0.113.1"},
      {"its own say on the left is passed by", kProxy,
       "X-Forwarded-For: 203.0.113.9, 203.0.113.1\r\n", false, "203.0.113.1"},
      {"the right-most entry counts", kProxy, "X-Forwarded-For: 203.0.113.1, 203.0.113.2\r\n", true,
       ""},
      {"a trusted proxy in front is passed by", kProxy,
       "X-Forwarded-For: 203.0.113.3, 10.9.9.9\r\n", true, ""},
      {"X-Real-IP without X-Forwarded-For", kProxy, "X-Real-IP: 203.0.113.4\r\n", true, ""},
      {"X-Real-IP of a client that joined", kProxy, "x-real-ip: 203.0.113.4\r\n", false,
       "203.0.113.4"},
      {"no header: the proxy itself", kProxy, "", true, ""},
      {"no header again", kProxy, "", false, "127.0.0.1"},
      {"an untrusted address joins", kGreedy, "X-Forwarded-For: 203.0.113.5\r\n", true, ""},
      {"its header names another client, ignored", kGreedy,
       "X-Forwarded-For: 203.0.113.6\r\nX-Real-IP: 203.0.113.7\r\n", false, "127.0.1.7"},
  };
  std::size_t connections = 0;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cid = "p" + std::to_string(++n);
    const std::string tag = tagOf(cid);
    const std::size_t from = logSize();
    const Answer answer = getFrom(c.source, "/" + cid + "/x/Nick" + std::to_string(n), c.headers);
    const std::size_t request = waitFor("Web request '/" + tag + "/x/", from);
    if (c.created) {
      EXPECT_EQ(answer.bytes, framed("0||"));
      EXPECT_TRUE(hub.waitForConnections(++connections));
    } else {
      EXPECT_EQ(answer.bytes, "");
      waitFor(std::string("Refused a new web user from ") + c.countedAs + ": ", request);
    }
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hub.connectionCount(), connections);
}

// A trusted proxy's connection is counted under its client once the head is
// in: a client whose reply is still being taken holds its one connection,
// so its next request through the proxy is refused, while the proxy's other
// clients, and the same header from an untrusted address, are served.
TEST_F(AddressLimitsE2E, ConnectionsCountUnderTheClientATrustedProxyNames) {
  FakeHub hub;
  startService(hub.port(), 60000, 60000, "webconnectionsperaddress=1\ntrustedproxies=127.0.0.1\n");
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  joinUser(hub, "def", "Ann");
  sendBacklog(hub, bob, chatFlood("b", 10000, 1000));  // ten megabytes to take

  loopback::Peer slow = faults::connectWithSmallWindow(webport_);
  ASSERT_TRUE(slow.valid());
  ASSERT_TRUE(slow.sendAll("GET /abc HTTP/1.1\r\nX-Forwarded-For: 203.0.113.5\r\n\r\n"));
  ASSERT_FALSE(slow.readSome(loopback::kPatience).empty()) << "the slow reply never began";

  const std::string fromFive = "X-Forwarded-For: 203.0.113.5\r\n";
  EXPECT_EQ(getFrom(kProxy, "/def", fromFive).bytes, "");
  waitFor(
      "Refused a connection from 203.0.113.5: its open web connections are at the limit "
      "of 1.\n");
  EXPECT_EQ(getFrom(kProxy, "/def", "X-Forwarded-For: 203.0.113.6\r\n").bytes, framed("0||\n"));
  EXPECT_EQ(getFrom(kGreedy, "/def", fromFive).bytes, framed("0||\n"));
  EXPECT_TRUE(faults::stillOpen(slow)) << "the slow reply was finished before the others";

  slow = loopback::Peer();  // gives up its reply: the connection ends
  std::string body;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while ((body = getFrom(kProxy, "/def", fromFive).bytes).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(body, framed("0||\n"));
}

}  // namespace
