// The live stream in this process, on a loopback listener, with a clock the
// test moves by hand: a stream resumed after the number its client names,
// the events of a turn in one write, the end after the last event, one
// stream or held poll per web user, a stream cut or left unread that loses
// nothing, the keep-alive, the acknowledgement on its own, and a defined
// answer for bad input. Clients and the hub are real loopback peers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/LiveStreams.h"
#include "gateway/users/LiveEvents.h"
#include "tests/support/FakeHub.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"

using namespace tolvane;

namespace {

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
    "Content-Type: text/event-stream\r\nX-Accel-Buffering: no\r\nConnection: close\r\n\r\n:\n\n";

std::string plain(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
         "Content-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}
std::string bad(std::string_view reason) {
  return plain("400 Bad Request", "bad|" + std::string(reason) + "\n");
}
// A chat line of Cy's as the stream frames it.
std::string frame(std::uint64_t number, std::string_view text) {
  const std::string n = std::to_string(number);
  return "id: " + n + "\ndata: " + n + "|2|Cy|" + std::string(text) + "\n\n";
}
constexpr std::string_view kEnd = "event: end\ndata: -1||\n\n";

std::string request(std::string_view path, std::string_view headers = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(headers) + "\r\n";
}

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
};

class LiveStreamTest : public InProcessLoop {
 protected:
  void settle() {
    for (int i = 0; i < 20; ++i) loop_->turn(1);
  }
  std::unique_ptr<Client> open(std::string_view path, std::string_view headers = "",
                               int receiveBuffer = 0) {
    auto client = std::make_unique<Client>();
    client->peer = loopback::connectTo(webport_, receiveBuffer);
    EXPECT_TRUE(client->peer.valid());
    EXPECT_TRUE(client->peer.sendAll(request(path, headers)));
    return client;
  }
  // Turns until what arrived holds `text` (or the connection ended).
  bool arrives(Client& client, std::string_view text) {
    return turnUntil([&] {
             client.take();
             return client.arrived.find(text) != std::string::npos || client.ended;
           }) &&
           client.arrived.find(text) != std::string::npos;
  }
  bool endsAfter(Client& client) {
    return turnUntil([&] {
      client.take();
      return client.ended;
    });
  }
  // A whole reply of a connection of its own, up to the server's close.
  std::string get(std::string_view path, std::string_view headers = "") {
    const auto client = open(path, headers);
    std::string whole;
    turnUntil([&] {
      client->take();
      const std::size_t head = client->arrived.find("\r\n\r\n");
      const std::size_t at = client->arrived.find("Content-Length: ");
      if (head != std::string::npos && at != std::string::npos && at < head &&
          client->arrived.size() >= head + 4 + std::stoul(client->arrived.substr(at + 16))) {
        whole = client->arrived;
        return true;
      }
      return client->ended;
    });
    return whole;
  }
  FakeHubPeer& joinedWithHub(FakeHub& hub, std::string_view cid = "abc") {
    EXPECT_EQ(get("/" + std::string(cid) + "/join/Bob"), plain("200 OK", "0||"));
    EXPECT_TRUE(turnUntil([&] { return hub.connectionCount() >= 1; }));
    FakeHubPeer& peer = hub.peer(hub.connectionCount() - 1);
    peer.send("$Lock EXTENDEDPROTOCOLabc Pk=fake|");
    EXPECT_TRUE(
        turnUntil([&] { return loop_->users().find(std::string(cid))->hub->session().greeted(); }));
    EXPECT_EQ(get("/" + std::string(cid)), plain("200 OK", "0||\n4||Found a hub.\n"));
    return peer;
  }
  // Every event the web user got, handed out or not.
  std::size_t eventsOf(std::string_view cid) {
    const WebUser* user = loop_->users().find(std::string(cid));
    return user->events.arrived().size() + user->events.highestGiven();
  }
  // Cy says lines "1".."count" and the service has them.
  void hubSays(FakeHubPeer& hub, int count) {
    const std::size_t before = eventsOf("abc");
    std::string lines;
    for (int i = 1; i <= count; ++i) lines += "<Cy> " + std::to_string(i) + "|";
    ASSERT_TRUE(hub.sendNow(lines));
    ASSERT_TRUE(
        turnUntil([&] { return eventsOf("abc") == before + static_cast<std::size_t>(count); }));
  }
};

// ---- Resuming -------------------------------------------------------------

struct ResumeCase {
  const char* name;
  std::string path;
  std::string headers;
  std::uint64_t firstExpected;
};

// Three events wait, one acknowledged by a poll; a stream starts after the
// number its client names, the header before the query, the last
// acknowledgement when it names none, and hands out exactly what follows.
TEST_F(LiveStreamTest, AResumedStreamHandsOutExactlyWhatCameAfterTheNumberNamed) {
  const ResumeCase cases[] = {
      {"the header", "/live/abc/stream", "Last-Event-ID: 2\r\n", 3},
      {"the header over the query", "/live/abc/stream?ack=1", "Last-Event-ID: 2\r\n", 3},
      {"the query", "/live/abc/stream?ack=2", "", 3},
      {"neither: the last acknowledgement", "/live/abc/stream", "", 3},
  };
  for (const ResumeCase& c : cases) {
    FakeHub hub;
    start(hub.port());
    FakeHubPeer& bob = joinedWithHub(hub);
    hubSays(bob, 3);
    ASSERT_EQ(get("/live/abc/poll?ack=0"),
              plain("200 OK", "live|3\n1|2|Cy|1\n2|2|Cy|2\n3|2|Cy|3\n"));
    ASSERT_EQ(get("/live/abc/ack?ack=2"), plain("200 OK", "acked|2\n")) << c.name;
    const auto client = open(c.path, c.headers);
    ASSERT_TRUE(arrives(*client, frame(3, "3"))) << c.name << ": " << client->arrived;
    EXPECT_EQ(client->arrived, kStreamHead + frame(3, "3")) << c.name;
    loop_.reset();
  }
}

// The events of one turn leave in one write, in order, and each later
// event follows as it comes, on the same open stream.
TEST_F(LiveStreamTest, EventsArePushedAsTheyComeOnTheOpenStream) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  const auto client = open("/live/abc/stream?ack=0");
  ASSERT_TRUE(arrives(*client, kStreamHead));
  EXPECT_EQ(loop_->liveStreams(), 1u);
  hubSays(bob, 3);
  ASSERT_TRUE(arrives(*client, frame(3, "3")));
  EXPECT_EQ(client->arrived, kStreamHead + frame(1, "1") + frame(2, "2") + frame(3, "3"));
  ASSERT_TRUE(bob.sendNow("<Cy> later|"));
  ASSERT_TRUE(arrives(*client, frame(4, "later")));
  EXPECT_FALSE(client->ended);
}

// The hub connection's end comes as its numbered end event (the code the
// page decides by) behind every event before it, the end behind them all,
// and then the stream closes.
TEST_F(LiveStreamTest, TheEndArrivesBehindTheLastEventBeforeTheStreamCloses) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  const auto client = open("/live/abc/stream?ack=0");
  ASSERT_TRUE(arrives(*client, kStreamHead));
  hubSays(bob, 2);
  bob.end();
  ASSERT_TRUE(endsAfter(*client));
  const std::string body = client->arrived.substr(kStreamHead.size());
  ASSERT_GE(body.size(), kEnd.size());
  EXPECT_EQ(body.substr(0, frame(1, "1").size() + frame(2, "2").size()),
            frame(1, "1") + frame(2, "2"));
  EXPECT_EQ(body.substr(body.size() - kEnd.size()), kEnd) << body;
  const std::size_t endEvent = body.find("id: 3\ndata: 3|12||");
  ASSERT_NE(endEvent, std::string::npos) << body;
  // A stream of a closed hub connection: what waits, then the end at once.
  const auto again = open("/live/abc/stream?ack=2");
  ASSERT_TRUE(endsAfter(*again));
  EXPECT_EQ(again->arrived.substr(again->arrived.size() - kEnd.size()), kEnd);
}

// One stream or held poll per web user: a newer stream closes the older
// one, and a poll ends the stream; the events go to the newest alone.
TEST_F(LiveStreamTest, ANewerStreamOrPollEndsTheOlderStream) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  const auto first = open("/live/abc/stream?ack=0");
  ASSERT_TRUE(arrives(*first, kStreamHead));
  const auto second = open("/live/abc/stream?ack=0");
  ASSERT_TRUE(arrives(*second, kStreamHead));
  ASSERT_TRUE(endsAfter(*first));
  EXPECT_EQ(first->arrived, kStreamHead);
  EXPECT_EQ(loop_->liveStreams(), 1u);
  hubSays(bob, 1);
  ASSERT_TRUE(arrives(*second, frame(1, "1")));
  const auto poll = open("/live/abc/poll?ack=0&wait=30000");
  ASSERT_TRUE(endsAfter(*second));
  settle();
  EXPECT_EQ(loop_->heldPolls(), 0u);  // one event waits: answered at once
  EXPECT_EQ(loop_->liveStreams(), 0u);
}

// ---- Nothing lost -----------------------------------------------------------

// A client whose connection is reset after the system took the bytes of
// its events, and one that stops reading and is cut at the reply bound,
// lose nothing: the next stream hands out everything not acknowledged.
TEST_F(LiveStreamTest, AStreamCutOrLeftUnreadLosesNothing) {
  FakeHub hub;
  start(hub.port(), kLongMs, /*webtimeout=*/5000);
  FakeHubPeer& bob = joinedWithHub(hub);
  {
    const auto cut = open("/live/abc/stream?ack=0");
    ASSERT_TRUE(arrives(*cut, kStreamHead));
    hubSays(bob, 2);
    ASSERT_TRUE(arrives(*cut, frame(1, "1")));
    cut->peer.closeWithReset();
    ASSERT_TRUE(turnUntil([&] { return loop_->liveStreams() == 0; }));
  }
  // Big enough lines that a client reading nothing leaves most unsent.
  const std::string big(4000, 'x');
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "<Cy> " + big + "|";
  {
    const auto unread = open("/live/abc/stream?ack=0", "", 4096);
    ASSERT_TRUE(turnUntil([&] { return loop_->liveStreams() == 1; }));
    bob.send(lines);
    ASSERT_TRUE(turnUntil([&] { return eventsOf("abc") == 2002; }));
    settle();
    clock_.advance(4999);
    settle();
    EXPECT_EQ(loop_->liveStreams(), 1u);
    clock_.advance(1);
    settle();
    EXPECT_EQ(loop_->liveStreams(), 0u);
    EXPECT_NE(console_.text().find("Closed a live stream whose client took nothing for 5 s."),
              std::string::npos);
  }
  const auto next = open("/live/abc/stream", "Last-Event-ID: 0\r\n");
  ASSERT_TRUE(arrives(*next, "id: 2002\n"));
  EXPECT_EQ(next->arrived.substr(kStreamHead.size(), frame(1, "1").size() + frame(2, "2").size()),
            frame(1, "1") + frame(2, "2"));
  EXPECT_NE(next->arrived.find("id: 3\ndata: 3|2|Cy|" + big + "\n\n"), std::string::npos);
}

// A stream with nothing to say writes a comment line at its keep-alive,
// and counts as the web user asking all the while.
TEST_F(LiveStreamTest, AQuietStreamIsKeptAliveAndKeepsItsWebUser) {
  FakeHub hub;
  start(hub.port(), /*hubtimeout=*/20000);
  joinedWithHub(hub);
  const auto client = open("/live/abc/stream?ack=0");
  ASSERT_TRUE(arrives(*client, kStreamHead));
  clock_.advance(LiveStreams::kKeepAliveMs - 1);
  settle();
  client->take();
  EXPECT_EQ(client->arrived, kStreamHead);
  clock_.advance(1);
  ASSERT_TRUE(arrives(*client, kStreamHead + ":\n\n"));
  clock_.advance(LiveStreams::kKeepAliveMs);
  ASSERT_TRUE(arrives(*client, kStreamHead + ":\n\n:\n\n"));
  EXPECT_EQ(loop_->users().size(), 1u);
}

// ---- Bad input --------------------------------------------------------------

struct BadStream {
  const char* name;
  std::string path;
  std::string headers;
  std::string answer;
};

// Two events were handed out and one acknowledged: every bad number is
// refused with its reason and changes nothing; a Range is passed over.
TEST_F(LiveStreamTest, BadInputIsAnsweredAndChangesNothing) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  hubSays(bob, 2);
  ASSERT_EQ(get("/live/abc/poll?ack=0"), plain("200 OK", "live|2\n1|2|Cy|1\n2|2|Cy|2\n"));
  ASSERT_EQ(get("/live/abc/ack?ack=1"), plain("200 OK", "acked|1\n"));
  const BadStream cases[] = {
      {"a header not a number", "/live/abc/stream", "Last-Event-ID: two\r\n",
       bad("Last-Event-ID not a number")},
      {"a negative header", "/live/abc/stream", "Last-Event-ID: -1\r\n",
       bad("Last-Event-ID not a number")},
      {"a query not a number", "/live/abc/stream?ack=x", "", bad("ack not a number")},
      {"ahead of what was sent", "/live/abc/stream", "Last-Event-ID: 3\r\n",
       bad("ack ahead of the last event given, 2")},
      {"below the last acknowledgement", "/live/abc/stream?ack=0", "",
       bad("ack below the last ack, 1")},
      {"an ack ahead", "/live/abc/ack?ack=9", "", bad("ack ahead of the last event given, 2")},
      {"an ack without its number", "/live/abc/ack", "", bad("ack missing")},
      {"a stream with a body", "/live/abc/stream", "Content-Length: 3\r\n", ""},
  };
  for (const BadStream& c : cases) {
    const std::string answer = get(c.path, c.headers);
    if (c.answer.empty()) {
      EXPECT_EQ(answer.substr(0, 24), "HTTP/1.1 400 Bad Request") << c.name;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
    EXPECT_EQ(loop_->liveStreams(), 0u) << c.name;
  }
  EXPECT_EQ(loop_->users().find("abc")->events.lastAcknowledged(), 1u);
  const auto ranged = open("/live/abc/stream", "Range: bytes=5-\r\n");
  ASSERT_TRUE(arrives(*ranged, frame(2, "2")));
  EXPECT_EQ(ranged->arrived, kStreamHead + frame(2, "2"));
}

// A stream asked for behind another request on one connection opens once
// that is answered; requests behind the stream are never answered, and past
// a head's cap of them the connection alone is closed.
TEST_F(LiveStreamTest, RequestsPipelinedAroundAStreamHaveADefinedEnd) {
  FakeHub hub;
  start(hub.port());
  FakeHubPeer& bob = joinedWithHub(hub);
  hubSays(bob, 1);
  auto client = std::make_unique<Client>();
  client->peer = loopback::connectTo(webport_);
  ASSERT_TRUE(client->peer.sendAll(request("/live/abc/say/1/hi") +
                                   request("/live/abc/stream?ack=0") +
                                   request("/live/abc/say/2/never")));
  ASSERT_TRUE(arrives(*client, frame(1, "1")));
  EXPECT_EQ(client->arrived, plain("200 OK", "sent|1\n") + kStreamHead + frame(1, "1"));
  ASSERT_TRUE(bob.waitForReceived("<Bob> hi|"));
  const std::string flood(70000, 'x');
  ASSERT_TRUE(client->peer.sendAll(flood));
  ASSERT_TRUE(endsAfter(*client));
  EXPECT_NE(console_.text().find("sent more than 65536 bytes behind its live stream"),
            std::string::npos);
  EXPECT_EQ(loop_->users().size(), 1u);
}

}  // namespace
