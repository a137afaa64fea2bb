// Faults the built service survives: a request head of a megabyte, ten
// thousand connections that never finish their request, a hub that
// restarts, descriptors running out while web users join, and being killed
// and started again. Each test checks what went on working and what the log
// says.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>

#include "tests/support/FaultPeers.h"
#include "tests/support/ServiceUnderLoadFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

class FaultsE2E : public ServiceUnderLoad {};

// The two lines that a join logs, masked (the CID's tag too).
std::string joinLog(const std::string& nick) {
  return "[hh:mm] * Web request '/#/join/" + nick +
         "' (4)..\n[hh:mm] * New hub 0x# for user CID '#' (nick '" + nick + "').\n";
}

// ---- Inputs too large or never ending -----------------------------------------

// A request head of a megabyte is refused at its cap, not held: that
// connection ends without a reply and is logged as a request that never
// arrived; the web user beside it goes on.
TEST_F(FaultsE2E, RequestHeadOfAMegabyteEndsThatConnectionOnly) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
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
  const long peak = faults::statusKilobytesOf(service_->pid(), "VmHWM");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 200 * 1024) << "kB at the peak";
}

// As many connections as this process may open, up to ten thousand.
std::size_t halfOpenCount() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  constexpr rlim_t kWanted = 10000;
  constexpr rlim_t kKeptBack = 256;  // the test's own pipes, hub and polls
  const rlim_t room = limit.rlim_max == RLIM_INFINITY ? kWanted + kKeptBack : limit.rlim_max;
  const rlim_t count = room > kKeptBack ? std::min(kWanted, room - kKeptBack) : 0;
  FakeHub::raiseOpenFileLimit(static_cast<std::size_t>(count + kKeptBack));
  return static_cast<std::size_t>(count);
}

// Ten thousand connections (fewer only where this process's hard open-file
// limit does not allow them) that sent part of a request and then nothing:
// the service holds them all at once at little cost, another web user is
// served meanwhile; once their clients go, each ends with its own logged
// end, and every descriptor comes back. That each ends at its webtimeout,
// with nobody going, is the in-process loop's test (on its clock). They all
// come from this machine's one address, so its default limit is switched off.
TEST_F(FaultsE2E, TenThousandHalfOpenConnectionsCostLittleAndEachEndsAlone) {
  const std::size_t count = halfOpenCount();
  ASSERT_GE(count, 1000u) << "this process may not open enough descriptors";
  RecordProperty("connections", static_cast<int>(count));
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs, "webconnectionsperaddress=0\n");
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  const pid_t pid = service_->pid();
  const int base = faults::openDescriptorsOf(pid);
  const std::size_t from = service_->output().size();
  std::vector<loopback::Peer> halfOpen;
  halfOpen.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    halfOpen.push_back(loopback::connectTo(webport_));
    ASSERT_TRUE(halfOpen.back().valid()) << "connection " << i;
    ASSERT_TRUE(halfOpen.back().sendAll("GET /abc/say/never"));
  }
  EXPECT_TRUE(faults::waitForOpenDescriptors(pid, base + static_cast<int>(count)))
      << faults::openDescriptorsOf(pid) - base << " of " << count << " held at once";
  bob.send("<Cy> meanwhile|");
  EXPECT_EQ(collectEvents("abc", 1), std::vector<std::string>{"2|Cy|meanwhile"});
  const long resident = faults::statusKilobytesOf(pid, "VmRSS");
  EXPECT_GT(resident, 0);
  EXPECT_LT(resident, 200 * 1024) << "kB while holding " << count << " connections";

  halfOpen.clear();
  EXPECT_TRUE(faults::waitForOpenDescriptors(pid, base))
      << faults::openDescriptorsOf(pid) - base << " left";
  // The poll's line comes after every line of the ends before it.
  const std::size_t beforePoll = service_->output().size();
  EXPECT_EQ(pollBody("/abc"), "0||\n");
  waitFor("Web request '/" + tagOfNick("Bob") + "' (2)..\n", beforePoll);
  const std::string log = logSince(from);
  EXPECT_EQ(occurrences(log, kUnreadRequest), count);
  EXPECT_EQ(occurrences(log, "Malformed request."), count);
  EXPECT_EQ(log.find("Dropping hub"), std::string::npos);
  EXPECT_EQ(bob.received(), "");
}

// ---- A hub that restarts ------------------------------------------------------

// The hub restarts: it says its last words to every client and ends the
// connection, to one of them with a reset as a crashing hub would. Every web
// user gets those words and then the closed tail, and keeps the tail; new web
// users log in to the hub started again on the same address.
TEST_F(FaultsE2E, HubThatRestartsGivesEveryWebUserItsLastWordsThenTheTail) {
  FakeHubOptions options;
  options.autoLogin = true;
  auto hub = std::make_unique<FakeHub>(options);
  ASSERT_TRUE(hub->listening());
  const std::uint16_t port = hub->port();
  startService(port, 60000, kRoomyWebTimeoutMs);
  const std::vector<std::string> cids = {"a", "b", "c"};
  for (std::size_t i = 0; i < cids.size(); ++i) joinUser(*hub, cids[i], "Nick" + std::to_string(i));
  ASSERT_TRUE(hub->waitForLoggedIn(cids.size()));
  for (std::size_t i = 0; i < cids.size(); ++i) hub->peer(i).send("<Hub> Restarting, back soon.|");
  hub->peer(0).end();
  hub->peer(1).end();
  ASSERT_TRUE(hub->peer(2).waitUntilSent());
  ASSERT_TRUE(faults::waitUntilDrained(port));
  hub->peer(2).reset();
  for (std::size_t i = 0; i < cids.size(); ++i) {
    EXPECT_EQ(collectUntilClosed(cids[i]),
              (std::vector<std::string>{
                  "4||Found a hub.",
                  "4||Joined the hub as 'Nick" + std::to_string(i) + "'.",
                  "2|Hub|Restarting, back soon.",
              }));
  }

  hub.reset();
  hub = std::make_unique<FakeHub>(options, port);
  ASSERT_TRUE(hub->listening());
  const std::size_t from = service_->output().size();
  joinUser(*hub, "d", "Dee");
  joinUser(*hub, "e", "Eve");
  EXPECT_TRUE(hub->waitForLoggedIn(2));
  EXPECT_EQ(collectEvents("d", 2),
            (std::vector<std::string>{"4||Found a hub.", "4||Joined the hub as 'Dee'."}));
  for (const std::string& cid : cids) EXPECT_EQ(pollBody("/" + cid), "0||\n-1||\n") << cid;
  EXPECT_EQ(hub->connectionCount(), 2u) << "a closed web user connected again";
  waitFor("' (nick 'Eve').\n", from);
  const std::string log = logSince(from);
  EXPECT_NE(log.find(joinLog("Dee")), std::string::npos) << log;
  EXPECT_NE(log.find(joinLog("Eve")), std::string::npos) << log;
  EXPECT_EQ(occurrences(log, "New hub"), 2u) << log;
  EXPECT_EQ(log.find("Dropping hub"), std::string::npos) << log;
  EXPECT_EQ(log.find("Malformed"), std::string::npos) << log;
}

// ---- Descriptors running out --------------------------------------------------

// The body of a poll sent on a connection the service already holds, which
// costs it no new descriptor.
std::string pollOn(loopback::Peer& held, const std::string& cid) {
  EXPECT_TRUE(held.sendAll("GET /" + cid + " HTTP/1.1\r\n\r\n"));
  const std::string reply = held.readUntilEnd(kPatienceMs);
  const std::size_t headEnd = reply.find("\r\n\r\n");
  EXPECT_NE(headEnd, std::string::npos) << reply;
  return headEnd == std::string::npos ? reply : reply.substr(headEnd + 4);
}

// Descriptors run out while web users join. With one number left under the
// limit, three joins arrive at once: each is answered "0||" (it needs the
// descriptor only while it is read), the first one's hub connection takes
// that last descriptor, and the two after it are refused with the notice and
// the tail. A connection that comes now is closed at once, unanswered. The
// connections the service already holds go on, and so do its web users; a
// hub connection that ends makes room for the next join, and with the limit
// back up everything goes on as before.
TEST_F(FaultsE2E, DescriptorsRunningOutRefuseOnlyTheJoinsThatFindNone) {
  FakeHub hub;
  // The service raises its soft limit to the hard one: both are lowered.
  startWithOpenFileLimit(hub.port(), 128, 60000, /*webtimeout=*/60000);
  const pid_t pid = service_->pid();
  EXPECT_EQ(faults::openFileLimitsOf(pid), "128 128");
  EXPECT_NE(service_->output().find("--> Room for 64 web users (open-file limit 128).\n"),
            std::string::npos)
      << service_->output();
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");

  // A keeper takes the lowest free number, the held connections the ones
  // above it; the limit goes just above the keeper, so once the keeper has
  // gone its number is the only one left under the limit, while the held
  // connections stay open and usable above it.
  const int keeperNumber = faults::lowestUnusedDescriptorOf(pid);
  const int before = faults::openDescriptorsOf(pid);
  constexpr int kHeld = 24;
  loopback::Peer keeper = loopback::connectTo(webport_);
  std::vector<loopback::Peer> held;
  for (int i = 0; i < kHeld; ++i) held.push_back(loopback::connectTo(webport_));
  ASSERT_TRUE(faults::waitForOpenDescriptors(pid, before + 1 + kHeld));
  faults::DescriptorSqueeze squeeze(pid, static_cast<rlim_t>(keeperNumber + 1));
  ASSERT_TRUE(squeeze.applied());
  keeper.close();
  ASSERT_TRUE(faults::waitForOpenDescriptors(pid, before + kHeld));
  ASSERT_EQ(faults::lowestUnusedDescriptorOf(pid), keeperNumber);

  // Stopped, the service finds all three joins waiting when it goes on, and
  // answers them one after the other before any hub address is looked up.
  const std::size_t from = service_->output().size();
  std::vector<loopback::Peer> joins;
  {
    faults::PausedProcess paused(pid);
    ASSERT_TRUE(paused.stopped());
    for (int i = 1; i <= 3; ++i) {
      joins.push_back(loopback::connectTo(webport_));
      ASSERT_TRUE(joins.back().sendAll("GET /j" + std::to_string(i) + "/join/Nick" +
                                       std::to_string(i) + " HTTP/1.1\r\n\r\n"));
    }
  }
  for (loopback::Peer& join : joins) EXPECT_EQ(join.readUntilEnd(kPatienceMs), framed("0||"));
  ASSERT_TRUE(hub.waitForConnections(2));
  FakeHubPeer& first = hub.peer(1);

  // Sends a line to the service and waits until it has read it, so that
  // the polls below need not race the hub's bytes: each costs a held connection.
  auto sendRead = [&](FakeHubPeer& peer, const std::string& line) {
    peer.send(line);
    EXPECT_TRUE(peer.waitUntilSent());
    EXPECT_TRUE(faults::waitUntilDrained(hub.port()));
  };
  // Polls on held connections until one brings more than "0||".
  auto pollUntilNews = [&](const std::string& cid) {
    std::string body = "0||\n";
    while (body == "0||\n" && !held.empty()) {
      body = pollOn(held.back(), cid);
      held.pop_back();
    }
    return body;
  };
  const std::string refused =
      "0||\n4||Couldn't connect to the hub: the service has no free connections left.\n-1||\n";
  EXPECT_EQ(pollUntilNews("j2"), refused);
  EXPECT_EQ(pollUntilNews("j3"), refused);
  sendRead(first, "<Cy> to Nick1|");
  EXPECT_EQ(pollUntilNews("j1"), "0||\n2|Cy|to Nick1\n");
  sendRead(bob, "<Cy> to Bob|");
  EXPECT_EQ(pollUntilNews("abc"), "0||\n2|Cy|to Bob\n");
  EXPECT_EQ(hub.connectionCount(), 2u);

  // Nothing is left for a new connection: it is closed at once, long
  // before its webtimeout, and costs nobody anything.
  loopback::Peer late = loopback::connectTo(webport_);
  ASSERT_TRUE(late.valid());
  late.sendAll("GET /abc/say/late HTTP/1.1\r\n\r\n");
  EXPECT_EQ(late.readUntilEnd(kPatienceMs), "");
  EXPECT_FALSE(faults::stillOpen(late));

  // The first joiner's hub connection ends, which frees the one number:
  // the next web user joins and is connected.
  first.end();
  EXPECT_EQ(pollUntilNews("j1"), "0||\n-1||\n");
  FakeHubPeer& dee = joinUser(hub, "d", "Dee");
  sendRead(dee, "<Cy> to Dee|");
  EXPECT_EQ(pollUntilNews("d"), "0||\n2|Cy|to Dee\n");

  // With the limit as it was, new connections are served as before.
  ASSERT_TRUE(squeeze.restore());
  bob.send("<Cy> again|");
  EXPECT_EQ(collectEvents("abc", 1), std::vector<std::string>{"2|Cy|again"});
  EXPECT_EQ(pollBody("/j2"), "0||\n-1||\n");
  EXPECT_EQ(bob.received().find("late"), std::string::npos);

  waitFor("' (nick 'Nick3').\n", from);
  const std::string log = logSince(from);
  const std::string joined = joinLog("Nick1") + joinLog("Nick2") + joinLog("Nick3");
  EXPECT_EQ(log.substr(0, joined.size()), joined) << log;
  EXPECT_EQ(log.find("Malformed"), std::string::npos) << log;
  EXPECT_EQ(log.find("Dropping hub"), std::string::npos) << log;
}

// ---- Killed and started again -------------------------------------------------

// The service is killed (kill -9) while its web users poll, one poll half
// sent: every connection it had ends, the hub sees its clients go, and a
// service started at once listens on the same port although old connections
// still hold it. The pages, unknown to the new service, join again.
TEST_F(FaultsE2E, ServiceKilledWhileWebUsersPollIsBackOnItsPortAtOnce) {
  FakeHub hub;
  startService(hub.port(), 60000, kRoomyWebTimeoutMs);
  FakeHubPeer& bob = joinUser(hub, "abc", "Bob");
  FakeHubPeer& ann = joinUser(hub, "def", "Ann");
  bob.send("<Cy> before|");
  EXPECT_EQ(collectEvents("abc", 1), std::vector<std::string>{"2|Cy|before"});
  loopback::Peer halfSent = loopback::connectTo(webport_);
  ASSERT_TRUE(halfSent.valid());
  ASSERT_TRUE(halfSent.sendAll("GET /def HT"));

  service_->kill();
  EXPECT_EQ(halfSent.readUntilEnd(kPatienceMs), "");
  EXPECT_FALSE(faults::stillOpen(halfSent));
  EXPECT_TRUE(bob.waitForClientClose());
  EXPECT_TRUE(ann.waitForClientClose());
  EXPECT_TRUE(loopback::plainBindInUse(webport_))
      << "no old connection holds the port: the restart shows nothing";

  startAgain();
  EXPECT_EQ(get("/abc").bytes, "");
  FakeHubPeer& bobAgain = joinUser(hub, "abc", "Bob");
  FakeHubPeer& annAgain = joinUser(hub, "def", "Ann");
  bobAgain.send("<Cy> after|");
  annAgain.send("<Cy> after, Ann|");
  EXPECT_EQ(collectEvents("abc", 1), std::vector<std::string>{"2|Cy|after"});
  EXPECT_EQ(collectEvents("def", 1), std::vector<std::string>{"2|Cy|after, Ann"});
  waitFor("' (nick 'Ann').\n");
  const std::string log = masked(service_->output());
  EXPECT_NE(log.find("[hh:mm] * Listening for connections...\n[hh:mm] * Web request '/#' (2)..\n"
                     "[hh:mm] * Malformed request.\n" +
                     joinLog("Bob")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Couldn't listen"), std::string::npos) << log;
}

}  // namespace
