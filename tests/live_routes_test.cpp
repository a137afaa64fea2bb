// The live routes in this process, on a loopback listener, with a clock the
// test moves by hand: acknowledged events that come again until taken, sends
// acted on once per number, polls held until an event or their wait, one
// held poll per web user, the leave, kept connections that answer pipelined
// requests in order and close when idle, and a defined answer for every
// kind of bad input. Clients and the hub are real loopback peers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/TurnLoop.h"
#include "log/ConsoleLog.h"
#include "net/Socket.h"
#include "platform/SocketCalls.h"
#include "settings/ServiceSettings.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/ExpectedReply.h"
#include "tests/support/FakeHub.h"
#include "tests/support/FreePort.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"
#include "tests/support/ManualClock.h"

using namespace tolvane;

namespace {

using namespace std::chrono_literals;
constexpr std::uint16_t kNoHubPort = 9;

std::string ok(std::string_view body) { return expectedReply("200 OK", body); }
std::string bad(std::string_view reason) {
  return expectedReply("400 Bad Request", "bad|" + std::string(reason) + "\n");
}
const std::string kUnknown = expectedReply("404 Not Found", "unknown\n");

std::string request(std::string_view path, std::string_view headers = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(headers) + "\r\n";
}

// One client connection, kept across requests; replies are cut from what
// arrived by their Content-Length.
struct Client {
  loopback::Peer peer;
  std::string arrived;
  bool ended = false;

  void take() {
    for (;;) {
      const std::string chunk = peer.readSome(0);
      if (chunk.empty()) {
        ended = ended || loopback::waitForPeerEnd(peer.fd(), 0);
        return;
      }
      arrived += chunk;
    }
  }
  // The first whole reply, taken off what arrived; empty while there is none.
  std::string cutReply() {
    const std::size_t headEnd = arrived.find("\r\n\r\n");
    if (headEnd == std::string::npos) return "";
    const std::size_t at = arrived.find("Content-Length: ");
    if (at == std::string::npos || at > headEnd) return "";
    const std::size_t length = std::stoul(arrived.substr(at + 16));
    if (arrived.size() < headEnd + 4 + length) return "";
    std::string whole = arrived.substr(0, headEnd + 4 + length);
    arrived.erase(0, whole.size());
    return whole;
  }
};

class LiveRoutesTest : public InProcessLoop {
 protected:
  // A few turns that let whatever is on its way arrive and be served.
  void settle() {
    for (int i = 0; i < 20; ++i) loop_->turn(1);
  }

  std::unique_ptr<Client> connect() {
    auto client = std::make_unique<Client>();
    client->peer = loopback::connectTo(webport_);
    EXPECT_TRUE(client->peer.valid());
    return client;
  }
  void send(Client& client, std::string_view path, std::string_view headers = "") {
    EXPECT_TRUE(client.peer.sendAll(request(path, headers)));
  }
  // Turns until the client has a whole reply; "" when none came in time.
  std::string nextReply(Client& client) {
    std::string whole;
    turnUntil([&] {
      client.take();
      whole = client.cutReply();
      return !whole.empty() || client.ended;
    });
    return whole;
  }
  // No reply after the requests in flight were served.
  bool noReply(Client& client) {
    settle();
    client.take();
    return client.arrived.empty() && !client.ended;
  }
  // One request on a connection of its own.
  std::string get(std::string_view path) {
    const auto client = connect();
    send(*client, path);
    return nextReply(*client);
  }
  void join(std::string_view cid, std::string_view nick) {
    const auto client = connect();
    send(*client, "/" + std::string(cid) + "/join/" + std::string(nick));
    EXPECT_EQ(nextReply(*client), ok("0||"));
  }
  // A web user connected to a plain fake hub, which has greeted it (so no
  // greeting bound ends it) and says nothing more unless told; its hub peer.
  FakeHubPeer& joinedWithHub(FakeHub& hub, std::string_view cid = "abc") {
    join(cid, "Bob");
    EXPECT_TRUE(turnUntil([&] { return hub.connectionCount() >= 1; }));
    FakeHubPeer& peer = hub.peer(hub.connectionCount() - 1);
    peer.send("$Lock EXTENDEDPROTOCOLabc Pk=fake|");
    EXPECT_TRUE(
        turnUntil([&] { return loop_->users().find(std::string(cid))->hub->session().greeted(); }));
    // What the greeting brought, handed out by an old poll.
    EXPECT_EQ(get("/" + std::string(cid)), ok("0||\n4||Found a hub.\n"));
    return peer;
  }
  // Turns until the web user's pending events (those not yet handed out) number `count`.
  bool pendingReaches(std::string_view cid, std::size_t count) {
    return turnUntil(
        [&] { return loop_->users().find(std::string(cid))->events.arrived().size() == count; });
  }
};

// ---- Unknown CIDs and bad input ------------------------------------------

// Every live route of a CID the service does not know gets the answer a page
// acts on, and no route creates a web user, whatever its shape.
TEST_F(LiveRoutesTest, UnknownCidGetsTheUnknownAnswerAndCreatesNothing) {
  start(kNoHubPort);
  for (const char* path : {"/live/abc/poll?ack=0&wait=1000", "/live/abc/say/1/hi",
                           "/live/abc/pm/1/Cy/hi", "/live/abc/pass/1/secret", "/live/abc/leave",
                           "/live/abc/stream?ack=0", "/live/abc/ack?ack=0"}) {
    EXPECT_EQ(get(path), kUnknown) << path;
  }
  EXPECT_EQ(loop_->users().size(), 0u);
  EXPECT_TRUE(turnUntil([&] { return loop_->connectionsInFlight() == 0; }));
}

struct BadRequest {
  const char* name;
  const char* path;
  const char* reason;
};
void PrintTo(const BadRequest& row, std::ostream* out) { *out << row.name; }

class LiveBadRequest : public LiveRoutesTest, public testing::WithParamInterface<BadRequest> {};

// Each is answered 400 with its reason, logged as malformed, acts on
// nothing, and the connection serves the next request.
TEST_P(LiveBadRequest, IsAnsweredWithItsReasonAndChangesNothing) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  bob.send("<Cy> one|<Cy> two|");
  ASSERT_TRUE(pendingReaches("abc", 2));
  const auto client = connect();
  send(*client, "/live/abc/poll?ack=0");
  ASSERT_EQ(nextReply(*client), ok("live|2\n1|2|Cy|one\n2|2|Cy|two\n"));
  send(*client, "/live/abc/poll?ack=1");
  ASSERT_EQ(nextReply(*client), ok("live|2\n2|2|Cy|two\n"));

  send(*client, GetParam().path);
  EXPECT_EQ(nextReply(*client), bad(GetParam().reason));
  EXPECT_NE(console_.text().find("Malformed request."), std::string::npos);
  send(*client, "/live/abc/poll?ack=1");
  EXPECT_EQ(nextReply(*client), ok("live|2\n2|2|Cy|two\n"));
  EXPECT_EQ(loop_->users().size(), 1u);
  EXPECT_EQ(bob.received().find("<Bob>"), std::string::npos) << "a bad send reached the hub";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LiveBadRequest,
    testing::Values(
        BadRequest{"AckAhead", "/live/abc/poll?ack=3", "ack ahead of the last event given, 2"},
        BadRequest{"AckFarAhead", "/live/abc/poll?ack=999999999999999999",
                   "ack ahead of the last event given, 2"},
        BadRequest{"AckBackwards", "/live/abc/poll?ack=0", "ack below the last ack, 1"},
        BadRequest{"AckNotANumber", "/live/abc/poll?ack=x1", "ack not a number"},
        BadRequest{"AckNegative", "/live/abc/poll?ack=-1", "ack not a number"},
        BadRequest{"AckEmpty", "/live/abc/poll?ack=&wait=100", "ack not a number"},
        BadRequest{"AckTooLong", "/live/abc/poll?ack=0000000000000000001", "ack not a number"},
        BadRequest{"AckMissing", "/live/abc/poll?wait=100", "ack missing"},
        BadRequest{"SendNumberZero", "/live/abc/say/0/hi", "send number not a number from 1"},
        BadRequest{"SendNumberNotANumber", "/live/abc/say/x/hi", "send number not a number from 1"},
        BadRequest{"SendNumberNegative", "/live/abc/say/-2/hi", "send number not a number from 1"},
        BadRequest{"PrivateWithoutText", "/live/abc/pm/1/Cy", "unknown request"},
        BadRequest{"UnknownCommand", "/live/abc/shout/1/hi", "unknown request"},
        BadRequest{"PollWithMore", "/live/abc/poll/x", "unknown request"},
        BadRequest{"NoCommand", "/live/abc", "unknown request"},
        BadRequest{"NoCid", "/live//poll?ack=0", "CID missing"},
        // An old-API creating request under the CID "live" creates nothing.
        BadRequest{"OldJoinUnderLive", "/live/x/Bob", "unknown request"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct Wait {
  const char* name;
  const char* query;
  // How long the poll is held; 0: answered at once.
  std::uint64_t heldMs;
};
void PrintTo(const Wait& row, std::ostream* out) { *out << row.name; }

class LiveWait : public LiveRoutesTest, public testing::WithParamInterface<Wait> {};

// A wait that cannot be read asks for none; one longer than the service
// allows (a third of hubtimeout, here 3 s) is held that long.
TEST_P(LiveWait, HoldsThePollAsLongAsAllowedAndNoLonger) {
  FakeHub hub;
  start(hub.port(), /*hubtimeout=*/9000);
  joinedWithHub(hub);
  const auto client = connect();
  send(*client, std::string("/live/abc/poll?ack=0") + GetParam().query);
  if (GetParam().heldMs == 0) {
    EXPECT_EQ(nextReply(*client), ok("live|0\n"));
    return;
  }
  ASSERT_TRUE(noReply(*client));
  EXPECT_EQ(loop_->heldPolls(), 1u);
  clock_.advance(GetParam().heldMs - 1);
  ASSERT_TRUE(noReply(*client));
  clock_.advance(1);
  EXPECT_EQ(nextReply(*client), ok("live|0\n"));
  EXPECT_EQ(loop_->heldPolls(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Waits, LiveWait,
                         testing::Values(Wait{"Missing", "", 0}, Wait{"Zero", "&wait=0", 0},
                                         Wait{"Negative", "&wait=-5", 0},
                                         Wait{"NotANumber", "&wait=soon", 0},
                                         Wait{"Empty", "&wait=", 0},
                                         Wait{"Short", "&wait=250", 250},
                                         Wait{"PastTheBound", "&wait=3001", 3000},
                                         Wait{"Huge", "&wait=99999999999999999999999", 3000},
                                         Wait{"AfterOthers", "&_=17&wait=1200&x", 1200}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The bound is 60 s however long hubtimeout is.
TEST_F(LiveRoutesTest, NoPollIsHeldLongerThanAMinute) {
  FakeHub hub;
  start(hub.port(), /*hubtimeout=*/3600000);
  joinedWithHub(hub);
  const auto client = connect();
  send(*client, "/live/abc/poll?ack=0&wait=600000");
  ASSERT_TRUE(noReply(*client));
  clock_.advance(59999);
  ASSERT_TRUE(noReply(*client));
  clock_.advance(1);
  EXPECT_EQ(nextReply(*client), ok("live|0\n"));
}

// ---- Acknowledged events -------------------------------------------------

// A reply that was lost (the client asks again with the same ack) carries
// its events again; once acknowledged they never come again, and the next
// ones carry the next numbers.
TEST_F(LiveRoutesTest, EventsComeAgainUntilAcknowledgedThenNeverAgain) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  bob.send("<Cy> one|<Cy> a\\b\nc|");
  ASSERT_TRUE(pendingReaches("abc", 2));
  const std::string both = ok("live|2\n1|2|Cy|one\n2|2|Cy|a\\\\b\\nc\n");
  EXPECT_EQ(get("/live/abc/poll?ack=0"), both);
  EXPECT_EQ(get("/live/abc/poll?ack=0"), both);
  bob.send("<Cy> three|");
  ASSERT_TRUE(pendingReaches("abc", 1));
  EXPECT_EQ(get("/live/abc/poll?ack=1"), ok("live|3\n2|2|Cy|a\\\\b\\nc\n3|2|Cy|three\n"));
  EXPECT_EQ(get("/live/abc/poll?ack=3"), ok("live|3\n"));
  EXPECT_EQ(get("/live/abc/poll?ack=3"), ok("live|3\n"));
  // The old poll of the same web user still hands out what is pending.
  bob.send("<Cy> four|");
  ASSERT_TRUE(pendingReaches("abc", 1));
  EXPECT_EQ(get("/abc"), ok("0||\n2|Cy|four\n"));
  EXPECT_EQ(get("/live/abc/poll?ack=3"), ok("live|3\n"));
}

// Events handed out and not acknowledged count against the pending bound:
// past it the hub connection is closed with the notice, as for old polls.
TEST_F(LiveRoutesTest, UnacknowledgedEventsCountAgainstThePendingBound) {
  FakeHub hub;
  WebUserLimits limits;
  limits.maxPendingEvents = 5;
  start(hub.port(), kLongMs, kLongMs, limits);
  FakeHubPeer& bob = joinedWithHub(hub);
  bob.send("<Cy> 1|<Cy> 2|<Cy> 3|");
  ASSERT_TRUE(pendingReaches("abc", 3));
  EXPECT_EQ(get("/live/abc/poll?ack=0"), ok("live|3\n1|2|Cy|1\n2|2|Cy|2\n3|2|Cy|3\n"));
  bob.send("<Cy> 4|<Cy> 5|<Cy> 6|");
  ASSERT_TRUE(turnUntil([&] { return bob.clientClosed(); }));
  EXPECT_EQ(get("/live/abc/poll?ack=3"),
            ok("live|8\n4|2|Cy|4\n5|2|Cy|5\n6|2|Cy|6\n7|4||Too many hub events were waiting for "
               "this web user; disconnected from the hub.\n8|12||too_many_events\n-1||\n"));
}

// A user's details go with a join and with each user information the hub
// sends, not with each time it names the user again: a description of
// 1000 KiB named 20 000 times by a nick list is carried once, the poll a
// few hundred KiB beside it and the hub connection open.
TEST_F(LiveRoutesTest, AUsersDetailsGoOncePerChangeNotOncePerMention) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  EXPECT_EQ(get("/live/abc/poll?ack=0"), ok("live|0\n"));
  const std::string description(1000 * 1024, 'd');
  std::string names;
  for (int i = 0; i < 20000; ++i) names += "Ann$$";
  bob.send("$MyINFO $ALL Ann " + description + "$ $LAN\x01$$123$|$NickList " + names + "|");
  ASSERT_TRUE(pendingReaches("abc", 20001));
  const std::string answer = get("/live/abc/poll?ack=0");
  const std::size_t at = answer.find("\n1|5|Ann|123 " + description + "\n2|7|Ann|\n");
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(answer.find(description, at + description.size()), std::string::npos);
  EXPECT_LT(answer.size(), description.size() + 20000 * 16 + 256);
  EXPECT_NE(answer.find("\n20001|7|Ann|\n"), std::string::npos);
  EXPECT_EQ(answer.find("-1||"), std::string::npos);
}

// The old routes carry no details, so events that waited for a first live
// take were counted without them; that take gives them within the same
// bounds: past them the rest is not taken and the hub connection closes.
TEST_F(LiveRoutesTest, DetailsGivenAtTheFirstLiveTakeStayWithinThePendingBound) {
  FakeHub hub;
  WebUserLimits limits;
  limits.maxPendingBytes = 1500 * 1024;
  start(hub.port(), kLongMs, kLongMs, limits);
  FakeHubPeer& bob = joinedWithHub(hub);
  const std::string description(1000 * 1024, 'd');
  bob.send("$MyINFO $ALL Ann " + description + "$ $LAN\x01$$1$|");
  bob.send("$MyINFO $ALL Cy " + description + "$ $LAN\x01$$2$|<Ann> hi|");
  ASSERT_TRUE(pendingReaches("abc", 3));
  const std::string answer = get("/live/abc/poll?ack=0");
  EXPECT_LT(answer.size(), limits.maxPendingBytes);
  EXPECT_NE(answer.find("live|3\n1|5|Ann|1 " + description +
                        "\n2|4||Too many hub events were waiting for this web user; "
                        "disconnected from the hub.\n3|12||too_many_events\n-1||\n"),
            std::string::npos);
  EXPECT_TRUE(turnUntil([&] { return bob.clientClosed(); }));
}

// A web user whose hub connection closed keeps its events and end notice
// for a hubtimeout, for polls that do not acknowledge them too; then it is
// forgotten, its polls notwithstanding, and answered unknown.
TEST_F(LiveRoutesTest, AWebUserWhoseHubClosedIsForgottenAHubtimeoutLaterWhateverItPolls) {
  FakeHub hub;
  start(hub.port(), /*hubtimeout=*/3000);
  FakeHubPeer& bob = joinedWithHub(hub);
  bob.send("<Cy> one|");
  ASSERT_TRUE(pendingReaches("abc", 1));
  EXPECT_EQ(get("/live/abc/poll?ack=0"), ok("live|1\n1|2|Cy|one\n"));
  bob.end();
  ASSERT_TRUE(turnUntil([&] { return loop_->users().find("abc")->hub->isClosed(); }));
  for (int i = 0; i < 3; ++i) {
    const std::string answer = get("/live/abc/poll?ack=0");
    EXPECT_NE(answer.find("\n1|2|Cy|one\n"), std::string::npos) << i;
    EXPECT_NE(answer.find("\n-1||\n"), std::string::npos) << i;
    clock_.advance(1000);
  }
  clock_.advance(1);
  settle();
  EXPECT_EQ(loop_->users().size(), 0u);
  EXPECT_NE(console_.text().find("(its hub connection closed a hubtimeout ago)"),
            std::string::npos);
  EXPECT_EQ(get("/live/abc/poll?ack=0"), kUnknown);
}

// ---- Sends ---------------------------------------------------------------

// A send repeated after a lost reply is answered done and not posted again;
// a number reused for another text, or one that runs backwards, is refused
// and posts nothing; a send refused for what it holds keeps its answer.
TEST_F(LiveRoutesTest, ASendIsActedOnOncePerNumber) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  EXPECT_EQ(get("/live/abc/say/1/hello%20there"), ok("sent|1\n"));
  EXPECT_EQ(get("/live/abc/say/1/hello%20there"), ok("done|1\n"));
  EXPECT_EQ(get("/live/abc/say/1/other"), ok("refused|1\n"));
  EXPECT_EQ(get("/live/abc/pm/1/Cy/hello%20there"), ok("refused|1\n"));
  EXPECT_EQ(get("/live/abc/pm/5/Cy/psst/with/slashes"), ok("sent|5\n"));
  EXPECT_EQ(get("/live/abc/pm/5/Cy/psst/with/slashes"), ok("done|5\n"));
  EXPECT_EQ(get("/live/abc/say/3/late"), ok("refused|3\n"));
  // Refused for its content: the number is used all the same.
  EXPECT_EQ(get("/live/abc/pm/6/C%20y/x"), ok("refused|6\n"));
  EXPECT_EQ(get("/live/abc/pm/6/C%20y/x"), ok("refused|6\n"));
  EXPECT_EQ(get("/live/abc/pm/6/Cy/x"), ok("refused|6\n"));
  EXPECT_EQ(get("/live/abc/pass/7/secret"), ok("refused|7\n"));
  EXPECT_EQ(get("/live/abc/say/8/last"), ok("sent|8\n"));
  EXPECT_EQ(get("/live/abc/say/1/hello%20there"), ok("done|1\n"));
  ASSERT_TRUE(bob.waitForReceived("<Bob> last|"));
  const std::string received = bob.received();
  const std::string expected = "<Bob> hello there|$To: Cy From: Bob $<Bob> psst/with/slashes|";
  EXPECT_NE(received.find(expected + "<Bob> last|"), std::string::npos) << received;
  for (const char* never : {"other", "late", "secret", "$To: Cy From: Bob $<Bob> x|"})
    EXPECT_EQ(received.find(never), std::string::npos) << never;
  EXPECT_NE(console_.text().find("Web request '/live/" + tagOf("abc") + "/pass/7/********' (6).."),
            std::string::npos);
  EXPECT_EQ(console_.text().find("secret"), std::string::npos);
}

// Once the hub connection is closed nothing can be sent: refused, and known
// so to a repeat.
TEST_F(LiveRoutesTest, ASendOverAClosedHubConnectionIsRefused) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  bob.end();
  ASSERT_TRUE(turnUntil([&] { return loop_->users().find("abc")->hub->isClosed(); }));
  EXPECT_EQ(get("/live/abc/say/1/hi"), ok("refused|1\n"));
  EXPECT_EQ(get("/live/abc/say/1/hi"), ok("refused|1\n"));
  EXPECT_NE(console_.text().find("The hub connection is closed; nothing sent."), std::string::npos);
}

// ---- Held polls ----------------------------------------------------------

// A held poll is answered in the turn its web user's first event arrives,
// with all that came in that turn, and the connection serves on.
TEST_F(LiveRoutesTest, HeldPollIsAnsweredByTheFirstEvent) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  const auto client = connect();
  send(*client, "/live/abc/poll?ack=0&wait=30000");
  ASSERT_TRUE(noReply(*client));
  EXPECT_EQ(loop_->heldPolls(), 1u);
  ASSERT_TRUE(bob.sendNow("<Cy> now|<Cy> also|"));
  EXPECT_EQ(nextReply(*client), ok("live|2\n1|2|Cy|now\n2|2|Cy|also\n"));
  EXPECT_EQ(loop_->heldPolls(), 0u);
  send(*client, "/live/abc/poll?ack=2&wait=30000");
  ASSERT_TRUE(noReply(*client));
  // A send of the web user's own wakes it as the hub's echo arrives.
  EXPECT_EQ(get("/live/abc/say/1/hi"), ok("sent|1\n"));
  ASSERT_TRUE(bob.waitForReceived("<Bob> hi|"));
  bob.send("<Bob> hi|");
  EXPECT_EQ(nextReply(*client), ok("live|3\n3|2|Bob|hi\n"));
}

// A hub connection that closes answers the held poll with the closed line.
TEST_F(LiveRoutesTest, HeldPollIsAnsweredWhenTheHubConnectionCloses) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  const auto client = connect();
  send(*client, "/live/abc/poll?ack=0&wait=30000");
  ASSERT_TRUE(noReply(*client));
  bob.end();
  const std::string answer = nextReply(*client);
  EXPECT_NE(answer.find("\n-1||\n"), std::string::npos) << answer;
  // Closed: later polls are answered at once.
  const std::size_t last = answer.find("live|") + 5;
  const std::string highest = answer.substr(last, answer.find('\n', last) - last);
  EXPECT_EQ(get("/live/abc/poll?ack=" + highest + "&wait=30000"),
            ok("live|" + highest + "\n-1||\n"));
}

// A newer poll ends the held one at once with the empty answer; a flood of
// them leaves one held, each earlier one answered, and the web user's
// events go to the newest alone.
TEST_F(LiveRoutesTest, ANewerPollEndsTheHeldOneWithTheEmptyAnswer) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  std::vector<std::unique_ptr<Client>> clients;
  for (std::size_t i = 0; i < 50; ++i) {
    clients.push_back(connect());
    send(*clients.back(), "/live/abc/poll?ack=0&wait=30000");
    if (i > 0) {
      EXPECT_EQ(nextReply(*clients[i - 1]), ok("live|0\n")) << i;
    }
  }
  EXPECT_TRUE(noReply(*clients.back()));
  EXPECT_EQ(loop_->heldPolls(), 1u);
  // A poll refused for its acknowledgement changes nothing, the held one included.
  EXPECT_EQ(get("/live/abc/poll?ack=5&wait=30000"), bad("ack ahead of the last event given, 0"));
  EXPECT_TRUE(noReply(*clients.back()));
  ASSERT_TRUE(bob.sendNow("<Cy> to the last|"));
  EXPECT_EQ(nextReply(*clients.back()), ok("live|1\n1|2|Cy|to the last\n"));
  for (std::size_t i = 0; i + 1 < 50; ++i) {
    clients[i]->take();
    EXPECT_EQ(clients[i]->arrived, "") << i;
  }
  // Not acknowledged yet: the next poll, wherever it comes from, has it at once.
  send(*clients[0], "/live/abc/poll?ack=0&wait=30000");
  EXPECT_EQ(nextReply(*clients[0]), ok("live|1\n1|2|Cy|to the last\n"));
}

// A held poll's client that goes away frees it at once, and the web user's
// silence counts from then.
TEST_F(LiveRoutesTest, HeldPollWhoseClientGoesAwayIsFreed) {
  FakeHub hub;
  start(hub.port(), /*hubtimeout=*/9000);
  FakeHubPeer& bob = joinedWithHub(hub);
  for (const bool reset : {false, true}) {
    auto client = connect();
    send(*client, "/live/abc/poll?ack=0&wait=3000");
    ASSERT_TRUE(noReply(*client));
    ASSERT_EQ(loop_->heldPolls(), 1u);
    if (reset) {
      client->peer.closeWithReset();
    } else {
      client->peer.close();
    }
    ASSERT_TRUE(turnUntil([&] { return loop_->connectionsInFlight() == 0; })) << reset;
    EXPECT_EQ(loop_->heldPolls(), 0u);
  }
  clock_.advance(9000);
  settle();
  EXPECT_EQ(loop_->users().size(), 1u);
  clock_.advance(1);
  settle();
  EXPECT_EQ(loop_->users().size(), 0u);
  EXPECT_TRUE(bob.waitForClientClose());
}

// A held poll counts as the web user's activity: its silence restarts when
// the poll comes and again when it is answered, here at its wait.
TEST_F(LiveRoutesTest, AWebUserWhosePollsAreHeldStaysAcrossHubtimeouts) {
  FakeHub hub;
  start(hub.port(), /*hubtimeout=*/3000);
  joinedWithHub(hub);
  const auto client = connect();
  for (int i = 0; i < 5; ++i) {
    send(*client, "/live/abc/poll?ack=0&wait=60000");
    ASSERT_TRUE(noReply(*client));
    clock_.advance(1000);
    EXPECT_EQ(nextReply(*client), ok("live|0\n")) << i;
    clock_.advance(2999);
  }
  EXPECT_EQ(loop_->users().size(), 1u);
}

// ---- Leave ---------------------------------------------------------------

// The leave ends the hub connection at once, ends a held poll, and forgets
// the CID: the next request is answered unknown and a join creates anew.
TEST_F(LiveRoutesTest, LeaveClosesTheHubConnectionAtOnceAndForgetsTheCid) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  const auto held = connect();
  send(*held, "/live/abc/poll?ack=0&wait=30000");
  ASSERT_TRUE(noReply(*held));
  EXPECT_EQ(get("/live/abc/leave"), ok("left\n"));
  EXPECT_EQ(nextReply(*held), ok("live|0\n"));
  // Closed in the turn of the leave, as a client's normal end.
  EXPECT_TRUE(bob.waitForClientClose());
  EXPECT_FALSE(bob.clientReset());
  EXPECT_EQ(loop_->users().size(), 0u);
  EXPECT_NE(console_.text().find("User CID '" + tagOf("abc") + "' left; closing hub 0x"),
            std::string::npos);
  EXPECT_EQ(get("/live/abc/poll?ack=0"), kUnknown);
  EXPECT_EQ(get("/live/abc/leave"), kUnknown);
  join("abc", "Bob");
  EXPECT_TRUE(turnUntil([&] { return hub.connectionCount() == 2; }));
}

// ---- Kept connections ----------------------------------------------------

// Requests pipelined in one write are answered in order on the one
// connection, a held poll among them too: those behind it wait for it.
TEST_F(LiveRoutesTest, PipelinedRequestsAreAnsweredInOrder) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  const auto client = connect();
  ASSERT_TRUE(client->peer.sendAll(request("/live/abc/say/1/a") + request("/live/abc/poll?ack=0") +
                                   request("/live/abc/poll?ack=0&wait=30000") +
                                   request("/live/abc/say/2/b") + request("/live/nobody/leave")));
  EXPECT_EQ(nextReply(*client), ok("sent|1\n"));
  EXPECT_EQ(nextReply(*client), ok("live|0\n"));
  ASSERT_TRUE(noReply(*client));
  ASSERT_TRUE(bob.waitForReceived("<Bob> a|"));
  EXPECT_EQ(bob.received().find("<Bob> b|"), std::string::npos);
  bob.send("<Bob> a|");
  EXPECT_EQ(nextReply(*client), ok("live|1\n1|2|Bob|a\n"));
  EXPECT_EQ(nextReply(*client), ok("sent|2\n"));
  EXPECT_EQ(nextReply(*client), kUnknown);
  EXPECT_FALSE(client->ended);
}

// A thousand pipelined requests: each answered, in order, and the
// connection stays open for more.
TEST_F(LiveRoutesTest, AThousandPipelinedRequestsAreEachAnswered) {
  FakeHub hub;
  start(hub.port());
  joinedWithHub(hub);
  const auto client = connect();
  std::string requests;
  for (int i = 1; i <= 1000; ++i)
    requests +=
        request(i % 2 ? "/live/abc/poll?ack=0" : "/live/abc/say/" + std::to_string(i) + "/x");
  ASSERT_TRUE(client->peer.sendAll(requests));
  for (int i = 1; i <= 1000; ++i) {
    const std::string expected = i % 2 ? ok("live|0\n") : ok("sent|" + std::to_string(i) + "\n");
    ASSERT_EQ(nextReply(*client), expected) << i;
  }
  send(*client, "/live/abc/say/1000/x");
  EXPECT_EQ(nextReply(*client), ok("done|1000\n"));
}

// A kept connection with no request on its way is closed after 30 s, logged;
// a request begun has webtimeout from its first bytes, not from the last reply.
TEST_F(LiveRoutesTest, AnIdleKeptConnectionIsClosedAfterThirtySeconds) {
  FakeHub hub;
  start(hub.port(), kLongMs, /*webtimeout=*/3000);
  joinedWithHub(hub);
  const auto idle = connect();
  send(*idle, "/live/abc/poll?ack=0");
  EXPECT_EQ(nextReply(*idle), ok("live|0\n"));
  const auto slow = connect();
  send(*slow, "/live/abc/poll?ack=0");
  EXPECT_EQ(nextReply(*slow), ok("live|0\n"));
  clock_.advance(29000);
  ASSERT_TRUE(slow->peer.sendAll("GET /live/abc/po"));
  clock_.advance(999);
  ASSERT_TRUE(noReply(*idle));
  clock_.advance(1);
  EXPECT_TRUE(turnUntil([&] {
    idle->take();
    return idle->ended;
  }));
  EXPECT_NE(console_.text().find("Closed a kept web connection idle for 30 s."), std::string::npos);
  ASSERT_TRUE(noReply(*slow));
  clock_.advance(1999);
  ASSERT_TRUE(slow->peer.sendAll("ll?ack=0 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(nextReply(*slow), ok("live|0\n"));
}

struct ClosingRequest {
  const char* name;
  std::string request;
};
void PrintTo(const ClosingRequest& row, std::ostream* out) { *out << row.name; }

class LiveClosingRequest : public LiveRoutesTest,
                           public testing::WithParamInterface<ClosingRequest> {};

// A client that does not ask to keep the connection has it closed behind
// the reply, which says so; so has one whose second request is of the old
// routes, whose reply is as it always was.
TEST_P(LiveClosingRequest, EndsTheConnectionBehindItsReply) {
  FakeHub hub;
  start(hub.port());
  joinedWithHub(hub);
  const auto client = connect();
  ASSERT_TRUE(client->peer.sendAll(GetParam().request));
  const std::string answer = nextReply(*client);
  const bool old = answer.find("live|") == std::string::npos;
  EXPECT_EQ(answer, old ? ok("0||\n") : expectedReply("200 OK", "live|0\n", /*close=*/true));
  EXPECT_TRUE(turnUntil([&] {
    client->take();
    return client->ended;
  }));
  EXPECT_EQ(client->arrived, "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LiveClosingRequest,
    testing::Values(
        ClosingRequest{"ConnectionClose", request("/live/abc/poll?ack=0", "Connection: close\r\n")},
        ClosingRequest{"CloseAmongOptions",
                       request("/live/abc/poll?ack=0", "connection:  Upgrade, CLOSE \r\n")},
        ClosingRequest{"Http10", "GET /live/abc/poll?ack=0 HTTP/1.0\r\n\r\n"},
        ClosingRequest{"OldRouteSecond", request("/abc") + request("/live/abc/poll?ack=0")}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// What a client sends behind its held poll is kept for after it, up to a
// head's cap; past it that connection alone is closed, logged.
TEST_F(LiveRoutesTest, TooMuchBehindAHeldPollEndsThatConnectionAlone) {
  FakeHub hub;
  start(hub.port());
  joinedWithHub(hub);
  const auto other = connect();
  send(*other, "/live/abc/say/1/x");
  EXPECT_EQ(nextReply(*other), ok("sent|1\n"));
  const auto client = connect();
  send(*client, "/live/abc/poll?ack=0&wait=30000");
  ASSERT_TRUE(noReply(*client));
  ASSERT_TRUE(client->peer.sendAll(std::string(70 * 1024, 'x')));
  EXPECT_TRUE(turnUntil([&] {
    client->take();
    return client->ended;
  }));
  EXPECT_NE(console_.text().find("Closed a web connection that sent more than 65536 bytes behind "
                                 "its held poll."),
            std::string::npos);
  EXPECT_EQ(loop_->heldPolls(), 0u);
  send(*other, "/live/abc/say/2/y");
  EXPECT_EQ(nextReply(*other), ok("sent|2\n"));
}

// A connection that sends many requests at once has a share of them
// answered per turn; a poll that comes meanwhile on another connection is
// answered in the same turn, not behind all of them.
TEST_F(LiveRoutesTest, ManyRequestsAtOnceTakeTheirShareOfATurn) {
  FakeHub hub;
  start(hub.port());
  joinedWithHub(hub);
  const auto busy = connect();
  const int count = 1000;
  std::string requests;
  for (int i = 0; i < count; ++i) requests += request("/live/abc/poll?ack=0");
  ASSERT_TRUE(busy->peer.sendAll(requests));
  const auto other = connect();
  send(*other, "/live/abc/say/1/x");
  loop_->turn(0);
  other->take();
  EXPECT_EQ(other->cutReply(), ok("sent|1\n"));
  busy->take();
  int answered = 0;
  while (busy->cutReply() == ok("live|0\n")) ++answered;
  // The first request with its accept, then the connections with a request
  // to read take turns, a request each: the other, answered at its accept,
  // leaves the whole of the turn's budget to the busy one.
  EXPECT_EQ(answered, WebConnections::kRequestsPerTurn + 1);
  for (; answered < count; ++answered) ASSERT_EQ(nextReply(*busy), ok("live|0\n")) << answered;
  EXPECT_FALSE(busy->ended);
}

// Behind a trusted proxy that keeps its connections, each request counts
// under the client its head names while it is in flight, a held poll for
// as long as it is held; between requests the connection counts for nobody.
TEST_F(LiveRoutesTest, AProxysKeptConnectionCountsUnderEachRequestsClient) {
  FakeHub hub;
  settings_.trustedproxies = {0x7f000001};
  settings_.webconnectionsperaddress = 1;
  start(hub.port());
  joinedWithHub(hub);
  const std::string fromA = "X-Forwarded-For: 192.0.2.1\r\n";
  const std::string fromB = "X-Forwarded-For: 192.0.2.2\r\n";
  const auto first = connect();
  send(*first, "/live/abc/say/1/x", fromA);
  EXPECT_EQ(nextReply(*first), ok("sent|1\n"));
  const auto second = connect();
  send(*second, "/live/abc/say/2/x", fromA);
  EXPECT_EQ(nextReply(*second), ok("sent|2\n")) << "the first counts for nobody between requests";
  send(*first, "/live/abc/poll?ack=0&wait=30000", fromA);
  ASSERT_TRUE(noReply(*first));
  send(*second, "/live/abc/say/3/x", fromA);
  EXPECT_EQ(nextReply(*second), "") << "A's held poll is its one connection";
  EXPECT_TRUE(second->ended);
  EXPECT_NE(console_.text().find("Refused a connection from 192.0.2.1"), std::string::npos);
  const auto third = connect();
  send(*third, "/live/abc/say/3/x", fromB);
  EXPECT_EQ(nextReply(*third), ok("sent|3\n"));
}

}  // namespace

namespace {

// The live creating request is answered on its kept connection, and the
// first poll sent on that connection is answered there; a repeat creates
// nothing; a nick the hub could not take is refused with its reason.
TEST_F(LiveRoutesTest, TheLiveJoinKeepsItsConnectionForTheFirstPoll) {
  FakeHub hub;
  start(hub.port());
  const auto client = connect();
  send(*client, "/live/abc/join/Bob");
  EXPECT_EQ(nextReply(*client), ok("joined\n"));
  ASSERT_EQ(loop_->users().size(), 1u);
  EXPECT_EQ(loop_->users().find("abc")->hub->session().nick(), "Bob");
  send(*client, "/live/abc/poll?ack=0");
  EXPECT_EQ(nextReply(*client).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_FALSE(client->ended);
  send(*client, "/live/abc/join/Bob");
  EXPECT_EQ(nextReply(*client), ok("joined\n"));
  EXPECT_EQ(loop_->users().size(), 1u);
  send(*client, "/live/abd/join/B%7Cob");
  EXPECT_EQ(nextReply(*client), bad("no web user can be made so"));
  EXPECT_EQ(loop_->users().find("abd"), nullptr);
}

// The same command on either family logs the same lines and does the same
// thing at the hub.
TEST_F(LiveRoutesTest, TheSameCommandOnEitherFamilyLogsAndSendsTheSame) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  const struct {
    const char* old;
    const char* live;
    const char* line;
    const char* wire;
  } cases[] = {
      {"/abc/say/hi", "/live/abc/say/1/hi", "Posted to mainchat.", "<Bob> hi|"},
      {"/abc/SAY/ho", "/live/abc/Say/2/ho", "Posted to mainchat.", "<Bob> ho|"},
      {"/abc/pm/Cy/yo", "/live/abc/pm/3/Cy/yo", "Dispatched private message.",
       "$To: Cy From: Bob $<Bob> yo|"},
      {"/abc/pm/C%20y/yo", "/live/abc/pm/4/C%20y/yo", "Malformed request.", ""},
      {"/abc/pass/pw", "/live/abc/pass/5/pw", "No password was asked for; nothing sent.", ""},
  };
  for (const auto& each : cases) {
    for (const char* path : {each.old, each.live}) {
      const std::size_t sentFrom = bob.received().size();
      const std::size_t from = console_.text().size();
      get(path);
      settle();
      const std::string logged = console_.text().substr(from);
      EXPECT_NE(logged.find(std::string("* ") + each.line), std::string::npos) << path << logged;
      if (*each.wire != '\0') {
        turnUntil([&] { return bob.received().size() >= sentFrom + std::strlen(each.wire); });
      }
      EXPECT_EQ(bob.received().substr(sentFrom), each.wire) << path;
    }
  }
}

}  // namespace
