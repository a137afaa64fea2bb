// The web API end to end: the built service in a temporary directory, a
// scripted fake hub, and raw HTTP clients on loopback. Covers the route table
// row by row, the exact reply bytes, the poll body and its escapes, closed and
// unreachable hubs, the time-out drop and its re-creation, and the console
// lines that carry outside text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/FakeHub.h"
#include "tests/support/FreePort.h"
#include "tests/support/Loopback.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 30000;

std::string framed(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
         "Content-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// What a raw client saw: the bytes, and whether the service ended the
// connection (rather than the wait running out).
struct Answer {
  std::string bytes;
  bool ended = false;
};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length of the lower-case hexadecimal number that starts at `at`.
std::size_t hexRunAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isHexDigit(text[end])) ++end;
  return end - at;
}

// The numbers written right after each `before` and followed by `after`.
std::vector<std::string> hubIdentities(const std::string& log, const std::string& before,
                                       const std::string& after) {
  std::vector<std::string> found;
  for (std::size_t at = log.find(before); at != std::string::npos; at = log.find(before, at + 1)) {
    const std::size_t start = at + before.size();
    const std::size_t digits = hexRunAt(log, start);
    if (digits > 0 && log.compare(start + digits, after.size(), after) == 0)
      found.push_back(log.substr(start, digits));
  }
  return found;
}

// "[hh:mm] * " with digits, at `at`.
bool isTimePrefixAt(const std::string& log, std::size_t at) {
  static const char kForm[] = "[00:00] * ";
  if (log.size() - at < sizeof kForm - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kForm; ++i) {
    const char c = log[at + i];
    if (kForm[i] == '0' ? (c < '0' || c > '9') : c != kForm[i]) return false;
  }
  return true;
}

// Replaces every time prefix by "[hh:mm]" and every hub identity by "#", so
// that log text can be compared whole.
std::string masked(std::string log) {
  for (std::size_t at = 0; at < log.size();) {
    if (isTimePrefixAt(log, at)) log.replace(at, 7, "[hh:mm]");
    const std::size_t lineEnd = log.find('\n', at);
    at = lineEnd == std::string::npos ? log.size() : lineEnd + 1;
  }
  const std::string head = "New hub 0x";
  for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    const std::size_t start = at + head.size();
    const std::size_t digits = hexRunAt(log, start);
    if (digits > 0 && log.compare(start + digits, 1, " ") == 0) log.replace(start, digits, "#");
  }
  return log;
}

class WebApiE2E : public testing::Test {
 protected:
  // Whatever a test sent, the service must still run and must not have
  // reported anything (a sanitizer's report goes to standard error).
  void TearDown() override {
    if (!service_) return;
    EXPECT_FALSE(service_->waitForExit(0ms).has_value());
    EXPECT_EQ(service_->errorOutput(), "");
  }

  void startService(int hubport, int hubtimeout = 60000, int webtimeout = 1000) {
    webport_ = pickFreePort();
    ASSERT_NE(webport_, 0);
    dir_.writeFile("tolvane.ini", "[tolvane]\nhubaddress=127.0.0.1\nhubport=" + std::to_string(hubport) +
                                      "\nhubshare=1000\nhubtimeout=" + std::to_string(hubtimeout) +
                                      "\nwebport=" + std::to_string(webport_) +
                                      "\nwebtimeout=" + std::to_string(webtimeout) + "\n");
    service_ = std::make_unique<ServiceProcess>(TOLVANE_EXE, dir_.path());
    ASSERT_TRUE(service_->started());
    ASSERT_NE(service_->waitForOutput("Listening for connections...\n"), std::string::npos);
  }

  // Connects (retrying while the listener is not up yet), sends the bytes
  // and reads until the service ends the connection.
  Answer exchange(std::string_view request) {
    loopback::Peer client;
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (!(client = loopback::connectTo(webport_)).valid() && Clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    Answer answer;
    if (!client.valid() || !client.sendAll(request)) return answer;
    answer.bytes = client.readUntilEnd(kPatienceMs);
    answer.ended = loopback::waitForPeerEnd(client.fd(), 0);
    return answer;
  }
  Answer get(std::string_view path) { return exchange("GET "s.append(path) + " HTTP/1.1\r\nHost: t\r\n\r\n"); }

  // The body of a poll reply, checked against its fixed head.
  std::string pollBody(std::string_view path) {
    const Answer answer = get(path);
    EXPECT_TRUE(answer.ended);
    const std::size_t headEnd = answer.bytes.find("\r\n\r\n");
    EXPECT_NE(headEnd, std::string::npos) << answer.bytes;
    if (headEnd == std::string::npos) return "";
    std::string body = answer.bytes.substr(headEnd + 4);
    EXPECT_EQ(answer.bytes, framed(body));
    return body;
  }

  // Polls until `count` event lines have come, and returns them in order.
  // Every body must be "0||\n" and event lines, with the closed-hub tail
  // "-1||\n" only as its last line; the tail is not collected.
  std::vector<std::string> collectEvents(const std::string& cid, std::size_t count, int* polls = nullptr) {
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (lines.size() < count && Clock::now() < deadline) {
      std::string body = pollBody("/" + cid);
      EXPECT_EQ(body.substr(0, 4), "0||\n");
      const std::size_t tail = body.find("-1||\n");
      if (tail != std::string::npos) {
        EXPECT_EQ(tail + 5, body.size()) << body;
        body.resize(tail);
      }
      if (polls != nullptr && body.size() > 4) ++*polls;
      for (std::size_t at = 4, end; at < body.size(); at = end + 1) {
        end = body.find('\n', at);
        lines.push_back(body.substr(at, end - at));
      }
    }
    return lines;
  }

  // Creates a web user with a quiet hub connection (the fake hub sends
  // nothing unasked), as the next connection of `hub`.
  FakeHubPeer& createUser(FakeHub& hub, const std::string& cid, const std::string& nick) {
    const std::size_t before = hub.connectionCount();
    EXPECT_EQ(get("/" + cid + "/join/" + nick).bytes, framed("0||"));
    EXPECT_TRUE(hub.waitForConnections(before + 1));
    return hub.peer(before);
  }

  std::size_t waitFor(std::string_view text, std::size_t from = 0) {
    const std::size_t at = service_->waitForOutput(text, ServiceProcess::kPatience, from);
    EXPECT_NE(at, std::string::npos) << "no '" << text << "' in:\n" << service_->output();
    return at;
  }

  TempDir dir_;
  std::uint16_t webport_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

// ---- The route table ------------------------------------------------------

enum class Reply { None, NewUser, Poll };

struct RouteCase {
  std::string request;   // the raw request, or a path to GET
  bool raw;
  std::string log;       // every line the request logs, masked
  Reply reply;
  std::string toHub;     // what the web user abc (nick Bob) sends its hub
  bool newHub;           // a new hub connection is made
};

std::string line(const std::string& text) { return "[hh:mm] * " + text + "\n"; }
std::string requestLine(const std::string& path, int elements) {
  return line("Web request '" + path + "' (" + std::to_string(elements) + ")..");
}
const std::string kMalformed = line("Malformed request.");
RouteCase path(const std::string& p, int elements, const std::string& then, Reply reply,
               const std::string& toHub = "", bool newHub = false) {
  return {p, false, requestLine(p, elements) + then, reply, toHub, newHub};
}

// abc is registered (nick Bob); zz and the new* CIDs are not.
const RouteCase routeCases[] = {
    // No registered CID: no reply at all, and no hub connection.
    {"", true, requestLine("", 1) + kMalformed, Reply::None, "", false},  // sends nothing
    path("zz", 1, kMalformed, Reply::None),
    path("/zz", 2, kMalformed, Reply::None),
    path("/zz/", 3, kMalformed, Reply::None),
    path("/zz/say", 3, kMalformed, Reply::None),
    path("/zz/pm/Ann/hi", 5, kMalformed, Reply::None),
    path("/zz/a/b/c/d", 6, kMalformed, Reply::None),
    path("/ab/say/hi", 4, line("New hub 0x# for user CID 'ab' (nick 'hi')."), Reply::NewUser, "", true),
    path("/zz/join/a%7Cb", 4, kMalformed, Reply::None),
    path("/zz/join/a%24b", 4, kMalformed, Reply::None),
    path("/zz/join/a|b", 4, kMalformed, Reply::None),
    path("/zz/join/$", 4, kMalformed, Reply::None),
    // Creating: element 2 is not examined, the nick may be empty, element 0
    // is not looked at, and the CID is not decoded.
    path("/new1/join/Carl%20D", 4, line("New hub 0x# for user CID 'new1' (nick 'Carl D')."), Reply::NewUser, "", true),
    path("/new2//Dana", 4, line("New hub 0x# for user CID 'new2' (nick 'Dana')."), Reply::NewUser, "", true),
    path("/new3/x/", 4, line("New hub 0x# for user CID 'new3' (nick '')."), Reply::NewUser, "", true),
    path("x/new4/x/Eve", 4, line("New hub 0x# for user CID 'new4' (nick 'Eve')."), Reply::NewUser, "", true),
    path("/a%62c/x/Fay", 4, line("New hub 0x# for user CID 'a%62c' (nick 'Fay')."), Reply::NewUser, "", true),
    // Registered: always a poll.
    path("/abc", 2, "", Reply::Poll),
    path("/abc/", 3, "", Reply::Poll),
    path("/abc/say", 3, "", Reply::Poll),
    path("/abc/pm/Ann/hi/x", 6, "", Reply::Poll),
    path("/abc/say/Hello%20all", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> Hello all|"),
    path("/abc/SAY/hi", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> hi|"),
    path("/abc/sAy/", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> |"),
    path("x/abc/say/yo", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> yo|"),
    path("/abc/say/a%7Cb%24c%26d", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> a&#124;b&#36;c&amp;d|"),
    path("/abc/says/hi", 4, kMalformed, Reply::Poll),
    path("/abc/sa/hi", 4, kMalformed, Reply::Poll),
    path("/abc/join/Carl", 4, kMalformed, Reply::Poll),
    path("/abc/pm/Ann", 4, kMalformed, Reply::Poll),
    {"GET /abc/say\0x/hi HTTP/1.1\r\n\r\n"s, true, requestLine("/abc/say\\x00x/hi", 4) + kMalformed,
     Reply::Poll, "", false},
    path("/abc/say/hi/", 5, kMalformed, Reply::Poll),
    path("/abc/pm/Ann/hi%20there", 5, line("Dispatched private message."), Reply::Poll,
         "$To: Ann From: Bob $<Bob> hi there|"),
    path("/abc/Pm/Ann/x", 5, line("Dispatched private message."), Reply::Poll, "$To: Ann From: Bob $<Bob> x|"),
    path("/abc/pm//", 5, line("Dispatched private message."), Reply::Poll, "$To:  From: Bob $<Bob> |"),
    path("/abc/pm/Bo%7Cb/hi", 5, kMalformed, Reply::Poll),
    path("/abc/pm/Bo%24b/hi", 5, kMalformed, Reply::Poll),
    path("/abc/pm/Bo$b/hi", 5, kMalformed, Reply::Poll),
    path("/abc/pmx/Ann/hi", 5, kMalformed, Reply::Poll),
    path("/abc/p/Ann/hi", 5, kMalformed, Reply::Poll),
};

// Every case is followed by the marker request /abc/say/mkN, whose log line
// and hub command fence in exactly what the case logged and sent.
TEST_F(WebApiE2E, EveryRouteOfTheTable) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  int marker = 0;
  // The start of the marker's log lines and the end of them.
  auto sendMarker = [&] {
    const std::string text = "mk" + std::to_string(++marker);
    EXPECT_EQ(get("/abc/say/" + text).bytes, framed("0||\n"));
    EXPECT_TRUE(bob.waitForReceived("<Bob> " + text + "|"));
    const std::size_t request = waitFor("Web request '/abc/say/" + text + "'");
    const std::size_t posted = waitFor("Posted to mainchat.\n", request);
    return std::make_pair(service_->output().rfind('\n', request) + 1,
                          posted + std::string_view("Posted to mainchat.\n").size());
  };
  std::size_t logFrom = sendMarker().second;
  std::size_t hubFrom = bob.receivedSize();
  std::size_t connections = hub.connectionCount();

  for (const RouteCase& c : routeCases) {
    SCOPED_TRACE("request '" + c.request + "'");
    const Answer answer = c.raw ? exchange(c.request) : get(c.request);
    EXPECT_TRUE(answer.ended);
    switch (c.reply) {
      case Reply::None: EXPECT_EQ(answer.bytes, ""); break;
      case Reply::NewUser: EXPECT_EQ(answer.bytes, framed("0||")); break;
      case Reply::Poll: EXPECT_EQ(answer.bytes, framed("0||\n")); break;
    }
    if (c.newHub) {
      EXPECT_TRUE(hub.waitForConnections(++connections));
    }

    const auto [markerStart, markerEnd] = sendMarker();
    EXPECT_EQ(masked(service_->output().substr(logFrom, markerStart - logFrom)), c.log);
    logFrom = markerEnd;

    const std::string sent = bob.received().substr(hubFrom);
    const std::string markerCommand = "<Bob> mk" + std::to_string(marker) + "|";
    EXPECT_EQ(sent, c.toHub + markerCommand);
    hubFrom += sent.size();
  }
  // No stray connection: a refused nick must not reach the hub even as a login.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hub.connectionCount(), connections);
}

// ---- The poll body --------------------------------------------------------

TEST_F(WebApiE2E, PollBodyCarriesEventsOldestFirstWithTheirEscapes) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  EXPECT_EQ(pollBody("/abc"), "0||\n");  // nothing pending, hub open: 4 bytes

  bob.send("<Ann> plain|<Ann> back\\slash|<Ann> two\nlines\r|<Ann> \\n is no line feed|"
           "$To: Bob From: Cy $<Cy> a\\b\nc|hello hub|<Ann> a&#124;b|<A\\n> first text as it is|");
  EXPECT_EQ(collectEvents("abc", 8),
            (std::vector<std::string>{"2|Ann|plain", "2|Ann|back\\\\slash", "2|Ann|two\\nlines\\r",
                                      "2|Ann|\\\\n is no line feed", "3|Cy|a\\\\b\\nc", "4||hello hub",
                                      "2|Ann|a|b", "2|A\\n|first text as it is"}));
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
  int pollsWithEvents = 0;
  EXPECT_EQ(collectEvents("abc", expected.size(), &pollsWithEvents), expected);
  // One event per turn moves over, so 300 of them cannot all wait for one poll.
  EXPECT_GE(pollsWithEvents, 2);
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
  waitFor("Posted to mainchat.\n", from);
  EXPECT_EQ(bob.received(), "");
}

TEST_F(WebApiE2E, HubThatCouldNotBeReachedGivesTheTailFromTheFirstPoll) {
  std::uint16_t refused = 0;
  const loopback::Peer holder = loopback::holdUnlistenedPort(&refused);
  startService(refused);
  EXPECT_EQ(get("/abc/join/Bob").bytes, framed("0||"));
  waitFor("for user CID 'abc' (nick 'Bob').\n");
  EXPECT_EQ(get("/abc").bytes, framed("0||\n-1||\n"));  // 9 bytes
}

// ---- Web users and their time-out -----------------------------------------

TEST_F(WebApiE2E, SilentWebUserIsDroppedAndItsCidFreed) {
  FakeHub hub;
  startService(hub.port(), /*hubtimeout=*/500);
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");

  const std::size_t dropAt = waitFor(" (timeout from web user).\n");
  EXPECT_TRUE(bob.waitForClientClose());
  EXPECT_EQ(bob.received(), "");  // nothing is said to the hub before the close
  EXPECT_EQ(get("/abc").bytes, "");  // no longer registered: no reply

  EXPECT_EQ(get("/abc/say/hello").bytes, framed("0||"));
  waitFor("for user CID 'abc' (nick 'hello').\n", dropAt);
  EXPECT_TRUE(hub.waitForConnections(2));
  EXPECT_FALSE(hub.peer(1).clientClosed());

  // The log names the hub client by its whole address, the same number in
  // the creation and the drop: lower-case hex without leading zeros.
  waitFor(" (timeout from web user).\n", dropAt + 1);
  const std::string log = service_->output();
  const auto created = hubIdentities(log, "New hub 0x", " for user CID 'abc'");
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

TEST_F(WebApiE2E, FrontEndThatKeepsPollingIsNeverDropped) {
  FakeHub hub;
  startService(hub.port(), /*hubtimeout=*/1500);
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  const auto until = Clock::now() + 5s;
  while (Clock::now() < until) {
    EXPECT_EQ(pollBody("/abc"), "0||\n");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(service_->output().find("Dropping hub"), std::string::npos);
  EXPECT_FALSE(bob.clientClosed());
  // Once it stops, the same web user goes.
  waitFor("(timeout from web user).\n");
  EXPECT_TRUE(bob.waitForClientClose());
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
  EXPECT_EQ(exchange("GET /x\r\ny\x1b\\ HTTP/1.1\r\n\r\n").bytes, "");
  const std::size_t at = waitFor("Web request '/x\\x0d\\x0ay\\x1b\\' (2)..\n");
  waitFor("Malformed request.\n", at);

  EXPECT_EQ(exchange("GET /c\x01\x7f" "d/join/N%0Ai%0Dck%1B HTTP/1.1\r\n\r\n").bytes, framed("0||"));
  waitFor("Web request '/c\\x01\\x7fd/join/N%0Ai%0Dck%1B' (4)..\n", at);
  waitFor(" for user CID 'c\\x01\\x7fd' (nick 'N\\x0ai\\x0dck\\x1b').\n", at);

  const std::string log = service_->output();
  EXPECT_EQ(log.find_first_of("\r\x1b\x01\x7f"), std::string::npos) << log;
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
  // The hub saw the long post, and no refused nick in any command.
  EXPECT_NE(bob.received().find("<Bob> " + std::string(50000, 'A') + "|"), std::string::npos);
  EXPECT_EQ(bob.received().find("$To: |"), std::string::npos);
}

}  // namespace
