// Framing of the hub's stream in the session, fed byte strings directly:
// cuts anywhere, empty lines, chat lines and their escapes, the RECV trace's
// place, the bound on a line, wire traces off, and a whole login, chat and
// roster stream cut at every offset or fed byte by byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hub/NmdcSession.h"
#include "tests/support/HubEventRecord.h"
#include "text/LockToKey.h"

using namespace tolvane;

namespace {

using namespace std::string_literals;

using Ev = HubEventRecord;

// Expected for a line that begins with "<" but holds no "> ", such as "<bob>hi". Such a line gives
// this trace and no chat event.
const Ev kInvalidChat{HubEventType::Trace, "ERROR", "Invalid public message"};

// Feeds every piece as one receive and returns every event but the wire traces.
std::vector<Ev> lineEventsOf(const std::vector<std::string>& receives, NmdcSession& session) {
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. A refused receive is
  // recorded as a failure and the events so far are still returned.
  for (const std::string& bytes : receives) EXPECT_TRUE(session.receive(bytes));
  // Taking empties the session's queue, so a second call on the same session returns only what
  // came since the first.
  return takeEventsSkippingWire(session);
}

// One row of the framing table. Each string in receives is passed as its own receive, and expected
// lists the events of all of them together, so a row doesn't say which receive produced an event.
struct FramingCase {
  const char* name;
  std::vector<std::string> receives;
  std::vector<Ev> expected;
};

TEST(HubStreamTest, FramingOverSequencesOfReceives) {
  const std::vector<FramingCase> cases{
      {"command then chat in one receive",
       {"$HubName Test|<bob> hi|"},
       {notice("Now talking on 'Test'."), {HubEventType::HubName, "", "Test"}, chat("bob", "hi")}},
      {"command cut in the middle of its word",
       {"$Hub", "Name Test|"},
       {notice("Now talking on 'Test'."), {HubEventType::HubName, "", "Test"}}},
      {"chat cut right before its bar", {"<bob> hi", "|"}, {chat("bob", "hi")}},
      {"a, two bars, b; b completed later", {"a||b", "|"}, {notice("a"), notice(""), notice("b")}},
      {"a single bar is one empty line", {"|"}, {notice("")}},
      {"a single bar completes the carried line", {"abc", "|"}, {notice("abc")}},
      {"a line carried over three receives", {"<bo", "b> h", "i|"}, {chat("bob", "hi")}},
      {"an empty receive changes nothing", {"<bob> h", "", "i|"}, {chat("bob", "hi")}},
      {"escapes in chat text are undone",
       {"<bob> a&#36;b&#124;c&amp;d &amp;#124;|"},
       {chat("bob", "a$b|c&d &#124;")}},
      {"the nick is not unescaped", {"<b&#36;b> x|"}, {chat("b&#36;b", "x")}},
      {"chat without \"> \" is only a trace",
       {"<bob>hi|<bob>|<|"},
       {kInvalidChat, kInvalidChat, kInvalidChat}},
      {"\">\" without blank: the nick runs to the later \"> \"",
       {"<bob>x> y|"},
       {chat("bob>x", "y")}},
      {"empty nick", {"<> hi|"}, {chat("", "hi")}},
      {"empty text", {"<bob> |"}, {chat("bob", "")}},
      {"the text keeps a later \"> \"", {"<bob> a> b|"}, {chat("bob", "a> b")}},
      {"other first bytes are notices",
       {"Hub is full| <bob> x|>|"},
       {notice("Hub is full"), notice(" <bob> x"), notice(">")}},
      {"a zero byte ends the event text", {"a\0b|<bo\0b> x|"s}, {notice("a"), chat("bo", "x")}},
      {"a zero byte in a carried line", {"<bo\0"s, "b> x|"}, {chat("bo", "x")}},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    NmdcSession session("alice", 0);
    EXPECT_EQ(lineEventsOf(c.receives, session), c.expected);
    // Nothing is left carried: one more bar dispatches exactly an empty line.
    EXPECT_EQ(lineEventsOf({"|"}, session), std::vector<Ev>{notice("")});
  }
}

// Both receives happen before any event is taken, so the expected list shows how traces and line
// events interleave.
TEST(HubStreamTest, RecvTraceComesBeforeTheLineEventsOfItsData) {
  NmdcSession session("alice", 0);
  ASSERT_TRUE(session.receive("<bob> one|tw"));
  ASSERT_TRUE(session.receive("o|<carol> three|"));
  // The first trace holds the raw bytes, unfinished "tw" included. The notice "two" follows the
  // second trace because its bar came only with that receive.
  const std::vector<Ev> expected{recvTrace("<bob> one|tw"), chat("bob", "one"),
                                 recvTrace("o|<carol> three|"), notice("two"),
                                 chat("carol", "three")};
  EXPECT_EQ(takeEvents(session), expected);
}

// A login, the hub's greeting, a nick list, user information, chat, a
// private message and a quit, as a hub sends them to a client named alice.
const std::string kSessionStream =
    "$Lock EXTENDEDPROTOCOLabc Pk=hub|$HubName Test|$Supports NoHello|$Hello alice|"
    "$NickList bob$$carol$$|$MyINFO $ALL bob likes chat<DC V:1>$ $LAN(T3)\x01$$5000$|"
    "<bob> hi&#124;there|$To: alice From: carol $<carol> psst|$Quit carol|$Hello dave|"
    "note||<x>y|$MyINFO $ALL dave$ $$$$|";

TEST(HubStreamTest, ASessionStreamCutAnywhereGivesTheSameEventsAndAnswers) {
  NmdcSession whole("alice", 5);
  ASSERT_TRUE(whole.receive(kSessionStream));
  const std::vector<Ev> expected{notice("Found a hub."),
                                 notice("Now talking on 'Test'."),
                                 {HubEventType::HubName, "", "Test"},
                                 trace("The server supports extensions: NoHello"),
                                 notice("Joined the hub as 'alice'."),
                                 trace("Got a nicklist."),
                                 {HubEventType::Join, "bob", ""},
                                 {HubEventType::Join, "carol", ""},
                                 {HubEventType::Update, "bob", ""},
                                 chat("bob", "hi|there"),
                                 {HubEventType::Private, "carol", "psst"},
                                 {HubEventType::Quit, "carol", ""},
                                 {HubEventType::Join, "dave", ""},
                                 notice("note"),
                                 notice(""),
                                 kInvalidChat,
                                 {HubEventType::Trace, "ERROR", "Invalid MyInfo"},
                                 {HubEventType::Join, "", ""}};
  // Wire traces aside: the RECV traces show the cuts themselves.
  ASSERT_EQ(takeEventsSkippingWire(whole), expected);
  ASSERT_EQ(whole.output(), "$Supports NoGetINFO UserIP2|$Key " + lockToKey("EXTENDEDPROTOCOLabc") +
                                "|$ValidateNick alice|$Version 1,0091|$GetNickList|"
                                "$MyINFO $ALL alice <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$5$|");

  for (std::size_t cut = 1; cut < kSessionStream.size(); ++cut) {
    SCOPED_TRACE(cut);
    NmdcSession session("alice", 5);
    ASSERT_TRUE(session.receive(kSessionStream.substr(0, cut)));
    ASSERT_TRUE(session.receive(kSessionStream.substr(cut)));
    ASSERT_EQ(takeEventsSkippingWire(session), expected);
    ASSERT_EQ(session.output(), whole.output());
  }
  NmdcSession byteByByte("alice", 5);
  for (char byte : kSessionStream) ASSERT_TRUE(byteByByte.receive(std::string(1, byte)));
  EXPECT_EQ(takeEventsSkippingWire(byteByByte), expected);
  EXPECT_EQ(byteByByte.output(), whole.output());
  EXPECT_EQ(byteByByte.roster().size(), whole.roster().size());
}

TEST(HubStreamTest, WireTracesOffLeaveEveryOtherEventAndTheOutput) {
  NmdcSession traced("alice", 5);
  NmdcSession quiet("alice", 5);
  // Set before the first receive, so that no wire trace is queued before they are off.
  quiet.setWireTraces(false);
  ASSERT_TRUE(traced.receive(kSessionStream));
  ASSERT_TRUE(quiet.receive(kSessionStream));
  traced.say("hi");
  quiet.say("hi");
  // Kept in a variable because taking empties the queue and the events are needed twice below.
  const std::vector<Ev> quietEvents = takeEvents(quiet);
  for (const Ev& e : quietEvents) EXPECT_FALSE(isWireTrace(e)) << e;
  EXPECT_EQ(quietEvents, takeEventsSkippingWire(traced));
  EXPECT_EQ(quiet.output(), traced.output());
}

TEST(HubStreamTest, ALongLineCarriedOverManyReceivesArrivesWhole) {
  NmdcSession session("alice", 0);
  std::string line;
  for (int i = 0; i < 6; ++i) {
    // Each piece repeats its own letter, "a" to "f", so a lost, doubled or swapped piece would
    // show in the final comparison of 18000 bytes.
    const std::string piece(3000, static_cast<char>('a' + i));
    ASSERT_TRUE(session.receive(piece));
    line += piece;
  }
  // Without a bar nothing is dispatched, however much has been carried.
  EXPECT_TRUE(takeEventsSkippingWire(session).empty());
  ASSERT_TRUE(session.receive("|"));
  EXPECT_EQ(takeEventsSkippingWire(session), std::vector<Ev>{notice(line)});
}

// The bound holds for a line however it comes: whole with its bar, or
// carried without one. What came before the long line is dispatched; from
// the long line on the session takes nothing and sends nothing.
TEST(HubStreamTest, ALineLongerThanTheBoundEndsTheSession) {
  const Ev tooLong = notice("The hub sent a line longer than 16 bytes; disconnected.");
  // Exactly the limit given to SessionLimits below, so one byte more crosses it.
  const std::string sixteen(16, 'x');
  const struct {
    const char* name;
    std::vector<std::string> receives;  // all but the last are taken
    std::vector<Ev> expected;
  } cases[] = {
      {"a whole line over the bound",
       {"<bob> hi|" + sixteen + "y|<bob> late|"},
       {chat("bob", "hi"), tooLong}},
      {"a carried line over the bound", {"<bob> hi|" + sixteen, "y"}, {chat("bob", "hi"), tooLong}},
      {"a line without bar cut in many pieces", {"xxxxxxxx", "xxxxxxxx", "y"}, {tooLong}},
      {"a carried line whose bar comes too late", {sixteen, "y|"}, {tooLong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NmdcSession session("alice", 0, SessionLimits{16});
    // Written as i + 1 < size so that the last receive is left for the check below, where it must
    // be refused.
    for (std::size_t i = 0; i + 1 < c.receives.size(); ++i)
      ASSERT_TRUE(session.receive(c.receives[i]));
    // False even when the same bytes held a good line first: "hi" is still dispatched, and "late",
    // after the long line, is not.
    EXPECT_FALSE(session.receive(c.receives.back()));
    EXPECT_TRUE(session.failed());
    // A bar does not revive a failed session: neither an empty line nor "after" may appear among
    // the events.
    EXPECT_FALSE(session.receive("|<bob> after|"));
    session.say("ignored");
    EXPECT_EQ(takeEventsSkippingWire(session), c.expected);
    EXPECT_EQ(session.output(), "");
  }
  // Exactly at the bound is still a line, carried or whole.
  NmdcSession session("alice", 0, SessionLimits{16});
  // The bar does not count towards the bound. The first line is 16 bytes whole, the second 8
  // carried bytes plus 8 new ones.
  EXPECT_TRUE(session.receive(sixteen + "|" + sixteen.substr(0, 8)));
  EXPECT_TRUE(session.receive(sixteen.substr(8) + "|"));
  EXPECT_EQ(takeEventsSkippingWire(session), (std::vector<Ev>{notice(sixteen), notice(sixteen)}));
  EXPECT_FALSE(session.failed());
}

TEST(HubStreamTest, TheDefaultBoundIsOneMebibyte) {
  NmdcSession session("alice", 0);
  // With wire traces off, takeEvents returns the notice alone, without a trace holding a mebibyte
  // of data.
  session.setWireTraces(false);
  const std::string mebibyte(1 << 20, 'x');
  // 1048576 bytes without a bar are still taken, being exactly at the bound; the single byte after
  // them is refused.
  ASSERT_TRUE(session.receive(mebibyte));
  EXPECT_FALSE(session.receive("x"));
  EXPECT_EQ(
      takeEvents(session),
      std::vector<Ev>{notice("The hub sent a line longer than 1048576 bytes; disconnected.")});
}

// Whatever bytes a hub sends, in whatever pieces: no crash, no read out of
// bounds (the sanitizer build watches), and the same events in the same
// order and the same answers as when they come in one piece.
TEST(HubStreamTest, ArbitraryBytesInArbitraryPiecesGiveTheSameEvents) {
  // Whole commands, their beginnings and bare separators, so that random joins reach the command
  // parsers as well as the framing. The zero byte needs the s suffix, or its token would be an
  // empty string.
  const std::vector<std::string> tokens{"|",
                                        "||",
                                        "$",
                                        "$$",
                                        "<",
                                        ">",
                                        "> ",
                                        " ",
                                        "\0"s,
                                        "\xff",
                                        "\x01",
                                        "a",
                                        "bob",
                                        "&#124;",
                                        "&amp;",
                                        "&#36;",
                                        "$HubName ",
                                        "$MyINFO $ALL ",
                                        "$MyINFO $ALL bob d$ $x$$5$",
                                        "$To: alice From: ",
                                        "$Quit ",
                                        "$NickList ",
                                        "$Hello ",
                                        "$Hello alice",
                                        "$Supports ",
                                        "$UserIP",
                                        "$GetPass",
                                        "$Lock ",
                                        "$lock",
                                        " Pk=",
                                        "<bob> "};
  // The seed is fixed and mt19937's sequence is set by the standard, so a failing round can be
  // repeated. Stream and cut sizes draw from the same generator: an added or removed draw changes
  // all that follow.
  std::mt19937 random(20240601);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string stream;
    // 50 to 449 pieces. The longest token has under 30 bytes, so a stream stays far below the
    // default bound and every receive must succeed.
    const int length = 50 + static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) {
      if (random() % 8 == 0) {
        stream += static_cast<char>(random() % 256);
      } else {
        stream += tokens[random() % tokens.size()];
      }
    }
    // Ends the last line, so its events are compared too instead of staying carried in both
    // sessions.
    stream += "|";
    NmdcSession whole("alice", 0);
    ASSERT_TRUE(whole.receive(stream));
    NmdcSession cut("alice", 0);
    for (std::size_t at = 0; at < stream.size();) {
      // Pieces of 1 to 40 bytes. The last may ask for more than is left; substr shortens it, and
      // at then passes the end and stops the loop.
      const std::size_t size = 1 + random() % 40;
      ASSERT_TRUE(cut.receive(std::string_view(stream).substr(at, size)));
      at += size;
    }
    // Wire traces are left out because they follow the pieces and would differ.
    EXPECT_EQ(takeEventsSkippingWire(cut), takeEventsSkippingWire(whole));
    EXPECT_EQ(cut.output(), whole.output());
  }
}

}  // namespace
