// Registered nicks and hub encodings through the built service: the password
// route against a hub that asks for one (a wrong password first), a password
// that never reaches the log, and text converted both ways for a hub that
// speaks a single-byte encoding, with what a web user may not send refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/WebApiFixture.h"

using namespace tolvane;

namespace tolvane::webapi_e2e {
namespace {

class HubLoginE2E : public WebApiE2E {
 protected:
  // Polls until an event line equal to `line` has come; every line is kept in
  // `seen`, and a later call starts behind the line this one matched, since
  // one poll may bring the lines of several calls.
  bool pollUntilLine(const std::string& cid, const std::string& line) {
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    for (;;) {
      for (; checked < seen.size(); ++checked) {
        if (seen[checked] == line) {
          ++checked;
          return true;
        }
      }
      if (Clock::now() >= deadline) return false;
      const std::string body = pollBody("/" + cid);
      for (std::size_t at = 4, end; at < body.size(); at = end + 1) {
        end = body.find('\n', at);
        if (end == std::string::npos) break;
        seen.push_back(body.substr(at, end - at));
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  void forgetSeen() {
    seen.clear();
    checked = 0;
  }

  std::vector<std::string> seen;
  std::size_t checked = 0;
};

TEST_F(HubLoginE2E, ARegisteredNickLogsInWithItsPasswordAfterAWrongOne) {
  FakeHub hub;
  startService(hub.port());
  // Before the hub asks, the route sends nothing and says so.
  FakeHubPeer& first = createUser(hub, "abc", "Reg");
  first.send("$HubName Test|");
  ASSERT_TRUE(pollUntilLine("abc", "4||Now talking on 'Test'."));
  std::size_t from = service_->output().size();
  EXPECT_EQ(pollBody("/abc/pass/early").substr(0, 4), "0||\n");
  waitFor("No password was asked for; nothing sent.\n",
          waitFor("Web request '/" + tagOfNick("Reg") + "/pass/********' (4)..\n", from));

  first.send("$GetPass|");
  ASSERT_TRUE(pollUntilLine("abc", "8||"));
  from = service_->output().size();
  EXPECT_EQ(pollBody("/abc/PASS/wr%20ong%24").substr(0, 4), "0||\n");
  waitFor("Sent the password.\n", from);
  const std::string wrong = "$MyPass wr ong$|";
  ASSERT_TRUE(first.waitForReceived(wrong)) << first.received();
  EXPECT_EQ(first.received(), wrong) << "nothing but the password went out before the hub asked";
  // One request, one password: a second try waits for the hub to ask again.
  pollBody("/abc/pass/again");
  first.send("$BadPass|");
  first.end();
  ASSERT_TRUE(pollUntilLine("abc", "4||Wrong password."));
  EXPECT_NE(pollBody("/abc").find("-1||\n"), std::string::npos);

  FakeHubPeer& second = createUser(hub, "def", "Reg");
  second.send("$GetPass|");
  ASSERT_TRUE(pollUntilLine("def", "8||"));
  pollBody("/def/pass/s3cr%C3%ABt");
  ASSERT_TRUE(second.waitForReceived("$MyPass s3cr\xc3\xabt|"));
  second.send("$Hello Reg|$LogedIn Reg|");
  ASSERT_TRUE(pollUntilLine("def", "4||Logged in as an operator."));

  // No byte of any password, decoded or as typed, is in the log.
  const std::string log = service_->output();
  for (const char* secret : {"early", "wr ong", "wr%20ong", "again", "s3cr"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
  }
}

// A password meant for a web user that is gone must not create a new one
// named after it.
TEST_F(HubLoginE2E, APasswordForAnUnknownCidCreatesNothing) {
  FakeHub hub;
  startService(hub.port());
  const std::string gone = tagOf("gone");
  EXPECT_EQ(get("/gone/pass/hunter2").bytes, "");
  waitFor("Malformed request.\n", waitFor("Web request '/" + gone + "/pass/********' (4)..\n"));
  EXPECT_EQ(service_->output().find("hunter2"), std::string::npos);
  EXPECT_EQ(service_->output().find("New hub"), std::string::npos);
  EXPECT_EQ(hub.connectionCount(), 0u);
}

struct EncodingCase {
  const char* encoding;
  std::string fromHub;    // a chat text as the hub's users write it
  std::string asUtf8;     // what the web user reads
  std::string typed;      // what the web user posts, percent-escaped UTF-8
  std::string toHub;      // what the hub receives
  std::string undefined;  // a byte the encoding leaves undefined
};

TEST_F(HubLoginE2E, TextIsConvertedBothWaysForAHubWithAnEncodingOfItsOwn) {
  const EncodingCase cases[] = {
      // café and the euro sign; a letter the encoding lacks is sent
      // transliterated (ő as o in CP1252, é as e in CP1251).
      {"CP1252", "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac", "caf%C3%A9%20%E2%82%AC%20%C5%91",
       "caf\xe9 \x80 o", "\x81"},
      {"CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
       "%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%C3%A9", "\xcf\xf0\xe8\xe2\xe5\xf2 e", "\x98"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.encoding);
    FakeHub hub;
    startService(hub.port(), 60000, 1000, std::string("hubencoding=") + c.encoding + "\n");
    FakeHubPeer& bob = createUser(hub, "abc", "Bob");
    bob.send("<Ann> " + c.fromHub + "|<Ann> bad " + c.undefined + "|");
    forgetSeen();
    ASSERT_TRUE(pollUntilLine("abc", "2|Ann|" + c.asUtf8));
    // A byte the encoding does not define still arrives, as U+FFFD.
    ASSERT_TRUE(pollUntilLine("abc", "2|Ann|bad \xef\xbf\xbd")) << testing::PrintToString(seen);
    pollBody("/abc/say/" + c.typed);
    ASSERT_TRUE(bob.waitForReceived("<Bob> " + c.toHub + "|")) << bob.received();
    // Invalid UTF-8 from the web user is refused, and nothing goes to the hub.
    const std::string abc = tagOf("abc");
    const std::size_t from = service_->output().size();
    const std::size_t sent = bob.receivedSize();
    pollBody("/abc/say/x%FFy");
    waitFor("Malformed request.\n", waitFor("Web request '/" + abc + "/say/x%FFy' (4)..\n", from));
    pollBody("/abc/say/after");
    ASSERT_TRUE(bob.waitForReceived("<Bob> after|"));
    EXPECT_EQ(bob.received().substr(sent), "<Bob> after|");
    service_.reset();
  }
}

// In a multi-byte hub encoding a character may hold ASCII bytes: Shift_JIS
// writes the minus sign U+2212 as 0x81 0x7C, whose "|" would end the command
// that carries the nick, and the rest would reach the hub as commands of its
// own. Such a nick is refused as a login and as a private message's target;
// one whose bytes are safe (katakana "bobu", 0x83 0x7B 0x83 0x75) logs in.
TEST_F(HubLoginE2E, ANickWhoseHubBytesWouldEndACommandIsRefused) {
  FakeHub hub;
  startService(hub.port(), 60000, 1000, "hubencoding=SHIFT_JIS\n");
  std::size_t from = service_->output().size();
  EXPECT_EQ(get("/abc/join/%E2%88%92%3Cadmin%3E%20hi").bytes, "");
  waitFor("Malformed request.\n", from);
  EXPECT_EQ(service_->output().find("New hub"), std::string::npos);
  EXPECT_EQ(hub.connectionCount(), 0u);

  FakeHubPeer& bobu = createUser(hub, "def", "%E3%83%9C%E3%83%96");
  bobu.send("$Lock abc Pk=x|");
  ASSERT_TRUE(bobu.waitForReceived("$ValidateNick \x83\x7b\x83\x75|")) << bobu.received();
  bobu.send("$Hello \x83\x7b\x83\x75|");
  ASSERT_TRUE(pollUntilLine("def", "4||Joined the hub as '\xe3\x83\x9c\xe3\x83\x96'."));
  const std::size_t sent = bobu.receivedSize();
  const std::string def = tagOf("def");
  from = service_->output().size();
  pollBody("/def/pm/%E2%88%92x/hi");
  waitFor("Malformed request.\n",
          waitFor("Web request '/" + def + "/pm/%E2%88%92x/hi' (5)..\n", from));
  pollBody("/def/say/after");
  ASSERT_TRUE(bobu.waitForReceived("<\x83\x7b\x83\x75> after|"));
  EXPECT_EQ(bobu.received().substr(sent), "<\x83\x7b\x83\x75> after|");
}

// With `hubmyip = 1` the visitor's address, as the trusted proxy names it,
// is the first line the hub gets, before its greeting and before anything
// the web user said meanwhile; an IPv6 visitor's connection and one with the
// setting off start as they always did, with what the web user said.
TEST_F(HubLoginE2E, TheVisitorsAddressGoesFirstWhenTheHubTrustsTheGateway) {
  struct Case {
    const char* settings;
    const char* forwarded;
    const char* first;
  };
  const Case cases[] = {
      {"hubmyip=1\ntrustedproxies=127.0.0.1\n", "203.0.113.7",
       "$MyIP 203.0.113.7 0.0|<Mia> early|$Supports "},
      {"hubmyip=1\ntrustedproxies=127.0.0.1\n", "2001:db8::7", "<Mia> early|$Supports "},
      {"hubmyip=0\ntrustedproxies=127.0.0.1\n", "203.0.113.7", "<Mia> early|$Supports "},
      {"trustedproxies=127.0.0.1\n", "203.0.113.7", "<Mia> early|$Supports "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.forwarded);
    FakeHub hub;
    startService(hub.port(), 60000, 1000, c.settings);
    const Answer created =
        exchange(std::string("GET /m1/say/Mia HTTP/1.1\r\nHost: t\r\nX-Forwarded-For: ") +
                 c.forwarded + "\r\n\r\n");
    ASSERT_EQ(created.bytes, framed("0||"));
    get("/m1/say/early");
    ASSERT_TRUE(hub.waitForConnections(1));
    FakeHubPeer& peer = hub.peer(0);
    peer.send("$Lock EXTENDEDPROTOCOLabc Pk=fake|");
    ASSERT_TRUE(peer.waitForReceived("$ValidateNick Mia|"));
    EXPECT_EQ(peer.received().rfind(c.first, 0), 0U) << peer.received();
    service_->kill();
    service_.reset();
  }
}

}  // namespace
}  // namespace tolvane::webapi_e2e
