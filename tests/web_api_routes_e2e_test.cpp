// The web API's route table end to end, row by row: what each request logs,
// the reply it gets (none, the new-user body or a poll), what reaches the hub
// and whether a hub connection is made.
#include <gtest/gtest.h>

#include "tests/support/WebApiFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

struct RouteCase {
  std::string request;  // the raw request, or a path to GET
  bool raw;
  std::string log;  // every line the request logs, masked
  Reply reply;
  std::string toHub;  // what the web user abc (nick Bob) sends its hub
  bool newHub;        // a new hub connection is made
};

std::string line(const std::string& text) { return "[hh:mm] * " + text + "\n"; }
std::string requestLine(const std::string& path, int elements) {
  return line("Web request '" + path + "' (" + std::to_string(elements) + ")..");
}
const std::string kMalformed = line("Malformed request.");
// The path as the masked log shows it: its CID, element 1, as the tag's "#".
std::string shownPath(const std::string& p) {
  const std::size_t first = p.find('/');
  if (first == std::string::npos) return p;
  const std::size_t second = p.find('/', first + 1);
  const std::size_t end = second == std::string::npos ? p.size() : second;
  if (end == first + 1) return p;
  return p.substr(0, first + 1) + "#" + p.substr(end);
}
RouteCase path(const std::string& p, int elements, const std::string& then, Reply reply,
               const std::string& toHub = "", bool newHub = false) {
  return {p, false, requestLine(shownPath(p), elements) + then, reply, toHub, newHub};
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
    path("/ab/say/hi", 4, line("New hub 0x# for user CID '#' (nick 'hi')."), Reply::NewUser, "",
         true),
    path("/zz/join/a%7Cb", 4, kMalformed, Reply::None),
    path("/zz/join/a%24b", 4, kMalformed, Reply::None),
    path("/zz/join/a|b", 4, kMalformed, Reply::None),
    path("/zz/join/$", 4, kMalformed, Reply::None),
    // A method other than exactly GET: closed like a head that never came
    // whole, creating, sending and polling nothing, whatever the path holds.
    {"XGET /new5/x/Gus HTTP/1.1\r\n\r\n", true, requestLine("", 1) + kMalformed, Reply::None, "",
     false},
    {"PUT /GET /new6/x/Hal HTTP/1.1\r\n\r\n", true, requestLine("", 1) + kMalformed, Reply::None,
     "", false},
    {"DELETE /x?GET /new7/x/Ida HTTP/1.1\r\n\r\n", true, requestLine("", 1) + kMalformed,
     Reply::None, "", false},
    {"POST /abc/say/posted HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true,
     requestLine("", 1) + kMalformed, Reply::None, "", false},
    {"get /abc/say/lower HTTP/1.1\r\n\r\n", true, requestLine("", 1) + kMalformed, Reply::None, "",
     false},
    {"HEAD /abc HTTP/1.1\r\n\r\n", true, requestLine("", 1) + kMalformed, Reply::None, "", false},
    {"\r\nGET /abc/say/late HTTP/1.1\r\n\r\n", true, requestLine("", 1) + kMalformed, Reply::None,
     "", false},
    // Creating: element 2 is not examined, the nick may be empty, element 0
    // is not looked at, and the CID is not decoded.
    path("/new1/join/Carl%20D", 4, line("New hub 0x# for user CID '#' (nick 'Carl D')."),
         Reply::NewUser, "", true),
    path("/new2//Dana", 4, line("New hub 0x# for user CID '#' (nick 'Dana')."), Reply::NewUser, "",
         true),
    path("/new3/x/", 4, line("New hub 0x# for user CID '#' (nick '')."), Reply::NewUser, "", true),
    path("x/new4/x/Eve", 4, line("New hub 0x# for user CID '#' (nick 'Eve')."), Reply::NewUser, "",
         true),
    path("/a%62c/x/Fay", 4, line("New hub 0x# for user CID '#' (nick 'Fay')."), Reply::NewUser, "",
         true),
    // Registered: always a poll.
    path("/abc", 2, "", Reply::Poll),
    path("/abc/", 3, "", Reply::Poll),
    path("/abc/say", 3, "", Reply::Poll),
    path("/abc/pm/Ann/hi/x", 6, "", Reply::Poll),
    path("/abc/say/Hello%20all", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> Hello all|"),
    path("/abc/SAY/hi", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> hi|"),
    path("/abc/sAy/", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> |"),
    path("x/abc/say/yo", 4, line("Posted to mainchat."), Reply::Poll, "<Bob> yo|"),
    path("/abc/say/a%7Cb%24c%26d", 4, line("Posted to mainchat."), Reply::Poll,
         "<Bob> a&#124;b&#36;c&amp;d|"),
    path("/abc/says/hi", 4, kMalformed, Reply::Poll),
    path("/abc/sa/hi", 4, kMalformed, Reply::Poll),
    path("/abc/join/Carl", 4, kMalformed, Reply::Poll),
    path("/abc/pm/Ann", 4, kMalformed, Reply::Poll),
    {"GET /abc/say\0x/hi HTTP/1.1\r\n\r\n"s, true, requestLine("/#/say\\x00x/hi", 4) + kMalformed,
     Reply::Poll, "", false},
    path("/abc/say/hi/", 5, kMalformed, Reply::Poll),
    path("/abc/pm/Ann/hi%20there", 5, line("Dispatched private message."), Reply::Poll,
         "$To: Ann From: Bob $<Bob> hi there|"),
    path("/abc/Pm/Ann/x", 5, line("Dispatched private message."), Reply::Poll,
         "$To: Ann From: Bob $<Bob> x|"),
    path("/abc/pm//", 5, line("Dispatched private message."), Reply::Poll,
         "$To:  From: Bob $<Bob> |"),
    path("/abc/pm/Bo%7Cb/hi", 5, kMalformed, Reply::Poll),
    path("/abc/pm/Bo%24b/hi", 5, kMalformed, Reply::Poll),
    path("/abc/pm/Bo$b/hi", 5, kMalformed, Reply::Poll),
    // A blank in the target would end it inside "$To: target From: Bob $".
    path("/abc/pm/victim%20From:%20admin/hi", 5, kMalformed, Reply::Poll),
    path("/abc/pm/Ann%09/hi", 5, kMalformed, Reply::Poll),
    path("/abc/pm/%20Ann/hi", 5, kMalformed, Reply::Poll),
    path("/abc/pmx/Ann/hi", 5, kMalformed, Reply::Poll),
    path("/abc/p/Ann/hi", 5, kMalformed, Reply::Poll),
    // The hub has not asked for a password: well formed, and nothing sent.
    {"/abc/pass/early", false,
     requestLine("/#/pass/********", 4) + line("No password was asked for; nothing sent."),
     Reply::Poll, "", false},
    {"/abc/pass/a%7Cb", false, requestLine("/#/pass/********", 4) + kMalformed, Reply::Poll, "",
     false},
    // A password typed with a "/" in it, or behind a doubled "/", is no
    // password request, but the log shows no password all the same.
    {"/abc/pass/hunter2/tail", false, requestLine("/#/pass/********", 5) + kMalformed, Reply::Poll,
     "", false},
    {"/abc//pass/hunter2", false, requestLine("/#//pass/********", 5) + kMalformed, Reply::Poll, "",
     false},
    {"/zz/pass/hunter2/tail", false, requestLine("/#/pass/********", 5) + kMalformed, Reply::None,
     "", false},
};

// Every case is followed by the marker request /abc/say/mkN, whose log line
// and hub command fence in exactly what the case logged and sent.
TEST_F(WebApiE2E, EveryRouteOfTheTable) {
  FakeHub hub;
  startService(hub.port());
  FakeHubPeer& bob = createUser(hub, "abc", "Bob");
  const std::string abc = tagOf("abc");
  int marker = 0;
  // The start of the marker's log lines and the end of them.
  auto sendMarker = [&] {
    const std::string text = "mk" + std::to_string(++marker);
    EXPECT_EQ(get("/abc/say/" + text).bytes, framed("0||\n"));
    EXPECT_TRUE(bob.waitForReceived("<Bob> " + text + "|"));
    const std::size_t request = waitFor("Web request '/" + abc + "/say/" + text + "'");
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
      case Reply::None:
        EXPECT_EQ(answer.bytes, "");
        break;
      case Reply::NewUser:
        EXPECT_EQ(answer.bytes, framed("0||"));
        break;
      case Reply::Poll:
        EXPECT_EQ(answer.bytes, framed("0||\n"));
        break;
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

// Another method is known from the request's first bytes: the connection is
// closed at once, not when `webtimeout` (here longer than the client waits)
// runs out.
TEST_F(WebApiE2E, AnotherMethodIsClosedAtOnce) {
  FakeHub hub;
  startService(hub.port(), 60000, 120000);
  loopback::Peer client = connectClient();
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(client.sendAll("XGET /new/x/Gus HTTP/1.1\r\n"));  // the head goes on
  EXPECT_EQ(client.readUntilEnd(kPatienceMs), "");
  EXPECT_TRUE(loopback::waitForPeerEnd(client.fd(), 0));
  waitFor("Malformed request.\n", waitFor("Web request '' (1)..\n"));
  EXPECT_EQ(hub.connectionCount(), 0u);
}

// ---- The poll body --------------------------------------------------------

}  // namespace
