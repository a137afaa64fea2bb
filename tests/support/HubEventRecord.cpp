/*
 * Copies hub events into records that own their texts, so that a test can compare them after the
 * session's queue is cleared, and builds the records a test expects. The tags SEND and RECV link
 * three functions: sent and recvTrace write them and isWireTrace looks for them, so they must
 * change together.
 */
#include "tests/support/HubEventRecord.h"

#include <utility>

namespace tolvane {

std::ostream& operator<<(std::ostream& out, const HubEventRecord& record) {
  return out << "{" << static_cast<int>(record.type) << ", \"" << record.first << "\", \""
             << record.second << "\"}";
}

HubEventRecord recordOf(const HubEvent& event) {
  return HubEventRecord{event.type, std::string(event.first), std::string(event.second)};
}

HubEventRecord notice(std::string text) {
  return HubEventRecord{HubEventType::Notice, "", std::move(text)};
}

HubEventRecord trace(std::string text) {
  return HubEventRecord{HubEventType::Trace, "", std::move(text)};
}

HubEventRecord sent(std::string text) {
  return HubEventRecord{HubEventType::Trace, "SEND", std::move(text)};
}

HubEventRecord recvTrace(std::string data) {
  return HubEventRecord{HubEventType::Trace, "RECV", std::move(data)};
}

HubEventRecord chat(std::string nick, std::string text) {
  return HubEventRecord{HubEventType::Chat, std::move(nick), std::move(text)};
}

std::string describe(const HubEvent& event) {
  return std::to_string(static_cast<int>(event.type)) + "|" + std::string(event.first) + "|" +
         std::string(event.second);
}

// The type counts as well as the tag: a chat from a nick named SEND is no wire trace.
bool isWireTrace(const HubEventRecord& record) {
  return record.type == HubEventType::Trace && (record.first == "SEND" || record.first == "RECV");
}

}  // namespace tolvane
