// The demo hub's I/O in process, on loopback: a line that one user sends
// reaches another user at once, whichever of the two the hub serves first,
// since the page's latency is measured through the demo hub.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "net/Socket.h"
#include "platform/SocketCalls.h"
#include "tests/support/Loopback.h"
#include "text/LockToKey.h"
#include "tools/demo-hub/DemoHub.h"
#include "tools/demo-hub/DemoHubServer.h"

using namespace tolvane;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Reads until `text` has come (or the patience runs out); everything read.
std::string readThrough(loopback::Peer& peer, const std::string& text, std::string& seen) {
  const auto deadline = Clock::now() + 10s;
  while (seen.find(text) == std::string::npos && Clock::now() < deadline)
    seen += peer.readSome(100);
  return seen;
}

// Logs in under the nick, up to the bot's welcome, with everything read.
loopback::Peer logIn(std::uint16_t port, const std::string& nick) {
  loopback::Peer peer = loopback::connectTo(port);
  std::string seen;
  readThrough(peer, " Pk=", seen);
  const std::size_t start = seen.find("$Lock ") + 6;
  const std::string lock = seen.substr(start, seen.find(" Pk=") - start);
  EXPECT_TRUE(peer.sendAll("$Supports NoGetINFO|$Key " + lockToKey(lock) + "|$ValidateNick " +
                           nick + "|$Version 1,0091|$GetNickList|$MyINFO $ALL " + nick +
                           " <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$0$|"));
  EXPECT_NE(readThrough(peer, "Welcome to the Tolvane demo hub, " + nick, seen).find("Welcome"),
            std::string::npos);
  return peer;
}

}  // namespace

TEST(DemoHubServer, ALineReachesAUserServedBeforeItsSenderAtOnce) {
  Socket listener = Socket::listen(0, 16, platform::loopbackAddress());
  ASSERT_TRUE(listener.isOpen());
  const std::uint16_t port = platform::localPort(listener.handle());
  DemoHub hub(1234);
  DemoHubServer server(hub, std::move(listener));
  std::atomic<bool> stopping{false};
  std::thread serving([&] {
    while (!stopping) server.turn();
  });

  {
    // The receiver is the older connection: the hub serves it first.
    loopback::Peer receiver = logIn(port, "ann");
    loopback::Peer sender = logIn(port, "bob");
    std::string seen;
    readThrough(receiver, "$MyINFO $ALL bob ", seen);
    // Each line is waited for before the next is sent. A line left for the
    // hub's next wake-up (a second when nothing else happens) would make
    // the five take five seconds; at once, they take a few milliseconds.
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i) {
      const std::string line = "<bob> line" + std::to_string(i) + "|";
      ASSERT_TRUE(sender.sendAll(line));
      ASSERT_NE(readThrough(receiver, line, seen).find(line), std::string::npos) << seen;
    }
    EXPECT_LT(Clock::now() - start, 2500ms);
  }

  stopping = true;
  loopback::connectTo(port);  // wakes the turn's wait
  serving.join();
}
