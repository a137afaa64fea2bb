// What the hub tells about itself and its users beside the roster: its
// operator list ("$OpList"), its topic ("$HubTopic") and, made on demand, a
// user's share and description. Their texts are converted from the hub's
// encoding once and kept by the shared roster, so the web users of one hub
// address hold one copy of each, whatever they wait for.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "hub/MyInfo.h"
#include "hub/NmdcSession.h"
#include "text/NmdcEscape.h"
#include "text/Strings.h"

namespace tolvane {

// "nick1$$nick2$$": every piece that can be a nick, in the list's order. The
// nick list's rule (its last piece is never a nick) is not followed: a hub
// that leaves the last "$$" out still marks its last operator. Empty pieces
// name nobody; a piece with a blank, a "$" or a line break is no nick and
// could not stand in the blank-separated text the event carries: it is
// passed over with a trace.
void NmdcSession::handleOperatorList(std::string_view rest) {
  std::vector<std::string> pieces;
  split(pieces, upToZero(rest), "$$");
  std::string nicks;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (piece.find_first_of(" $") != std::string::npos || holdsLineBreak(piece)) {
      pushEvent(HubEventType::Trace, "ERROR", "Invalid OpList entry");
      continue;
    }
    if (!nicks.empty()) nicks += ' ';
    nicks += piece;
  }
  // Converted whole: the blanks between the nicks are ASCII in every
  // encoding a hub uses, and stay blanks.
  operators_ = roster_.keepOnce(HubRoster::HubText::Operators, fromHub(nicks));
  pushHubText(HubEventType::Operators, *operators_);
}

// Not a command the old keyword table knew: the web user is told of it as of
// any unknown command, exactly as before, and the topic comes beside that
// notice for the takers that ask for it. Its text is escaped like chat.
void NmdcSession::handleTopic(std::string_view line, std::string_view rest) {
  reportUnknownCommand(line);
  std::string text(upToZero(rest));
  nmdcUnescape(text);
  topic_ = roster_.keepOnce(HubRoster::HubText::Topic, fromHub(text));
  pushHubText(HubEventType::Topic, *topic_);
}

void NmdcSession::pushHubText(HubEventType type, SharedText text) {
  HubEvent& event = events_.emplace_back();
  event.type = type;
  event.second = std::move(text);
}

void NmdcSession::latestHubDetails(std::deque<HubEvent>& into) const {
  if (operators_) into.push_back(HubEvent{HubEventType::Operators, {}, *operators_});
  if (topic_) into.push_back(HubEvent{HubEventType::Topic, {}, *topic_});
}

SharedText NmdcSession::userDetails(std::string_view nick) const {
  const HubRoster::Slot slot = roster_.slotSeen(nick);
  if (slot == HubRoster::kNoSlot) return {};
  HubRoster& roster = *roster_.roster();
  const SharedText& info = roster.info(slot);
  if (info.empty()) return {};
  if (roster.details(slot).empty()) {
    // A malformed information has no description; its share is read all the same.
    const ParsedMyInfo parsed = parseMyInfo(info);
    std::string details = std::to_string(std::max<std::int64_t>(parsed.fields.share, 0));
    details += ' ';
    details += fromHub(parsed.fields.description);
    roster.keepDetails(slot, SharedText(details));
  }
  return roster.details(slot);
}

}  // namespace tolvane
