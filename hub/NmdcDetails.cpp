// What the hub tells about itself and its users beside the roster: its
// operator list ("$OpList"), its topic ("$HubTopic") and, made on demand, a
// user's share and description. Their texts are converted from the hub's
// encoding once and kept by the shared roster, so the web users of one hub
// address hold one copy of each, whatever they wait for; the operator list
// and topic are also parsed and bounded there once (HubTexts).
#include <algorithm>
#include <string>
#include <utility>

#include "hub/MyInfo.h"
#include "hub/NmdcSession.h"
#include "text/FormatString.h"

namespace tolvane {

// Both are made once per hub address by its roster's HubTexts, whichever
// connection gets the line first; each session queues what was made, so every
// connection's events are the same as if it had parsed the line itself.
void NmdcSession::handleOperatorList(std::string_view line) {
  const KeptHubText& kept = roster_.keepHubText(HubTexts::Kind::Operators, line, encoding_);
  if (kept.invalidEntries > 0) {
    pushEvent(HubEventType::Trace, "ERROR",
              formatString("Invalid OpList entries: %zu", kept.invalidEntries));
  }
  pushCutNotice(kept, operators_);
  operators_ = kept.text;
  pushHubText(HubEventType::Operators, *operators_);
}

// Every connection there hears the quit; the first changes the address's
// list, and each one hands its web user the list as it now stands.
void NmdcSession::dropOperator(std::string_view nick) {
  if (!operators_) return;
  const KeptHubText* kept = roster_.dropOperator(nick, encoding_);
  if (kept == nullptr || *operators_ == kept->text) return;
  operators_ = kept->text;
  pushHubText(HubEventType::Operators, *operators_);
}

void NmdcSession::handleTopic(std::string_view line) {
  const KeptHubText& kept = roster_.keepHubText(HubTexts::Kind::Topic, line, encoding_);
  pushHubText(HubEventType::Notice, kept.commandNotice);
  pushCutNotice(kept, topic_);
  topic_ = kept.text;
  pushHubText(HubEventType::Topic, *topic_);
}

// Told once per change: a hub that sends the same long list again at each
// operator's login does not fill the web user's log with the same notice.
void NmdcSession::pushCutNotice(const KeptHubText& kept, const std::optional<SharedText>& before) {
  if (kept.cutNotice.empty() || (before && *before == kept.text)) return;
  pushHubText(HubEventType::Notice, kept.cutNotice);
}

void NmdcSession::pushHubText(HubEventType type, SharedText text) {
  HubEvent& event = events_.emplace_back();
  event.type = type;
  event.second = std::move(text);
}

void NmdcSession::latestHubDetails(std::deque<HubEvent>& into) const {
  if (hubName_) into.push_back(HubEvent{HubEventType::HubName, {}, *hubName_});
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
