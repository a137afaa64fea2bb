// The web API end to end: the built service in a temporary directory, a
// scripted fake hub, and raw HTTP clients on loopback. Covers the poll body
// and its escapes, closed and unreachable hubs, the time-out drop and its
// re-creation, letter case of CIDs, bad input, and the console lines that
// carry outside text. The route table has a file of its own.
#include <gtest/gtest.h>

#include "tests/support/WebApiFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

TEST_F(WebApiE2E, PollBodyCarriesEventsOldestFirstWithTheirEscapes) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  EXPECT_EQ(pollBody("/abc"), "0||\n");  // nothing pending, hub open: 4 bytes

  bob.send(
      "<Ann> plain|<Ann> back\\slash|<Ann> two\nlines\r|<Ann> \\n is no line feed|"
      "$To: Bob From: Cy $<Cy> a\\b\nc|hello hub|<Ann> a&#124;b|<A\\n> first text as it is|");
  EXPECT_EQ(collectEvents("abc", 8),
            (std::vector<std::string>{"2|Ann|plain", "2|Ann|back\\\\slash", "2|Ann|two\\nlines\\r",
                                      "2|Ann|\\\\n is no line feed", "3|Cy|a\\\\b\\nc",
                                      "4||hello hub", "2|Ann|a|b", "2|A\\n|first text as it is"}));
}

TEST_F(WebApiE2E, ManyEventsArriveInOrderOverSeveralPolls) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  std::string chat;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    chat += "<Ann> m" + std::to_string(i) + "|";
    expected.push_back("2|Ann|m" + std::to_string(i));
  }
  bob.send(chat);
  EXPECT_EQ(collectEvents("abc", expected.size()), expected);
}

TEST_F(WebApiE2E, HubThatClosedGivesTheTailAndPostsGoNowhere) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  bob.send("<Ann> last words|");
  bob.end();
  ASSERT_TRUE(bob.waitUntilSent());
  // The event that came before the end still arrives (the tail may be
  // there before it: the end is seen as soon as the hub client receives),
  // and then every poll is the head and the tail alone: 9 bytes.
  EXPECT_EQ(collectEvents("abc", 1).front(), "2|Ann|last words");
  std::string body;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while ((body = pollBody("/abc")) != "0||\n-1||\n" && Clock::now() < deadline) {
    EXPECT_EQ(body.substr(0, 4), "0||\n");
  }
  EXPECT_EQ(body, "0||\n-1||\n");

  const std::size_t from = service_->output().size();
  EXPECT_EQ(pollBody("/abc/say/anyone%3F"), "0||\n-1||\n");
  waitFor("The hub connection is closed; nothing sent.\n", from);
  EXPECT_EQ(bob.received(), "");
}

TEST_F(WebApiE2E, HubThatCouldNotBeReachedGivesItsReasonAndTheTail) {
  std::uint16_t refused = 0;
  const loopback::Peer holder = loopback::holdUnlistenedPort(&refused);
  startService(refused);
  // The creating request is answered without waiting for the connect.
  EXPECT_EQ(get("/abc/join/Bob").bytes, framed("0||"));
  waitFor("' (nick 'Bob').\n");
  std::string body;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while ((body = pollBody("/abc")) == "0||\n" && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(body, "0||\n4||Couldn't connect to the hub: Connection refused.\n-1||\n");
  EXPECT_EQ(pollBody("/abc"), "0||\n-1||\n");  // 9 bytes
}

// ---- Web users and their time-out -----------------------------------------

TEST_F(WebApiE2E, SilentWebUserIsDroppedAndItsCidFreed) {
  FakeHub hub;
  startService(hub.port(), /*hubtimeout=*/500);
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");

  const std::size_t dropAt = waitFor(" (timeout from web user).\n");
  EXPECT_TRUE(bob.waitForClientClose());
  EXPECT_EQ(bob.received(), "");     // nothing is said to the hub before the close
  EXPECT_EQ(get("/abc").bytes, "");  // no longer registered: no reply

  EXPECT_EQ(get("/abc/say/hello").bytes, framed("0||"));
  waitFor("' (nick 'hello').\n", dropAt);
  EXPECT_TRUE(hub.waitForConnections(2));
  EXPECT_FALSE(hub.peer(1).clientClosed());

  // The log names the hub client by its whole address, the same number in
  // the creation and the drop: lower-case hex without leading zeros.
  waitFor(" (timeout from web user).\n", dropAt + 1);
  const std::string log = service_->output();
  const auto created = hubIdentities(log, "New hub 0x", " for user CID '" + tagOfNick("Bob") + "'");
  const auto dropped = hubIdentities(log, "Dropping hub ", " (timeout from web user).\n");
  ASSERT_EQ(created.size(), 2u);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(created, dropped);
  for (const std::string& identity : created) {
    EXPECT_NE(identity[0], '0') << identity;
    // On a 64-bit system the heap lies above 4 GiB, so an address cut to
    // its low 32 bits would show as 8 digits or fewer.
    if constexpr (sizeof(void*) == 8) {
      EXPECT_GT(identity.size(), 8u) << identity;
    }
  }
}

TEST_F(WebApiE2E, CidsThatDifferInLetterCaseAreTwoWebUsers) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& lower = createUser(hub, "abc", "Bob");
  FakeHubPeer& upper = createUser(hub, "ABC", "Ann");
  EXPECT_EQ(pollBody("/abc/say/x"), "0||\n");
  EXPECT_EQ(pollBody("/ABC/say/y"), "0||\n");
  EXPECT_TRUE(lower.waitForReceived("<Bob> x|"));
  EXPECT_TRUE(upper.waitForReceived("<Ann> y|"));
  EXPECT_EQ(lower.received(), "<Bob> x|");
  EXPECT_EQ(upper.received(), "<Ann> y|");

  upper.send("<Zed> for ABC only|");
  EXPECT_EQ(collectEvents("ABC", 1), std::vector<std::string>{"2|Zed|for ABC only"});
  EXPECT_EQ(pollBody("/abc"), "0||\n");
}

// ---- Outside text on the console, and bad input ----------------------------

TEST_F(WebApiE2E, OutsideTextIsLoggedSafelyOnOneLine) {
  FakeHub hub;
  startService(hub.port());
  // Behind the CID, which the log shows as its tag.
  EXPECT_EQ(exchange("GET /x/\r\ny\x1b\\ HTTP/1.1\r\n\r\n").bytes, "");
  const std::size_t at = waitFor("/\\x0d\\x0ay\\x1b\\' (3)..\n");
  waitFor("Malformed request.\n", at);

  // A nick may hold control bytes but no line break; the log shows both safely.
  EXPECT_EQ(exchange("GET /c/j\x01\x7f"
                     "n/N%09i%7Fck%1B HTTP/1.1\r\n\r\n")
                .bytes,
            framed("0||"));
  waitFor("/j\\x01\\x7fn/N%09i%7Fck%1B' (4)..\n", at);
  waitFor("' (nick 'N\\x09i\\x7fck\\x1b').\n", at);
  EXPECT_EQ(exchange("GET /e/join/N%0Ai%0Dck HTTP/1.1\r\n\r\n").bytes, "");
  waitFor("Malformed request.\n", waitFor("/join/N%0Ai%0Dck' (4)..\n", at));

  // C1 controls, raw in the path and percent-encoded UTF-8 in the nick, are
  // escaped too; well-formed UTF-8 around them ("\xc5\x91") is not.
  EXPECT_EQ(exchange("GET /f/j\x9b/N%C2%9B2J%C5%91 HTTP/1.1\r\n\r\n").bytes, framed("0||"));
  waitFor("/j\\x9b/N%C2%9B2J%C5%91' (4)..\n", at);
  waitFor("' (nick 'N\\xc2\\x9b2J\xc5\x91').\n", at);

  const std::string log = service_->output();
  EXPECT_EQ(log.find_first_of("\r\x1b\x01\x7f\x9b"), std::string::npos) << log;
}

// The CID is a web user's only secret: no line names it, over every route of
// both families, and each line that stands for it names it by the same tag.
TEST_F(WebApiE2E, NoLineOfTheLogHoldsACid) {
  FakeHub hub;
  startService(hub.port());
  const std::string cid = "Zq7secretCid";
  createUser(hub, cid, "Bob");
  const auto closing = [&](const std::string& path) {
    return exchange("GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  };
  for (const std::string& path :
       {"/" + cid, "/" + cid + "/say/hi", "/" + cid + "/pm/Ann/hi", "/" + cid + "/pass/pw",
        "/live/" + cid + "/poll?ack=0", "/live/" + cid + "/say/1/hi",
        "/live/" + cid + "/pm/2/Ann/hi", "/live/" + cid + "/pass/3/pw", "/live/" + cid + "/x",
        "/live/" + cid + "/leave", "/live/" + cid + "/poll?ack=0", "/" + cid + "/x/y/z"})
    closing(path);
  const std::size_t end = waitFor("Web request '/#", waitFor("No web user CID '#"));
  const std::string log = service_->output().substr(0, service_->output().find('\n', end));
  EXPECT_EQ(log.find(cid), std::string::npos) << log;
  const std::string tag = tagOfNick("Bob");
  ASSERT_EQ(tag.size(), 13u) << log;
  std::size_t named = 0;
  for (std::size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) ++named;
  // The join's two lines, twelve requests, the leave and the unknown CID.
  EXPECT_EQ(named, 16u) << log;
  EXPECT_NE(log.find("User CID '" + tag + "' left; closing hub 0x"), std::string::npos) << log;
}

// A path of 64 KiB of control bytes, each shown as four, costs the log a
// line of about a kilobyte that says how long the path was.
TEST_F(WebApiE2E, TheLogLineOfAHugePathIsCutAndSaysItsLength) {
  FakeHub hub;
  startService(hub.port());
  const std::string path = "/c/" + std::string(65000, '\x01');
  EXPECT_EQ(exchange("GET " + path + " HTTP/1.1\r\n\r\n").bytes, "");
  const std::string tail = "... (" + std::to_string(path.size()) + " bytes)' (3)..\n";
  const std::size_t cut = waitFor(tail);
  waitFor("Malformed request.\n", cut);
  const std::string log = service_->output();
  const std::size_t lineStart = log.rfind('\n', cut) + 1;
  EXPECT_LE(cut + tail.size() - lineStart, 1200u);
  EXPECT_EQ(log.substr(log.find("/\\x01", lineStart), 9), "/\\x01\\x01");
}

TEST_F(WebApiE2E, BadInputNeverStopsTheService) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  const std::string nasty[] = {
      "GET /" + std::string(100000, '/') + " HTTP/1.1\r\n\r\n",
      "GET /abc/say/" + std::string(50000, 'A') + " HTTP/1.1\r\n\r\n",
      "GET % HTTP/1.1\r\n\r\n",
      "GET /abc/say/% HTTP/1.1\r\n\r\n",
      "GET /abc/say/%4 HTTP/1.1\r\n\r\n",
      "GET /abc/say/%zz%%%0 HTTP/1.1\r\n\r\n",
      "GET /abc/pm/%/% HTTP/1.1\r\n\r\n",
      "GET /abc/say/%00hidden HTTP/1.1\r\n\r\n",
      "GET /abc/pm/%00%7C/x HTTP/1.1\r\n\r\n",
      "GET /q/join/%7C%00 HTTP/1.1\r\n\r\n",
      "GET /\xff\xfe/join/\x80%FF HTTP/1.1\r\n\r\n",
      "GET /abc/say/x HTTP/1.1\r\n",  // never completed
      "\x00\x01\x02\r\n\r\n"s,
      "GET /abc/say/x HTTP/1.1\r\n\r\nGET /abc/say/y HTTP/1.1\r\n\r\n",
  };
  for (const std::string& request : nasty) exchange(request);
  EXPECT_EQ(pollBody("/abc").substr(0, 4), "0||\n");
  // The hub saw the long post (it may still be on its way), and no refused
  // nick in any command.
  EXPECT_TRUE(bob.waitForReceived("<Bob> " + std::string(50000, 'A') + "|"));
  EXPECT_EQ(bob.received().find("$To: |"), std::string::npos);
}

}  // namespace
