// The built service under slow, silent and flooding peers: nothing a client
// or a hub does makes another web user wait or lose an event, every bound
// ends only the connection that hit it, with its notice, a client that
// half-closes still gets its reply, a console that goes away ends nothing,
// and a console that stops reading holds nobody up.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/FaultPeers.h"
#include "tests/support/ServiceUnderLoadFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

// A pending list of ten megabytes: more than the system takes of a reply for
// a client that reads nothing, so the service holds the rest of it itself.
ChatFlood bigBacklog() { return chatFlood("b", 10000, 1000); }

// ---- Nobody waits for a slow peer ------------------------------------------

// Half of the silent clients sent part of a request, half nothing. Another
// poll is answered while they are all still held, so well before their
// webtimeout of ten seconds; when they end, those that sent bytes are logged
// as malformed, the others not at all.
TEST_F(ServiceUnderLoad, SilentClientsDelayNoOtherPoll) {
  FakeHub hub;
  startService(hub.port(), 60000, /*webtimeout=*/10000);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  const int descriptors = faults::openDescriptorsOf(service_->pid());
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
  // The service has let go of all twenty before the next request comes, so
  // that request's line follows all of theirs.
  EXPECT_TRUE(faults::waitForOpenDescriptors(service_->pid(), descriptors));
  EXPECT_EQ(get("//sync").bytes, "");
  waitFor("Web request '//sync' (3)..\n", from);
  std::string log = logSince(from);
  EXPECT_EQ(occurrences(log, kUnreadRequest), 10u) << log;
  EXPECT_EQ(occurrences(log, "Malformed request."), 11u) << log;  // the ten and /sync
  EXPECT_TRUE(bob.received().empty());
}

// The slow client's reply is several megabytes and it reads nothing at first:
// another web user's poll is answered while that reply is still unfinished;
// then the slow client takes its reply whole, and the rest follows in order.
TEST_F(ServiceUnderLoad, ClientThatDoesNotReadDelaysNoOtherPoll) {
  FakeHub hub;
  startService(hub.port(), 60000, 60000);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  FakeHubPeer& ann = joinUser(hub, "def", "Ann");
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
  EXPECT_TRUE(lines == backlog.lines)
      << lines.size() << " lines, not the " << backlog.lines.size() << " sent";
}

// The hub's address drops connection attempts (its accept queue is full): the
// creating request is answered at once, another web user's polls go on,
// and the connect ends at hubtimeout in the notice and the closed tail.
TEST_F(ServiceUnderLoad, HubConnectThatHangsDelaysNoPollAndEndsInTheTail) {
  faults::FullListener hubAddress;
  ASSERT_NE(hubAddress.port(), 0);
  startService(hubAddress.port(), /*hubtimeout=*/5000, kRoomyWebTimeoutMs);
  EXPECT_EQ(get("/a/join/Ann").bytes, framed("0||"));
  loopback::Peer annHub = hubAddress.accept();
  ASSERT_TRUE(annHub.valid());
  ASSERT_TRUE(hubAddress.fill());

  EXPECT_EQ(get("/b/join/Bob").bytes, framed("0||"));
  // Ann's hub greets, or the wait for its greeting would end it with Bob's connect.
  ASSERT_TRUE(annHub.sendAll("$Lock EXTENDEDPROTOCOLabc Pk=x|<Hub> hello Ann|"));
  EXPECT_EQ(collectEvents("a", 2),
            (std::vector<std::string>{"4||Found a hub.", "2|Hub|hello Ann"}));
  EXPECT_EQ(pollBody("/b"), "0||\n")
      << "the connect ended before the polls around it were answered";

  std::string body;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while ((body = pollBody("/b")) == "0||\n" && Clock::now() < deadline) {
    EXPECT_EQ(pollBody("/a"), "0||\n");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(body, "0||\n4||Couldn't connect to the hub: no answer within 5 seconds.\n-1||\n");
  EXPECT_EQ(pollBody("/a"), "0||\n");
  EXPECT_EQ(service_->output().find("Dropping hub"), std::string::npos);
}

// A web user that speaks while its hub connect is still under way (the
// hub's accept queue is full for a while) loses nothing: once the connect
// goes through, the hub gets what was said meanwhile, in order.
TEST_F(ServiceUnderLoad, WhatIsSaidWhileTheHubConnectIsUnderWayReachesTheHub) {
  faults::FullListener hubAddress;
  ASSERT_NE(hubAddress.port(), 0);
  ASSERT_TRUE(hubAddress.fill());
  startService(hubAddress.port(), 60000, kRoomyWebTimeoutMs);
  EXPECT_EQ(get("/a/join/Ann").bytes, framed("0||"));
  EXPECT_EQ(get("/a/say/first").bytes, framed("0||\n"));
  EXPECT_EQ(get("/a/pm/Bob/second").bytes, framed("0||\n"));
  waitFor("Dispatched private message.\n");
  // Room in the queue: the connect goes through with its next try.
  loopback::Peer filler = hubAddress.accept();
  ASSERT_TRUE(filler.valid());
  loopback::Peer annHub = hubAddress.accept(kPatienceMs);
  ASSERT_TRUE(annHub.valid()) << "the hub connect never went through";
  const std::string expected = "<Ann> first|$To: Bob From: Ann $<Ann> second|";
  std::string received;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while (received.size() < expected.size() && Clock::now() < deadline) {
    received += annHub.readSome(loopback::kPatience);
  }
  EXPECT_EQ(received, expected);
  EXPECT_EQ(pollBody("/a"), "0||\n");
}

// ---- Floods and bounds ------------------------------------------------------

// Twenty thousand chat lines sent at once reach the web user whole and in
// the hub's order, over as many polls as it takes.
TEST_F(ServiceUnderLoad, FloodOfChatArrivesWholeAndInOrder) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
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
  EXPECT_TRUE(lines == flood.lines)
      << lines.size() << " lines, not the " << flood.lines.size() << " sent";
  EXPECT_EQ(pollBody("/abc"), "0||\n");
}

// A web user that does not poll while its hub floods: the hub connection is
// closed once the pending list is full, and the web user gets everything up
// to there, in order, then the notice and the tail. Another web user of the
// same hub goes on.
TEST_F(ServiceUnderLoad, HubFloodPastThePendingBoundClosesThatHubWithItsNotice) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  FakeHubPeer& ann = joinUser(hub, "def", "Ann");
  const ChatFlood flood = chatFlood("", 100500);
  const std::size_t from = service_->output().size();
  bob.send(flood.wire);
  EXPECT_TRUE(bob.waitForClientClose());

  std::vector<std::string> lines = collectUntilClosed("abc");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "4||Too many hub events were waiting for this web user; disconnected from the hub.");
  lines.pop_back();
  // Bounded at its 100000 events, give or take the one that overflowed it.
  EXPECT_GE(lines.size(), 100000u);
  EXPECT_LT(lines.size(), flood.lines.size());
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), flood.lines.begin()))
      << "not the flood's first lines in order";

  ann.send("<Cy> still here|");
  EXPECT_EQ(collectEvents("def", 1), std::vector<std::string>{"2|Cy|still here"});
  EXPECT_FALSE(ann.clientClosed());
  const std::string log = logSince(from);
  EXPECT_EQ(log.find("Dropping hub"), std::string::npos) << log;
  EXPECT_EQ(log.find("Malformed"), std::string::npos) << log;
}

// Join events name their users by the hub roster's one copy of the nick,
// yet each still counts whole against its own web user's pending bound: a
// hub that announces users to a web user that does not poll ends that web
// user's connection alone. The other web user on the hub is told of a join
// when its own connection sees the user, whatever the first one saw.
TEST_F(ServiceUnderLoad, RosterFloodPastThePendingBoundEndsThatWebUserAlone) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  FakeHubPeer& ann = joinUser(hub, "def", "Ann");
  std::string flood;
  for (int i = 0; i < 100500; ++i) flood += FakeHub::myInfoLine("u" + std::to_string(i % 10));
  bob.send(flood);
  EXPECT_TRUE(bob.waitForClientClose());
  std::vector<std::string> lines = collectUntilClosed("abc");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "4||Too many hub events were waiting for this web user; disconnected from the hub.");
  EXPECT_GE(lines.size(), 100000u);
  EXPECT_EQ(lines[0], "5|u0|");
  EXPECT_EQ(lines[10], "7|u0|");

  ann.send(FakeHub::myInfoLine("u0") + FakeHub::myInfoLine("u0") + "$Quit u1|");
  EXPECT_EQ(collectEvents("def", 3), (std::vector<std::string>{"5|u0|", "7|u0|", "6|u1|"}));
  EXPECT_FALSE(ann.clientClosed());
}

// A hub that announces more user information than the service keeps for
// one hub address (64 MiB; here 2000 users of 512 KiB each, which the pending
// bound, counting nicks, would let through) ends every web user's connection
// to that hub with the notice, not only the one it was sent to, and never
// leaves the list cut short unseen. (What it costs at the peak is the
// benchmark's to measure.)
TEST_F(ServiceUnderLoad, HubAnnouncingMoreThanTheRosterKeepsEndsEveryWebUserThere) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  joinUser(hub, "def", "Ann");
  const std::string notice =
      "4||The hub announced more user information than this service keeps (67108864 bytes); "
      "disconnected.";
  const std::string description(512 << 10, 'd');
  std::string flood;
  for (int i = 0; i < 2000 && flood.size() < (100u << 20); ++i) {
    flood += "$MyINFO $ALL big" + std::to_string(i) + " " + description + "$ $c\x01$$1$|";
  }
  const std::size_t from = service_->output().size();
  bob.send(flood);
  EXPECT_TRUE(bob.waitForClientClose());
  std::vector<std::string> lines = collectUntilClosed("abc");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), notice);
  EXPECT_LT(lines.size(), 130u);  // 128 users of 512 KiB fill the 64 MiB
  EXPECT_EQ(collectUntilClosed("def"), std::vector<std::string>{notice});
  const std::string log = logSince(from);
  EXPECT_EQ(log.find("Dropping hub"), std::string::npos) << log;
}

// A hub that never ends its line is closed when the line passes its bound,
// without the service holding more than the bound of it; what it sent whole
// before still arrives, and the log has nothing to say about it.
TEST_F(ServiceUnderLoad, HubLineWithoutEndIsClosedAtItsBound) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  FakeHubPeer& ann = joinUser(hub, "def", "Ann");
  const std::size_t from = service_->output().size();
  bob.send("<Cy> before|<Cy> " + std::string(10 << 20, 'x'));
  EXPECT_TRUE(bob.waitForClientClose());
  EXPECT_EQ(collectUntilClosed("abc"),
            (std::vector<std::string>{
                "2|Cy|before",
                "4||The hub sent a line longer than 1048576 bytes; disconnected.",
            }));
  ann.send("<Cy> still here|");
  EXPECT_EQ(collectEvents("def", 1), std::vector<std::string>{"2|Cy|still here"});
  // Its peak, not only what it holds now: ten megabytes passed through.
  const long peak = faults::statusKilobytesOf(service_->pid(), "VmHWM");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 200 * 1024) << "kB at the peak";
  const std::string log = logSince(from);
  EXPECT_EQ(log.find("Dropping hub"), std::string::npos) << log;
  EXPECT_EQ(log.find("Malformed"), std::string::npos) << log;
}

// A client that half-closes right after its whole request (as "nc -N" and
// some proxies do) still gets its reply: the creating "0||", its post carried
// out, and polls with their events, each given once. Heads of whole multiples
// of 16 KB end where a read of a power-of-two buffer ends, so the end of the
// stream shows in the same receive as the end of the head.
TEST_F(ServiceUnderLoad, ClientThatHalfClosesAfterItsRequestGetsItsReply) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  auto halfClosedExchange = [&](const std::string& path, std::size_t headSize = 0) {
    std::string head = "GET " + path + " HTTP/1.1\r\n";
    const std::string padding = "X-Padding: \r\n\r\n";
    if (headSize > head.size() + padding.size()) {
      head += "X-Padding: " + std::string(headSize - head.size() - padding.size(), 'p') + "\r\n";
    }
    head += "\r\n";
    EXPECT_TRUE(headSize == 0 || head.size() == headSize) << head.size();
    loopback::Peer client = connectWhenListening();
    EXPECT_TRUE(client.sendAll(head));
    faults::halfClose(client);
    return client.readUntilEnd(kPatienceMs);
  };
  EXPECT_EQ(halfClosedExchange("/abc/join/Bob"), framed("0||"));
  ASSERT_TRUE(hub.waitForConnections(1));
  FakeHubPeer& bob = hub.peer(0);
  EXPECT_EQ(halfClosedExchange("/abc/say/hi", 16384), framed("0||\n"));
  EXPECT_TRUE(bob.waitForReceived("<Bob> hi|"));

  for (const std::size_t headSize : {std::size_t{0}, std::size_t{16384}, std::size_t{32768}}) {
    SCOPED_TRACE(headSize);
    const std::string text = "to a half-closed poll of " + std::to_string(headSize);
    bob.send("<Cy> " + text + "|");
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (lines.empty() && Clock::now() < deadline) {
      bool closed = true;
      lines = eventLines(halfClosedExchange("/abc", headSize), &closed);
      EXPECT_FALSE(closed);
    }
    EXPECT_EQ(lines, std::vector<std::string>{"2|Cy|" + text});
  }
  EXPECT_EQ(pollBody("/abc"), "0||\n");
}

// ---- The console ------------------------------------------------------------

// The console is a pipe whose reader goes away: before the service wrote a
// byte ("tolvane | head -c 0"), or once it listens. Every later log write
// fails, and the service goes on serving as if nothing had happened, with
// nothing on standard error either.
class ConsoleReaderGoneE2E : public ServiceUnderLoad, public testing::WithParamInterface<bool> {};

TEST_P(ConsoleReaderGoneE2E, ServiceKeepsServing) {
  const bool beforeAByte = GetParam();
  FakeHub hub;
  writeSettings(hub.port());
  const std::string errors = dir_.pathOf("errors.txt");
  faults::ConsolePipeService service(TOLVANE_EXE, dir_.path(), errors, beforeAByte);
  ASSERT_TRUE(service.started());
  if (!beforeAByte) {
    ASSERT_TRUE(service.readUntil("Listening for connections...\n")) << service.console();
    service.closeReader();
  }
  // Its log is out of reach: the join is known from the hub.
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  bob.send("<Cy> to a service without a console|");
  EXPECT_EQ(collectEvents("abc", 1),
            std::vector<std::string>{"2|Cy|to a service without a console"});
  // Requests that each log lines, more than any pipe would hold.
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(get("/abc/say/line" + std::to_string(i)).bytes, framed("0||\n"));
  }
  EXPECT_TRUE(bob.waitForReceived("<Bob> line99|"));
  EXPECT_EQ(get("/nobody").bytes, "");
  EXPECT_TRUE(service.running());
  std::ifstream errorFile(errors);
  EXPECT_EQ(
      std::string(std::istreambuf_iterator<char>(errorFile), std::istreambuf_iterator<char>()), "");
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleReaderGoneE2E, testing::Values(true, false),
                         [](const auto& testInfo) {
                           return std::string(testInfo.param ? "BeforeAByte" : "OnceItListens");
                         });

// The console is a pipe whose reader stops reading once the service listens
// (a stalled journald, "tolvane | less"). Requests then log far more than the
// pipe and the log's bound hold; a web user's polls are answered throughout.
// Once the reader reads again it finds the lines up to the stall, then how
// many were dropped, then the lines of what came after.
TEST_F(ServiceUnderLoad, ConsoleThatStopsReadingHoldsNobodyUp) {
  FakeHub hub;
  writeSettings(hub.port());
  const std::string errors = dir_.pathOf("errors.txt");
  faults::ConsolePipeService service(TOLVANE_EXE, dir_.path(), errors, false);
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(service.readUntil("Listening for connections...\n")) << service.console();
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  // Each request logs the first kilobyte of its 16 KiB path: 1.6 MiB in all.
  const std::string longPath = "/c/" + std::string(16384, 'x');
  for (int i = 0; i < 1536; ++i) {
    EXPECT_EQ(get(longPath).bytes, "");
    if (i % 192 == 191) {
      bob.send("<Cy> behind a stalled console " + std::to_string(i) + "|");
      EXPECT_EQ(collectEvents("abc", 1),
                std::vector<std::string>{"2|Cy|behind a stalled console " + std::to_string(i)});
    }
  }
  EXPECT_TRUE(service.running());

  const std::string dropped =
      " console lines were dropped while the console was not taking them.\n";
  ASSERT_TRUE(service.readUntil(dropped)) << service.console().size() << " bytes read";
  EXPECT_EQ(get("//after").bytes, "");
  ASSERT_TRUE(service.readUntil("Web request '//after' (3)..\n"));
  const std::string console = service.console();
  const std::size_t droppedAt = console.find(dropped);
  const std::size_t lineStart = console.rfind('\n', droppedAt) + 1;
  EXPECT_TRUE(isTimePrefixAt(console, lineStart)) << console.substr(lineStart, 40);
  EXPECT_GT(std::stoul(console.substr(lineStart + 10)), 0u);
  EXPECT_LT(droppedAt, console.find("Web request '//after' (3)..\n"));
  std::ifstream errorFile(errors);
  EXPECT_EQ(
      std::string(std::istreambuf_iterator<char>(errorFile), std::istreambuf_iterator<char>()), "");
}

}  // namespace
