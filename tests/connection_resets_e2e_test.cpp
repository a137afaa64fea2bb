// Clients that reset their connection at every point of a request and of a
// reply, against the built service: a reset costs that client its request
// or its reply and nothing more; the events of a reply it never got come
// again, and no event comes twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "tests/support/FaultPeers.h"
#include "tests/support/ServiceUnderLoadFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

class ConnectionResetE2E : public ServiceUnderLoad {};

// A client that resets its connection somewhere in its request: what it sent
// is logged as a request that never arrived (or nothing, if it sent
// nothing), it makes no web user and reaches no hub, and the web user it
// named loses nothing. A whole request is carried out even so.
struct RequestReset {
  const char* name;
  std::string sent;
  std::string log;  // masked
  bool newHub = false;
};

const RequestReset kRequestResets[] = {
    {"before a byte", "", ""},
    {"in the request line", "GET /abc/say/h", kUnreadRequest},
    {"after the request line", "GET /abc/say/hi HTTP/1.1\r\n", kUnreadRequest},
    {"in the headers", "GET /new/join/Nu HTTP/1.1\r\nHost: t\r\n", kUnreadRequest},
    {"in the blank line", "GET /new/join/Nu HTTP/1.1\r\n\r", kUnreadRequest},
    // Whole: carried out, though its reply has nowhere to go.
    {"after the whole request", "GET /new/join/Nu HTTP/1.1\r\n\r\n",
     "[hh:mm] * Web request '/#/join/Nu' (4)..\n[hh:mm] * New hub 0x# for user CID '#' (nick "
     "'Nu').\n",
     true},
};

TEST_F(ConnectionResetE2E, ClientResetInTheRequestCostsNobodyAnything) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  bob.send("<Cy> kept|");
  const std::size_t start = service_->output().size();
  const int descriptors = faults::openDescriptorsOf(service_->pid());
  std::size_t unread = 0;
  std::size_t hubs = 1;
  for (const RequestReset& c : kRequestResets) {
    SCOPED_TRACE(c.name);
    const std::size_t from = service_->output().size();
    loopback::Peer client = loopback::connectTo(webport_);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(client.sendAll(c.sent));
    // The bytes are with the service's system before the reset, which
    // therefore cannot take them back.
    ASSERT_TRUE(faults::waitUntilAcknowledged(client));
    client.closeWithReset();
    if (c.log == kUnreadRequest) ++unread;
    if (c.newHub) ++hubs;
    // The service has let go of the connection (and holds a new hub
    // connection for a whole request) before the next case begins.
    EXPECT_TRUE(
        faults::waitForOpenDescriptors(service_->pid(), descriptors + static_cast<int>(hubs) - 1));
    if (c.log.empty()) continue;
    // The end of its last line, past the masked time and hub identity.
    const std::string last = c.log.substr(c.log.find_last_of("#*") + 1);
    const std::size_t end = waitFor(last, from) + last.size();
    EXPECT_EQ(masked(service_->output().substr(from, end - from)), c.log);
  }
  // A request of its own, sent once every reset was dealt with, fences in
  // the whole run: the resets logged nothing more than their lines above.
  EXPECT_EQ(get("//sync").bytes, "");
  waitFor("Web request '//sync' (3)..\n", start);
  const std::string log = logSince(start);
  EXPECT_EQ(occurrences(log, kUnreadRequest), unread) << log;
  EXPECT_EQ(occurrences(log, "Malformed request."), unread + 1) << log;
  EXPECT_EQ(collectEvents("abc", 1), std::vector<std::string>{"2|Cy|kept"});
  EXPECT_EQ(pollBody("/abc"), "0||\n");
  EXPECT_TRUE(hub.waitForConnections(hubs));
  EXPECT_EQ(hub.connectionCount(), hubs);
  EXPECT_EQ(bob.received(), "");
}

// A client that resets while its poll reply is on the way: the events of that
// reply go back to the web user, ahead of those that came since, and the next
// polls have them all once, in order. A reset after the whole reply came
// costs nothing and repeats nothing.
struct ReplyReset {
  const char* name;
  int backlogLines;             // of about 1000 bytes each
  std::size_t readBeforeReset;  // bytes of the reply; SIZE_MAX: all of it and its end
  // Whether the service still held part of the reply when the reset came.
  bool heldByTheService = true;
};

// Names the case in a failure message rather than its bytes.
void PrintTo(const ReplyReset& c, std::ostream* out) { *out << c.name; }

class ReplyResetE2E : public ConnectionResetE2E, public testing::WithParamInterface<ReplyReset> {};

TEST_P(ReplyResetE2E, EventsOfTheLostReplyComeAgainAndNothingTwice) {
  const ReplyReset& c = GetParam();
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  const ChatFlood backlog = chatFlood("b", c.backlogLines, 1000);
  sendBacklog(hub, bob, backlog);

  const std::string abc = tagOf("abc");
  const std::size_t from = service_->output().size();
  const int descriptors = faults::openDescriptorsOf(service_->pid());
  loopback::Peer client = faults::connectWithSmallWindow(webport_);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(client.sendAll("GET /abc HTTP/1.1\r\n\r\n"));
  std::string taken;
  while (taken.size() < c.readBeforeReset) {
    const std::string piece = client.readSome(loopback::kPatience);
    if (piece.empty()) break;
    taken += piece;
  }
  const bool whole = c.readBeforeReset == SIZE_MAX;
  if (!whole) {
    EXPECT_TRUE(faults::stillOpen(client)) << "the reply reached the client before the reset";
  }
  waitFor("Web request '/" + abc + "' (2)..\n", from);
  client.closeWithReset();
  // Once the service has let go of the connection, the events it took back
  // wait ahead of anything that comes after.
  EXPECT_TRUE(faults::waitForOpenDescriptors(service_->pid(), descriptors));

  bob.send("<Cy> since|");
  std::vector<std::string> expected;
  if (whole) {
    bool closed = true;
    const std::size_t delivered = eventLines(taken, &closed).size();
    expected.assign(backlog.lines.begin() + static_cast<std::ptrdiff_t>(delivered),
                    backlog.lines.end());
  } else if (c.heldByTheService) {
    expected = backlog.lines;
  }
  expected.push_back("2|Cy|since");
  const std::vector<std::string> lines = collectThrough("abc", "2|Cy|since");
  EXPECT_TRUE(lines == expected) << lines.size() << " lines, not the " << expected.size()
                                 << " expected";
  EXPECT_EQ(pollBody("/abc"), "0||\n");
  const std::string log = logSince(from);
  EXPECT_EQ(log.find("Malformed"), std::string::npos) << log;
}

// Ten megabytes are more than the system takes of a reply for a client that
// reads nothing, so the service still holds the rest when the reset comes.
// Ten kilobytes the system takes whole, and the service lets go of the
// reply once it has: the system cannot tell it that the client's reset
// dropped them. Those events are gone with the reply; nothing else is,
// and nothing comes twice.
INSTANTIATE_TEST_SUITE_P(Points, ReplyResetE2E,
                         testing::Values(ReplyReset{"BeforeAByteOfIt", 10000, 0},
                                         ReplyReset{"InItsHead", 10000, 20},
                                         ReplyReset{"InItsBody", 10000, 200000},
                                         ReplyReset{"AfterItsEnd", 10000, SIZE_MAX},
                                         ReplyReset{"AfterTheSystemTookItAll", 10, 0, false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
