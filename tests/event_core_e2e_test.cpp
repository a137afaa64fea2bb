// The built service under slow, silent, flooding and failing peers: nothing a
// client or a hub does makes another web user wait or lose an event, every
// bound ends only the connection that hit it, with its notice or its log
// lines, and the service survives resets, a restarting hub, descriptors
// running out, a console that goes away and being killed and restarted.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/EventCoreFixture.h"
#include "tests/support/FaultPeers.h"

namespace {

using namespace webapi_e2e;

// A pending list of ten megabytes: more than the system takes of a reply for
// a client that reads nothing, so the service holds the rest of it itself.
ChatFlood bigBacklog() { return chatFlood("b", 10000, 1000); }

// Sends the backlog and waits until the service has read all of it.
void sendBacklog(FakeHub& hub, FakeHubPeer& peer, const ChatFlood& backlog) {
  peer.send(backlog.wire);
  ASSERT_TRUE(peer.waitUntilSent());
  ASSERT_TRUE(faults::waitUntilDrained(hub.port()));
}

// ---- Nobody waits for a slow peer ------------------------------------------

// Half of the silent clients sent part of a request, half nothing. They are
// held (webtimeout is a minute) while another poll is answered; when they
// end, those that sent bytes are logged as malformed, the others not at all.
TEST_F(EventCoreE2E, SilentClientsDelayNoOtherPoll) {
  FakeHub hub;
  startService(hub.port(), 60000, /*webtimeout=*/60000);
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  std::vector<loopback::Peer> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(loopback::connectTo(webport_));
    ASSERT_TRUE(silent.back().valid());
    if (i % 2 == 0) {
      ASSERT_TRUE(silent.back().sendAll("GET /abc/say/never"));
    }
  }
  const std::size_t from = service_->output().size();
  bob.send("<Ann> while they wait|");
  EXPECT_EQ(collectEvents("abc", 1), std::vector<std::string>{"2|Ann|while they wait"});
  for (const loopback::Peer& peer : silent) EXPECT_TRUE(faults::stillOpen(peer));
  EXPECT_EQ(logSince(from).find("Malformed"), std::string::npos) << logSince(from);

  for (loopback::Peer& peer : silent) peer.close();
  EXPECT_EQ(get("/sync").bytes, "");
  waitFor("Web request '/sync' (2)..\n", from);
  std::string log = logSince(from);
  EXPECT_EQ(occurrences(log, kUnreadRequest), 10u) << log;
  EXPECT_EQ(occurrences(log, "Malformed request."), 11u) << log;  // the ten and /sync
  EXPECT_TRUE(bob.received().empty());
}

// The slow client's reply is several megabytes and it reads nothing at first:
// another web user's poll is answered while that reply is still unfinished;
// then the slow client takes its reply whole, and the rest follows in order.
TEST_F(EventCoreE2E, ClientThatDoesNotReadDelaysNoOtherPoll) {
  FakeHub hub;
  startService(hub.port(), 60000, 60000);
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  FakeHubPeer& ann = createUser(hub, "def", "Ann");
  const ChatFlood backlog = bigBacklog();
  sendBacklog(hub, bob, backlog);

  loopback::Peer slow = faults::connectWithSmallWindow(webport_);
  ASSERT_TRUE(slow.valid());
  ASSERT_TRUE(slow.sendAll("GET /abc HTTP/1.1\r\n\r\n"));
  std::string reply = slow.readSome(loopback::kPatience);
  ASSERT_FALSE(reply.empty()) << "the slow reply never began";

  ann.send("<Cy> for def|");
  EXPECT_EQ(collectEvents("def", 1), std::vector<std::string>{"2|Cy|for def"});
  EXPECT_TRUE(faults::stillOpen(slow)) << "the slow reply was finished before the other poll";

  reply += slow.readUntilEnd(kPatienceMs);
  bool closed = true;
  std::vector<std::string> lines = eventLines(reply, &closed);
  EXPECT_FALSE(closed);
  EXPECT_FALSE(lines.empty());
  const std::vector<std::string> rest = collectEvents("abc", backlog.lines.size() - lines.size());
  lines.insert(lines.end(), rest.begin(), rest.end());
  EXPECT_TRUE(lines == backlog.lines) << lines.size() << " lines, not the " << backlog.lines.size() << " sent";
}

// The hub's address drops connection attempts (its accept queue is full): the
// creating request is answered at once, another web user's polls go on,
// and the connect ends at hubtimeout in the notice and the closed tail.
TEST_F(EventCoreE2E, HubConnectThatHangsDelaysNoPollAndEndsInTheTail) {
  faults::FullListener hubAddress;
  ASSERT_NE(hubAddress.port(), 0);
  startService(hubAddress.port(), /*hubtimeout=*/3000);
  EXPECT_EQ(get("/a/join/Ann").bytes, framed("0||"));
  loopback::Peer annHub = hubAddress.accept();
  ASSERT_TRUE(annHub.valid());
  ASSERT_TRUE(hubAddress.fill());

  EXPECT_EQ(get("/b/join/Bob").bytes, framed("0||"));
  ASSERT_TRUE(annHub.sendAll("<Hub> hello Ann|"));
  EXPECT_EQ(collectEvents("a", 1), std::vector<std::string>{"2|Hub|hello Ann"});
  EXPECT_EQ(pollBody("/b"), "0||\n") << "the connect ended before the polls around it were answered";

  std::string body;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while ((body = pollBody("/b")) == "0||\n" && Clock::now() < deadline) {
    EXPECT_EQ(pollBody("/a"), "0||\n");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(body, "0||\n4||Couldn't connect to the hub: no answer within 3 seconds.\n-1||\n");
  EXPECT_EQ(pollBody("/a"), "0||\n");
  EXPECT_EQ(service_->output().find("Dropping hub"), std::string::npos);
}

// ---- Floods and bounds ------------------------------------------------------

TEST_F(EventCoreE2E, FloodOfChatArrivesWholeAndInOrder) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  const ChatFlood flood = chatFlood("line ", 20000);
  bob.send(flood.wire);
  // The web user goes on speaking while the flood comes in; that poll
  // carries the first part of it.
  bool closed = true;
  std::vector<std::string> lines = eventLines(get("/abc/say/meanwhile").bytes, &closed);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(bob.waitForReceived("<Bob> meanwhile|"));
  const std::vector<std::string> rest = collectEvents("abc", flood.lines.size() - lines.size());
  lines.insert(lines.end(), rest.begin(), rest.end());
  EXPECT_TRUE(lines == flood.lines) << lines.size() << " lines, not the " << flood.lines.size() << " sent";
  EXPECT_EQ(pollBody("/abc"), "0||\n");
}

// A web user that does not poll while its hub floods: the hub connection is
// closed once the pending list is full, and the web user gets everything up
// to there, in order, then the notice and the tail. Another web user of the
// same hub goes on.
TEST_F(EventCoreE2E, HubFloodPastThePendingBoundClosesThatHubWithItsNotice) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  FakeHubPeer& ann = createUser(hub, "def", "Ann");
  const ChatFlood flood = chatFlood("", 100500);
  const std::size_t from = service_->output().size();
  bob.send(flood.wire);
  EXPECT_TRUE(bob.waitForClientClose());

  std::vector<std::string> lines = collectUntilClosed("abc");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "4||Too many hub events were waiting for this web user; disconnected from the hub.");
  lines.pop_back();
  // Bounded at its 100000 events, give or take the one that overflowed it.
  EXPECT_GE(lines.size(), 100000u);
  EXPECT_LT(lines.size(), flood.lines.size());
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), flood.lines.begin())) << "not the flood's first lines in order";

  ann.send("<Cy> still here|");
  EXPECT_EQ(collectEvents("def", 1), std::vector<std::string>{"2|Cy|still here"});
  EXPECT_FALSE(ann.clientClosed());
  const std::string log = logSince(from);
  EXPECT_EQ(log.find("Dropping hub"), std::string::npos) << log;
  EXPECT_EQ(log.find("Malformed"), std::string::npos) << log;
}

// A hub that never ends its line is closed when the line passes its bound;
// what it sent whole before still arrives.
TEST_F(EventCoreE2E, HubLineWithoutEndIsClosedAtItsBound) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  FakeHubPeer& ann = createUser(hub, "def", "Ann");
  bob.send("<Cy> before|<Cy> " + std::string(10 << 20, 'x'));
  EXPECT_TRUE(bob.waitForClientClose());
  EXPECT_EQ(collectUntilClosed("abc"), (std::vector<std::string>{
                                           "2|Cy|before",
                                           "4||The hub sent a line longer than 1048576 bytes; disconnected.",
                                       }));
  ann.send("<Cy> still here|");
  EXPECT_EQ(collectEvents("def", 1), std::vector<std::string>{"2|Cy|still here"});
}

// A request head of a megabyte is refused at its cap: that connection ends
// without a reply and is logged as malformed; the web user beside it goes on.
TEST_F(EventCoreE2E, RequestHeadOfAMegabyteEndsThatConnectionOnly) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  const std::size_t from = service_->output().size();
  loopback::Peer huge = loopback::connectTo(webport_);
  ASSERT_TRUE(huge.valid());
  huge.sendAll("GET /abc/say/" + std::string(1 << 20, 'a'));  // may fail: the service stops reading
  EXPECT_EQ(huge.readUntilEnd(kPatienceMs), "");
  EXPECT_FALSE(faults::stillOpen(huge));
  waitFor("Malformed request.\n", from);
  EXPECT_EQ(logSince(from), kUnreadRequest);

  bob.send("<Cy> after|");
  EXPECT_EQ(collectEvents("abc", 1), std::vector<std::string>{"2|Cy|after"});
  EXPECT_EQ(bob.received(), "");
}

// ---- Faults survived ----------------------------------------------------------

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
     "[hh:mm] * Web request '/new/join/Nu' (4)..\n[hh:mm] * New hub 0x# for user CID 'new' (nick 'Nu').\n", true},
};

TEST_F(EventCoreE2E, ClientResetInTheRequestCostsNobodyAnything) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  bob.send("<Cy> kept|");
  const std::size_t start = service_->output().size();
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
    if (c.log.empty()) continue;
    if (c.log == kUnreadRequest) ++unread;
    if (c.newHub) ++hubs;
    // The end of its last line, past the masked time and hub identity.
    const std::string last = c.log.substr(c.log.find_last_of("#*") + 1);
    const std::size_t end = waitFor(last, from) + last.size();
    EXPECT_EQ(masked(service_->output().substr(from, end - from)), c.log);
  }
  // A request of its own fences in the whole run: the resets logged nothing
  // more than their lines above.
  EXPECT_EQ(get("/sync").bytes, "");
  waitFor("Web request '/sync' (2)..\n", start);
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

class ReplyResetE2E : public EventCoreE2E, public testing::WithParamInterface<ReplyReset> {};

TEST_P(ReplyResetE2E, EventsOfTheLostReplyComeAgainAndNothingTwice) {
  const ReplyReset& c = GetParam();
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  const ChatFlood backlog = chatFlood("b", c.backlogLines, 1000);
  sendBacklog(hub, bob, backlog);

  const std::size_t from = service_->output().size();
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
  waitFor("Web request '/abc' (2)..\n", from);
  client.closeWithReset();

  bob.send("<Cy> since|");
  std::vector<std::string> expected;
  if (whole) {
    bool closed = true;
    const std::size_t delivered = eventLines(taken, &closed).size();
    expected.assign(backlog.lines.begin() + static_cast<std::ptrdiff_t>(delivered), backlog.lines.end());
  } else if (c.heldByTheService) {
    expected = backlog.lines;
  }
  expected.push_back("2|Cy|since");
  const std::vector<std::string> lines = collectThrough("abc", "2|Cy|since");
  EXPECT_TRUE(lines == expected) << lines.size() << " lines, not the " << expected.size() << " expected";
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
                         [](const auto& info) { return std::string(info.param.name); });

// A client that half-closes right after its whole request (as "nc -N" and
// some proxies do) still gets its reply: the creating "0||", its post carried
// out, and a poll with its events, given once.
TEST_F(EventCoreE2E, ClientThatHalfClosesAfterItsRequestGetsItsReply) {
  FakeHub hub;
  startService(hub.port());
  auto halfClosedExchange = [&](const std::string& path) {
    loopback::Peer client = loopback::connectTo(webport_);
    EXPECT_TRUE(client.sendAll("GET " + path + " HTTP/1.1\r\n\r\n"));
    faults::halfClose(client);
    return client.readUntilEnd(kPatienceMs);
  };
  EXPECT_EQ(halfClosedExchange("/abc/join/Bob"), framed("0||"));
  ASSERT_TRUE(hub.waitForConnections(1));
  FakeHubPeer& bob = hub.peer(0);
  EXPECT_EQ(halfClosedExchange("/abc/say/hi"), framed("0||\n"));
  EXPECT_TRUE(bob.waitForReceived("<Bob> hi|"));

  bob.send("<Cy> to a half-closed poll|");
  std::vector<std::string> lines;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while (lines.empty() && Clock::now() < deadline) {
    bool closed = true;
    lines = eventLines(halfClosedExchange("/abc"), &closed);
    EXPECT_FALSE(closed);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"2|Cy|to a half-closed poll"});
  EXPECT_EQ(pollBody("/abc"), "0||\n");
}

}  // namespace
