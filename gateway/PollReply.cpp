#include "gateway/PollReply.h"

#include "text/Strings.h"

void escapePollText(std::string& text) {
  // Backslashes first: those that the later passes insert must stay single,
  // or an escaped line feed could not be told from a backslash before an n.
  replaceAll(text, "\\", "\\\\");
  replaceAll(text, "\n", "\\n");
  replaceAll(text, "\r", "\\r");
}

std::string takePendingLines(std::deque<HubEvent>& pending) {
  std::string body = "0||\n";
  for (HubEvent& event : pending) {
    escapePollText(event.second);
    body += static_cast<char>('0' + static_cast<int>(event.type));
    body += '|';
    body += event.first;
    body += '|';
    body += event.second;
    body += '\n';
  }
  pending.clear();
  return body;
}
