// The service against the real PtokaX hub, built from the shared source: with
// the companion script (deploy/ptokax/tolvane.lua) and `hubmyip = 1`, an
// operator's kick of one web user ends that visitor alone and the service
// keeps it out, while the gateway's address stays welcome; without the script
// and with the setting off, web users log in and chat as ever. Visitors of
// their own addresses come through a trusted proxy's X-Forwarded-For; the
// operator is a raw NMDC client of another loopback address. A hub that
// cannot be built fails the test and says why.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/PtokaxHub.h"
#include "tests/support/WebApiFixture.h"
#include "text/LockToKey.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

constexpr std::uint32_t kOperatorAddress = 0x7f000002;  // 127.0.0.2: not the gateway

// A logged-in NMDC client of the hub: the operator who kicks.
class RawClient {
 public:
  bool login(std::uint16_t port, const std::string& nick, const std::string& password) {
    peer_ = loopback::connectFrom(kOperatorAddress, port);
    if (!peer_.valid()) return false;
    // Added by the hub once its greeting text came: chat before it is dropped.
    return waitFor("Welcome to PtokaX|", [&](const std::string& line) {
      if (line.rfind("$Lock ", 0) == 0) {
        const std::string lock = line.substr(6, line.find(" Pk=") - 6);
        peer_.sendAll("$Supports NoGetINFO|$Key " + lockToKey(lock) + "|$ValidateNick " + nick +
                      "|");
      } else if (line == "$GetPass") {
        peer_.sendAll("$MyPass " + password + "|");
      } else if (line == "$Hello " + nick) {
        peer_.sendAll("$Version 1,0091|$GetNickList|$MyINFO $ALL " + nick +
                      " <raw V:1,M:A,H:0/0/1,S:1>$ $10  $$0$|");
      }
    });
  }
  bool send(const std::string& bytes) { return peer_.sendAll(bytes); }
  // Reads until what came holds `text`, each whole line handed to `onLine`.
  template <typename OnLine>
  bool waitFor(const std::string& text, OnLine onLine) {
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (received_.find(text) == std::string::npos && Clock::now() < deadline) {
      const std::string bytes = peer_.readSome(100);
      unread_ += bytes;
      received_ += bytes;
      for (std::size_t bar; (bar = unread_.find('|')) != std::string::npos;) {
        const std::string line = unread_.substr(0, bar);
        unread_.erase(0, bar + 1);
        onLine(line);
      }
    }
    return received_.find(text) != std::string::npos;
  }
  bool waitFor(const std::string& text) {
    return waitFor(text, [](const std::string&) {});
  }
  const std::string& received() const { return received_; }

 private:
  loopback::Peer peer_;
  std::string unread_;
  std::string received_;
};

class PtokaxE2E : public WebApiE2E {
 protected:
  // The hub's source comes from the shared folder beside the checkout; a
  // checkout without one (a clone made elsewhere) skips these tests, and
  // ctest's output says so. A hub that is there but cannot be built still
  // fails them.
  void SetUp() override {
    if (std::string(TOLVANE_PTOKAX_BUILD).empty())
      GTEST_SKIP() << "no shared/hubs/ptokax/build.sh beside the source: the real hub's tests "
                      "need it (or configure with -DTOLVANE_PTOKAX_BUILD=PATH)";
  }
  void startHub(bool withScript) {
    PtokaxOptions options;
    options.buildScript = TOLVANE_PTOKAX_BUILD;
    options.buildFolder = TOLVANE_PTOKAX_FOLDER;
    if (withScript) options.script = TOLVANE_PTOKAX_SCRIPT;
    hub_ = std::make_unique<PtokaxHub>(options);
    ASSERT_TRUE(hub_->running()) << hub_->why();
  }
  // A new web user of the visitor at `address`, through the trusted proxy.
  void join(const std::string& cid, const std::string& nick, const std::string& address) {
    const Answer answer =
        exchange("GET /" + cid + "/x/" + nick +
                 " HTTP/1.1\r\nHost: t\r\nX-Forwarded-For: " + address + "\r\n\r\n");
    ASSERT_EQ(answer.bytes, framed("0||")) << nick;
  }
  // Polls the web user until its bodies, together, hold `text`; all of them.
  std::string pollUntil(const std::string& cid, const std::string& text) {
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    std::string& seen = bodies_[cid];
    while (seen.find(text) == std::string::npos && Clock::now() < deadline) {
      seen += pollBody("/" + cid);
      if (seen.find(text) == std::string::npos) std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(seen.find(text), std::string::npos) << "no '" << text << "' for " << cid << " in:\n"
                                                  << seen << "\nhub:\n"
                                                  << hub_->output();
    return seen;
  }
  // The hub has added the web user: its greeting text, the last of a login
  // (chat sent before it would be dropped).
  void loggedIn(const std::string& cid) { pollUntil(cid, "2|PtokaX|Welcome to PtokaX"); }
  std::unique_ptr<PtokaxHub> hub_;
  std::map<std::string, std::string> bodies_;
};

// Two visitors through the gateway; the operator kicks one. The other stays
// and hears the operator, a third joins afterwards (the hub did not ban the
// gateway's address), and the kicked visitor is refused by the service by
// its address and by its nick, with the notice, and never reaches the hub;
// a visitor of another address still joins. A chat line that looks like the
// script's line ends nobody.
TEST_F(PtokaxE2E, WithTheScriptAKickEndsOneVisitorAndNotTheGateway) {
  startHub(true);
  startService(hub_->port(), 60000, 1000, "hubmyip=1\ntrustedproxies=127.0.0.1\n");
  join("c1", "alice", "203.0.113.1");
  join("c2", "bob", "203.0.113.2");
  loggedIn("c1");
  loggedIn("c2");
  RawClient op;
  ASSERT_TRUE(op.login(hub_->port(), PtokaxHub::kOperator, PtokaxHub::kOperatorPassword))
      << op.received() << hub_->output();

  // The operator sees the visitor's address, not only the gateway's.
  ASSERT_TRUE(op.send("<op> !getip alice|"));
  EXPECT_TRUE(op.waitFor("alice comes from 203.0.113.1 through the gateway 127.0.0.1."))
      << op.received();
  // A user's chat reaches others as a chat line: it names no end.
  ASSERT_TRUE(op.send("<op> $TolvaneEnd kick 600 forged|"));
  pollUntil("c1", "2|op|$TolvaneEnd kick 600 forged");

  ASSERT_TRUE(op.send("<op> is kicking alice because: spamming|$Kick alice|"));
  pollUntil("c1", "You were kicked from the hub: spamming. You may join again in 20 minutes.");
  pollUntil("c2", "6|alice|");
  EXPECT_TRUE(op.waitFor("alice (visitor 203.0.113.1, through the gateway 127.0.0.1) was kicked"))
      << op.received();
  waitFor("The hub ended user CID '" + tagOfNick("alice") +
          "' (nick 'alice', from 203.0.113.1) alone; refused for 1200 s.\n");
  ASSERT_TRUE(op.send("<op> still here|"));
  pollUntil("c2", "2|op|still here");

  // The gateway's address is not banned: a new visitor logs in.
  join("c3", "carol", "203.0.113.3");
  loggedIn("c3");
  // The kicked visitor, by address under another nick, and by nick in
  // another case from another address: refused with the notice, no login.
  join("c4", "alice2", "203.0.113.1");
  join("c5", "ALICE", "203.0.113.5");
  for (const char* cid : {"c4", "c5"}) {
    const std::string seen =
        pollUntil(cid, "You were kicked from the hub: spamming. You may join again in 20 minutes.");
    EXPECT_EQ(seen.find("Joined the hub"), std::string::npos) << seen;
  }
  // Another visitor of another address is as welcome as ever.
  join("c6", "dave", "203.0.113.6");
  loggedIn("c6");
  EXPECT_TRUE(op.waitFor("$Hello dave|")) << op.received();
  EXPECT_EQ(op.received().find("$Hello alice2|"), std::string::npos);
}

// A temporary ban by chat command ends the visitor for the time it names.
TEST_F(PtokaxE2E, WithTheScriptATempBanRefusesForItsTime) {
  startHub(true);
  startService(hub_->port(), 60000, 1000, "hubmyip=1\ntrustedproxies=127.0.0.1\n");
  join("t1", "erin", "198.51.100.7");
  loggedIn("t1");
  RawClient op;
  ASSERT_TRUE(op.login(hub_->port(), PtokaxHub::kOperator, PtokaxHub::kOperatorPassword))
      << op.received();
  ASSERT_TRUE(op.send("<op> !tempban erin 3h flooding the chat|"));
  pollUntil("t1",
            "You were banned from the hub for a time: flooding the chat. You may join again "
            "in 3 hours.");
  join("t2", "erin", "198.51.100.8");
  pollUntil("t2", "You were banned from the hub for a time: flooding the chat.");
}

// No script, no $MyIP: web users log in and chat as they always did.
TEST_F(PtokaxE2E, WithoutTheScriptAndWithoutMyIpAllGoesAsBefore) {
  startHub(false);
  startService(hub_->port());
  join("n1", "frank", "203.0.113.1");
  join("n2", "grace", "203.0.113.2");
  loggedIn("n1");
  loggedIn("n2");
  ASSERT_EQ(get("/n1/say/hello%20all").bytes.substr(0, 12), "HTTP/1.1 200");
  pollUntil("n2", "2|frank|hello all");
}

}  // namespace
