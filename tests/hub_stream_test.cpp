// Framing of the hub's stream, driven by real receives: the fake hub sends
// each piece of a sequence only after the client has taken the one before, so
// every piece is one receive. Covers cuts anywhere, empty lines, chat lines
// and their escapes, the RECV trace's place, unbounded carried lines, a
// closed connection, and arbitrary bytes in arbitrary pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hub/HubClient.h"
#include "platform/Platform.h"
#include "tests/support/FakeHub.h"
#include "tests/support/HubEventRecord.h"

namespace {

using std::chrono::steady_clock;
using namespace std::string_literals;

using Ev = HubEventRecord;

const Ev kInvalidChat{HubEventType::Trace, "ERROR", "Invalid public message"};

bool isTransportTrace(const Ev& e) {
  return e.type == HubEventType::Trace && (e.first == "RECV" || e.first == "SEND" || e.first == "CONN");
}

// A client connected to its own fake hub, fed one receive at a time.
class StreamFixture {
 public:
  StreamFixture() : client_("127.0.0.1", hub_.port(), "alice", 0), peer_(hub_.peer(0)) {
    all_.push_back(Ev{HubEventType::Trace, "CONN", "127.0.0.1"});
    client_.popEvent();
  }

  // Sends the bytes and pumps until the client has taken them in (its RECV
  // trace is queued), so the next piece cannot join them in one receive.
  bool feed(const std::string& bytes) {
    const std::size_t before = client_.queuedEvents();
    if (!peer_.sendNow(bytes)) return false;
    const auto deadline = steady_clock::now() + kFakeHubPatience;
    while (client_.queuedEvents() == before) {
      if (steady_clock::now() > deadline) return false;
      client_.pump();
      platform::Sleep(1);
    }
    collect();
    return true;
  }

  bool feedAll(const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
      if (!feed(piece)) return false;
    }
    return true;
  }

  // Every event so far, in order, the transport traces left out.
  std::vector<Ev> lineEvents() {
    collect();
    std::vector<Ev> events;
    for (const Ev& e : all_) {
      if (!isTransportTrace(e)) events.push_back(e);
    }
    return events;
  }

  std::vector<Ev> allEvents() {
    collect();
    return all_;
  }

  HubClient& client() { return client_; }
  FakeHubPeer& peer() { return peer_; }

 private:
  void collect() {
    const std::vector<Ev> fresh = drainEvents(client_);
    all_.insert(all_.end(), fresh.begin(), fresh.end());
  }

  FakeHub hub_;
  HubClient client_;
  FakeHubPeer& peer_;
  std::vector<Ev> all_;
};

struct FramingCase {
  const char* name;
  std::vector<std::string> receives;
  std::vector<Ev> expected;
};

TEST(HubStreamTest, FramingOverSequencesOfReceives) {
  const std::vector<FramingCase> cases{
      {"command then chat in one receive",
       {"$HubName Test|<bob> hi|"},
       {notice("Now talking on 'Test'."), chat("bob", "hi")}},
      {"command cut in the middle of its word", {"$Hub", "Name Test|"}, {notice("Now talking on 'Test'.")}},
      {"chat cut right before its bar", {"<bob> hi", "|"}, {chat("bob", "hi")}},
      {"a, two bars, b; b completed later", {"a||b", "|"}, {notice("a"), notice(""), notice("b")}},
      {"a single bar is one empty line", {"|"}, {notice("")}},
      {"a single bar completes the carried line", {"abc", "|"}, {notice("abc")}},
      {"a line carried over three receives", {"<bo", "b> h", "i|"}, {chat("bob", "hi")}},
      {"escapes in chat text are undone", {"<bob> a&#36;b&#124;c&amp;d &amp;#124;|"}, {chat("bob", "a$b|c&d &#124;")}},
      {"the nick is not unescaped", {"<b&#36;b> x|"}, {chat("b&#36;b", "x")}},
      {"chat without \"> \" is only a trace", {"<bob>hi|<bob>|<|"}, {kInvalidChat, kInvalidChat, kInvalidChat}},
      {"\">\" without blank: the nick runs to the later \"> \"", {"<bob>x> y|"}, {chat("bob>x", "y")}},
      {"empty nick", {"<> hi|"}, {chat("", "hi")}},
      {"empty text", {"<bob> |"}, {chat("bob", "")}},
      {"the text keeps a later \"> \"", {"<bob> a> b|"}, {chat("bob", "a> b")}},
      {"other first bytes are notices", {"Hub is full| <bob> x|>|"}, {notice("Hub is full"), notice(" <bob> x"), notice(">")}},
      {"a zero byte ends the event text", {"a\0b|<bo\0b> x|"s}, {notice("a"), chat("bo", "x")}},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFixture f;
    ASSERT_TRUE(f.feedAll(c.receives));
    EXPECT_EQ(f.lineEvents(), c.expected);
    // Nothing is left carried: one more bar dispatches exactly an empty line.
    ASSERT_TRUE(f.feed("|"));
    std::vector<Ev> withBar = c.expected;
    withBar.push_back(notice(""));
    EXPECT_EQ(f.lineEvents(), withBar);
  }
}

TEST(HubStreamTest, AStreamCutAtAnyPositionGivesTheSameEvents) {
  const std::string stream = "$HubName Test|<bob> hi&#124;there|note||<x>y|";
  const std::vector<Ev> expected{notice("Now talking on 'Test'."), chat("bob", "hi|there"), notice("note"),
                                 notice(""), kInvalidChat};
  StreamFixture f;
  std::vector<Ev> all;
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(f.feedAll({stream.substr(0, cut), stream.substr(cut)}));
    all.insert(all.end(), expected.begin(), expected.end());
    ASSERT_EQ(f.lineEvents(), all);
  }
}

TEST(HubStreamTest, RecvTraceComesBeforeTheLineEventsOfItsData) {
  StreamFixture f;
  ASSERT_TRUE(f.feedAll({"<bob> one|tw", "o|<carol> three|"}));
  const std::vector<Ev> expected{Ev{HubEventType::Trace, "CONN", "127.0.0.1"},
                                 recvTrace("<bob> one|tw"),
                                 chat("bob", "one"),
                                 recvTrace("o|<carol> three|"),
                                 notice("two"),
                                 chat("carol", "three")};
  EXPECT_EQ(f.allEvents(), expected);
}

TEST(HubStreamTest, ALineWithoutBarGrowsWithoutLimitUntilItsBarComes) {
  StreamFixture f;
  std::string line;
  for (int i = 0; i < 6; ++i) {
    const std::string piece(3000, static_cast<char>('a' + i));
    ASSERT_TRUE(f.feed(piece));
    line += piece;
  }
  EXPECT_TRUE(f.lineEvents().empty());
  ASSERT_TRUE(f.feed("|"));
  EXPECT_EQ(f.lineEvents(), std::vector<Ev>{notice(line)});
}

TEST(HubStreamTest, AClosedConnectionQueuesNothingMore) {
  StreamFixture f;
  f.peer().send("<bob> last|unfinished");
  f.peer().end();
  ASSERT_TRUE(f.peer().waitUntilSent());
  const auto deadline = steady_clock::now() + kFakeHubPatience;
  while (f.client().isConnected() && steady_clock::now() < deadline) {
    f.client().pump();
    platform::Sleep(1);
  }
  ASSERT_FALSE(f.client().isConnected());
  EXPECT_EQ(f.lineEvents(), std::vector<Ev>{chat("bob", "last")});
  for (int i = 0; i < 3; ++i) f.client().pump();
  EXPECT_EQ(f.client().queuedEvents(), 0u);
  EXPECT_EQ(f.client().popEvent().type, HubEventType::None);
}

// Whatever bytes a hub sends, in whatever pieces: no crash, no read out of
// bounds (the sanitizer build watches), and the same events in the same
// order as when the same bytes come in receives of their own size.
TEST(HubStreamTest, ArbitraryBytesInArbitraryPiecesGiveTheSameEvents) {
  const std::vector<std::string> tokens{
      "|", "||", "$", "$$", "<", ">", "> ", " ", "\0"s, "\xff", "\x01", "a", "bob", "&#124;", "&amp;", "&#36;",
      "$HubName ", "$MyINFO $ALL ", "$MyINFO $ALL bob d$ $x$$5$", "$To: alice From: ", "$Quit ", "$NickList ",
      "$Hello ", "$Supports ", "$UserIP", "$GetPass", "$lock", " Pk=", "<bob> "};
  std::mt19937 random(20240601);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string stream;
    const int length = 50 + static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) {
      if (random() % 8 == 0) {
        stream += static_cast<char>(random() % 256);
      } else {
        stream += tokens[random() % tokens.size()];
      }
    }
    StreamFixture whole;
    ASSERT_TRUE(whole.feed(stream + "|"));
    StreamFixture cut;
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t size = 1 + random() % 40;
      pieces.push_back(stream.substr(at, size));
      at += size;
    }
    pieces.push_back("|");
    ASSERT_TRUE(cut.feedAll(pieces));
    EXPECT_EQ(cut.lineEvents(), whole.lineEvents());
  }
}

}  // namespace
