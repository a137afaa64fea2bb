// The hub's chat rate: each web user's lines (main chat and private messages
// together) go out evenly spaced, in the order said, one web user's never
// holding back another's, within bounds whose end closes the hub connection
// with its notice. First the pacer alone, then through both route families
// in this process, with a clock the test moves and a real loopback hub.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/users/ChatPacer.h"
#include "tests/support/FakeHub.h"
#include "tests/support/FakeHubPeer.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"

using namespace tolvane;

namespace {

using Line = ChatPacer::Line;
using Offer = ChatPacer::Offer;

Line say(std::string text) { return {false, "", std::move(text)}; }

// 5 lines in 10 s: 2001 ms apart.
constexpr std::uint64_t kGap = 2001;

std::vector<std::string> takeTexts(ChatPacer& pacer, std::uint64_t now, std::uint64_t user = 1) {
  std::vector<std::pair<std::uint64_t, Line>> due;
  pacer.takeDue(now, due);
  std::vector<std::string> texts;
  for (auto& [id, line] : due) {
    EXPECT_EQ(id, user);
    texts.push_back(line.text);
  }
  return texts;
}

TEST(ChatPacerTest, LinesGoEvenlySpacedInTheOrderSaid) {
  ChatPacer pacer(5, 10000);
  std::vector<Line> lines;
  for (int i = 0; i < 7; ++i) lines.push_back(say("l" + std::to_string(i)));
  EXPECT_EQ(pacer.offer(1, lines[0], 100), Offer::SendNow);
  EXPECT_EQ(lines[0].text, "l0");  // left to the caller to send
  for (std::size_t i = 1; i < 7; ++i) EXPECT_EQ(pacer.offer(1, lines[i], 100), Offer::Queued);
  EXPECT_EQ(pacer.waiting(1), 6u);
  EXPECT_EQ(pacer.nextDeadline(), 100 + kGap);
  // One a gap; never early, and none of a window of 10 s, both its ends
  // included, holds more than 5.
  EXPECT_TRUE(takeTexts(pacer, 100 + kGap - 1).empty());
  for (std::uint64_t i = 1; i < 7; ++i) {
    EXPECT_EQ(takeTexts(pacer, 100 + i * kGap), std::vector<std::string>{"l" + std::to_string(i)});
  }
  EXPECT_EQ(pacer.nextDeadline(), UINT64_MAX);
}

// A turn that comes late sends the line then, and the next one a whole gap
// after that, not sooner: the hub counts lines as they arrive.
TEST(ChatPacerTest, ALateTurnPushesTheNextLineBackByItsDelay) {
  ChatPacer pacer(5, 10000);
  Line a = say("a"), b = say("b"), c = say("c");
  pacer.offer(1, a, 0);
  pacer.offer(1, b, 0);
  pacer.offer(1, c, 0);
  EXPECT_EQ(takeTexts(pacer, kGap + 700), std::vector<std::string>{"b"});
  EXPECT_TRUE(takeTexts(pacer, 2 * kGap + 699).empty());
  EXPECT_EQ(takeTexts(pacer, 2 * kGap + 700), std::vector<std::string>{"c"});
  // A line said long after the last goes at once.
  Line d = say("d");
  EXPECT_EQ(pacer.offer(1, d, 3 * kGap + 700), Offer::SendNow);
}

TEST(ChatPacerTest, EachWebUserHasItsOwnQueue) {
  ChatPacer pacer(5, 10000);
  Line a1 = say("a1"), a2 = say("a2"), b1 = say("b1"), b2 = say("b2");
  EXPECT_EQ(pacer.offer(1, a1, 0), Offer::SendNow);
  EXPECT_EQ(pacer.offer(1, a2, 0), Offer::Queued);
  EXPECT_EQ(pacer.offer(2, b1, 500), Offer::SendNow);
  EXPECT_EQ(pacer.offer(2, b2, 500), Offer::Queued);
  std::vector<std::pair<std::uint64_t, Line>> due;
  pacer.takeDue(500 + kGap, due);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].first, 1u);
  EXPECT_EQ(due[0].second.text, "a2");
  EXPECT_EQ(due[1].first, 2u);
  EXPECT_EQ(due[1].second.text, "b2");
  // A forgotten web user's lines go with it.
  Line a3 = say("a3"), a4 = say("a4");
  pacer.offer(1, a3, 500 + kGap);
  pacer.offer(1, a4, 500 + kGap);
  pacer.forget(1);
  EXPECT_EQ(pacer.waiting(1), 0u);
  EXPECT_EQ(pacer.nextDeadline(), UINT64_MAX);
}

TEST(ChatPacerTest, TheQueueIsBoundedInLinesAndBytes) {
  struct Case {
    const char* name;
    ChatPacerLimits limits;
    std::size_t lineBytes;
    std::size_t kept;  // lines queued before one is refused
  };
  const Case cases[] = {
      {"lines", {3, 1 << 20}, 10, 3},
      {"bytes", {100, 25}, 10, 2},
      {"one line past the bytes", {100, 5}, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatPacer pacer(5, 10000, c.limits);
    Line first = say("x");
    ASSERT_EQ(pacer.offer(1, first, 0), Offer::SendNow);
    for (std::size_t i = 0; i < c.kept; ++i) {
      Line line = say(std::string(c.lineBytes, 'q'));
      EXPECT_EQ(pacer.offer(1, line, 0), Offer::Queued);
    }
    Line over = say(std::string(c.lineBytes, 'q'));
    EXPECT_EQ(pacer.offer(1, over, 0), Offer::TooMuch);
    EXPECT_EQ(pacer.waiting(1), c.kept);
    // A private message's addressee counts too.
    if (c.kept > 0) {
      takeTexts(pacer, kGap);
      Line pm{true, std::string(c.lineBytes, 'n'), std::string(c.lineBytes, 'q')};
      EXPECT_EQ(pacer.offer(1, pm, kGap),
                c.limits.maxBytes < 1000 ? Offer::TooMuch : Offer::Queued);
    }
  }
}

TEST(ChatPacerTest, NoLinesMeansNoPacing) {
  ChatPacer pacer(0, 10000);
  for (int i = 0; i < 50; ++i) {
    Line line = say("l");
    EXPECT_EQ(pacer.offer(1, line, 0), Offer::SendNow);
  }
  EXPECT_EQ(pacer.nextDeadline(), UINT64_MAX);
}

// ---- Through the routes ----------------------------------------------------

class ChatRateRoutesTest : public InProcessLoop {
 protected:
  void startPaced(std::uint16_t hubport, ChatPacerLimits chat = {}) {
    settings_.chatlines = 5;
    settings_.chatseconds = 10;
    WebUserLimits limits;
    limits.chat = chat;
    start(hubport, kLongMs, kLongMs, limits);
  }
  // Everything the service answers to one request on a connection of its own.
  std::string get(const std::string& path) {
    loopback::Peer client = loopback::connectTo(webport_);
    EXPECT_TRUE(
        client.sendAll("GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    std::string bytes;
    EXPECT_TRUE(turnUntil([&] {
      for (std::string chunk; !(chunk = client.readSome(0)).empty();) bytes += chunk;
      return loopback::waitForPeerEnd(client.fd(), 0) && client.readSome(0).empty();
    })) << path;
    return bytes;
  }
  void settle() {
    for (int i = 0; i < 20; ++i) loop_->turn(1);
  }
  FakeHubPeer& joined(FakeHub& hub) {
    get("/abc/join/Bob");
    EXPECT_TRUE(turnUntil([&] { return hub.connectionCount() >= 1; }));
    FakeHubPeer& peer = hub.peer(hub.connectionCount() - 1);
    peer.send("$Lock EXTENDEDPROTOCOLabc Pk=fake|");
    EXPECT_TRUE(turnUntil([&] { return loop_->users().find("abc")->hub->session().greeted(); }));
    return peer;
  }
  // What the hub got of the chat, each line's text in order.
  static std::string chatOf(const FakeHubPeer& peer) {
    const std::string received = peer.received();
    std::string chat;
    for (std::size_t at = 0; (at = received.find("<Bob> ", at)) != std::string::npos;) {
      const std::size_t end = received.find('|', at);
      chat += received.substr(at + 6, end - at - 6) + " ";
      at = end;
    }
    return chat;
  }
};

// The old routes and the live ones alike: the first line at once, the rest
// a gap apart as the clock moves, private messages in the same queue.
TEST_F(ChatRateRoutesTest, BothRouteFamiliesSendAtTheRateInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> sends;
  };
  const Case cases[] = {
      {"old routes", {"/abc/say/l1", "/abc/pm/Cy/l2", "/abc/say/l3"}},
      {"live routes", {"/live/abc/say/1/l1", "/live/abc/pm/2/Cy/l2", "/live/abc/say/3/l3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHub hub;
    startPaced(hub.port());
    FakeHubPeer& bob = joined(hub);
    for (const std::string& send : c.sends) get(send);
    ASSERT_TRUE(bob.waitForReceived("<Bob> l1|"));
    settle();
    EXPECT_EQ(chatOf(bob), "l1 ");
    clock_.advance(kGap - 1);
    settle();
    EXPECT_EQ(chatOf(bob), "l1 ");
    clock_.advance(1);
    ASSERT_TRUE(turnUntil([&] { return chatOf(bob) == "l1 l2 "; }));
    EXPECT_NE(bob.received().find("$To: Cy From: Bob $<Bob> l2|"), std::string::npos);
    clock_.advance(kGap);
    ASSERT_TRUE(turnUntil([&] { return chatOf(bob) == "l1 l2 l3 "; }));
    loop_.reset();
  }
}

TEST_F(ChatRateRoutesTest, PastTheQueuesBoundTheHubConnectionCloses) {
  FakeHub hub;
  startPaced(hub.port(), {2, 1 << 20});
  FakeHubPeer& bob = joined(hub);
  for (const char* line : {"l1", "l2", "l3"}) get(std::string("/abc/say/") + line);
  EXPECT_FALSE(loop_->users().find("abc")->hub->isClosed());
  const std::string reply = get("/abc/say/l4");
  EXPECT_NE(reply.find("Too much was said faster than the hub's chat rate; disconnected."),
            std::string::npos)
      << reply;
  EXPECT_TRUE(loop_->users().find("abc")->hub->isClosed());
  // The lines that waited go nowhere once it is closed.
  clock_.advance(10 * kGap);
  settle();
  EXPECT_EQ(chatOf(bob), "l1 ");
}

}  // namespace
