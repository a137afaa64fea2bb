// Fuzz target of the hub stream: NmdcSession::receive fed all that a hub
// sends, whole, byte by byte, in random pieces and a line at a time. However
// the stream is cut, the events (wire traces aside), the session's answers
// and its end are the same; and nothing but a command's own line ends up in
// its event: fed a line at a time, every nick an event names is in that line
// and every chat, private or topic text in that line unescaped; no event
// text holds a "|" that the hub did not escape, no nick holds a line break,
// and the operators are nicks apart by single blanks, within their bounds.
// Half the inputs run with a short line bound, so that its end is cut too,
// and half with small bounds on the operator list and topic. The runs share
// one roster, so the later ones are handed what the first made of each
// operator list and topic, and must show the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Expect.h"
#include "fuzz/Pieces.h"
#include "hub/HubRoster.h"
#include "hub/NmdcSession.h"
#include "text/NmdcEscape.h"

using namespace tolvane;

namespace {

struct Run {
  std::vector<HubEvent> events;  // without the wire traces
  std::string output;
  bool failed = false;
  std::size_t users = 0;
};

bool isWireTrace(const HubEvent& event) {
  return event.type == HubEventType::Trace && (event.first == "SEND" || event.first == "RECV");
}

bool sameEvents(const std::vector<HubEvent>& a, const std::vector<HubEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].first != b[i].first || a[i].second != b[i].second)
      return false;
  }
  return true;
}

bool namesAUser(HubEventType type) {
  return type == HubEventType::Chat || type == HubEventType::Private ||
         type == HubEventType::Join || type == HubEventType::Quit || type == HubEventType::Update;
}

bool isUnescaped(HubEventType type) {
  return type == HubEventType::Chat || type == HubEventType::Private || type == HubEventType::Topic;
}

void checkEvent(const HubEvent& event, const HubTextLimits& bounds) {
  FUZZ_EXPECT(event.first.view().find('\0') == std::string::npos);
  FUZZ_EXPECT(event.second.view().find('\0') == std::string::npos);
  if (isWireTrace(event)) return;
  FUZZ_EXPECT(event.first.view().find('|') == std::string::npos);
  // Chat, private messages and the topic are unescaped: their "|" came as "&#124;".
  if (!isUnescaped(event.type)) FUZZ_EXPECT(event.second.view().find('|') == std::string::npos);
  // The operators are nicks apart by single blanks.
  if (event.type == HubEventType::Operators) {
    const std::string_view nicks = event.second.view();
    FUZZ_EXPECT(nicks.find_first_of("$\r\n") == std::string_view::npos);
    FUZZ_EXPECT(nicks.find("  ") == std::string_view::npos);
    FUZZ_EXPECT(nicks.empty() || (nicks.front() != ' ' && nicks.back() != ' '));
    FUZZ_EXPECT(nicks.size() <= bounds.maxOperatorBytes);
    const auto blanks = static_cast<std::size_t>(std::count(nicks.begin(), nicks.end(), ' '));
    FUZZ_EXPECT(nicks.empty() || blanks < bounds.maxOperators);
  }
  if (event.type == HubEventType::Topic) FUZZ_EXPECT(event.second.size() <= bounds.maxTopicBytes);
  if (namesAUser(event.type))
    FUZZ_EXPECT(event.first.view().find_first_of("\r\n") == std::string::npos);
}

// The events of one whole line came from it alone.
void checkOwnLine(const HubEvent& event, std::string_view line) {
  if (namesAUser(event.type)) FUZZ_EXPECT(line.find(event.first) != std::string_view::npos);
  if (isUnescaped(event.type)) {
    std::string unescaped(line);
    nmdcUnescape(unescaped);
    FUZZ_EXPECT(unescaped.find(event.second) != std::string::npos);
  }
  // The operators are the union of every list the hub sent, less those who
  // quit: an event may name operators of earlier lines, so it is held to
  // its bounds (above), not to this line.
}

// Pieces that each end behind a "|", the last one with whatever follows.
std::vector<std::string_view> lines(std::string_view stream) {
  std::vector<std::string_view> pieces;
  for (std::size_t bar; (bar = stream.find('|')) != std::string_view::npos;
       stream.remove_prefix(bar + 1)) {
    pieces.push_back(stream.substr(0, bar + 1));
  }
  if (!stream.empty()) pieces.push_back(stream);
  return pieces;
}

Run feed(const std::vector<std::string_view>& pieces, SessionLimits limits,
         const std::shared_ptr<HubRoster>& roster, const HubTextLimits& bounds, bool wireTraces,
         bool wholeLines = false) {
  NmdcSession session("alice", 5000000000LL, limits);
  session.shareRoster(roster);
  session.setWireTraces(wireTraces);
  Run run;
  for (const std::string_view piece : pieces) {
    // A failed session ignores the rest; it is fed all the same.
    session.receive(piece);
    for (HubEvent& event : session.events()) {
      checkEvent(event, bounds);
      if (wholeLines) checkOwnLine(event, piece);
      if (!isWireTrace(event)) run.events.push_back(std::move(event));
    }
    session.events().clear();
  }
  run.output = session.output();
  run.failed = session.failed();
  run.users = session.roster().size();
  // What goes to the hub is whole commands, which the wire can carry.
  FUZZ_EXPECT(run.output.find('\0') == std::string::npos);
  FUZZ_EXPECT(run.output.empty() || run.output.back() == '|');
  return run;
}

void expectSame(const Run& a, const Run& b) {
  FUZZ_EXPECT(sameEvents(a.events, b.events));
  FUZZ_EXPECT(a.output == b.output);
  FUZZ_EXPECT(a.failed == b.failed);
  FUZZ_EXPECT(a.users == b.users);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  const std::uint64_t hash = hashOf(stream);
  SessionLimits limits;
  if ((hash & 1) != 0) limits.maxLineBytes = 512;
  HubRosterLimits rosterLimits;
  if ((hash & 2) != 0) rosterLimits.texts = {3, 24, 16};
  const HubTextLimits& bounds = rosterLimits.texts;
  // Each run with a roster of its own: the operators are the union of the
  // lists a roster has seen, so a roster shared across runs would show a
  // later run the operators of an earlier one.
  const auto fresh = [&] { return std::make_shared<HubRoster>(rosterLimits); };

  const Run whole = feed({stream}, limits, fresh(), bounds, true);
  expectSame(whole, feed(randomPieces(stream, hash), limits, fresh(), bounds, false));
  expectSame(whole, feed(lines(stream), limits, fresh(), bounds, false, true));
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
  expectSame(whole, feed(bytes, limits, fresh(), bounds, false));
  return 0;
}
