// HubEventRecord: a hub event as a comparable, printable value, its small
// constructors, its "type|first|second" text, and the loops that empty a hub
// client's or a session's queue into them. Used by the hub client, stream,
// command, chat and roster tests; records are plain values that live as long
// as the test keeps them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "hub/HubEvent.h"
#include "hub/NmdcSession.h"

namespace tolvane {

struct HubEventRecord {
  HubEventType type;
  std::string first;
  std::string second;
  bool operator==(const HubEventRecord&) const = default;
};

// Prints as {type, "first", "second"} in failure messages.
std::ostream& operator<<(std::ostream& out, const HubEventRecord& record);

HubEventRecord recordOf(const HubEvent& event);
HubEventRecord notice(std::string text);
// A trace with an empty tag: the client's protocol details, not its transport.
HubEventRecord trace(std::string text);
HubEventRecord sent(std::string text);
HubEventRecord recvTrace(std::string data);
HubEventRecord chat(std::string nick, std::string text);

// An event as "type|first|second", so that a sequence reads at a glance.
std::string describe(const HubEvent& event);

bool isWireTrace(const HubEventRecord& record);

// Every event the session holds, traces included, oldest first; its queue is
// empty afterwards.
inline std::vector<HubEventRecord> takeEvents(NmdcSession& session) {
  std::vector<HubEventRecord> events;
  for (const HubEvent& e : session.events()) events.push_back(recordOf(e));
  session.events().clear();
  return events;
}

// As takeEvents, without the SEND and RECV traces, which only repeat bytes
// that a test has in hand.
inline std::vector<HubEventRecord> takeEventsSkippingWire(NmdcSession& session) {
  std::vector<HubEventRecord> events;
  for (const HubEventRecord& e : takeEvents(session)) {
    if (!isWireTrace(e)) events.push_back(e);
  }
  return events;
}

// Every event the session holds as describe text; its queue is empty afterwards.
inline std::vector<std::string> takeDescribed(NmdcSession& session) {
  std::vector<std::string> all;
  for (const HubEvent& e : session.events()) all.push_back(describe(e));
  session.events().clear();
  return all;
}

}  // namespace tolvane
