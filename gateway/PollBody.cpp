#include "gateway/PollBody.h"

#include "text/Strings.h"

namespace tolvane {

void escapePollText(std::string& text) {
  // Backslashes first: those that the later passes insert must stay single,
  // or an escaped line feed could not be told from a backslash before an n.
  replaceAll(text, "\\", "\\\\");
  replaceAll(text, "\n", "\\n");
  replaceAll(text, "\r", "\\r");
}

std::string pollBody(const std::deque<HubEvent>& events, bool hubClosed) {
  std::string body = "0||\n";
  std::string second;
  for (const HubEvent& event : events) {
    second = event.second;
    escapePollText(second);
    body += static_cast<char>('0' + static_cast<int>(event.type));
    body += '|';
    body += event.first;
    body += '|';
    body += second;
    body += '\n';
  }
  if (hubClosed) body += kClosedHubLine;
  return body;
}

}  // namespace tolvane
