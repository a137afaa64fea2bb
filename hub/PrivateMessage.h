// parsePrivateMessage: turns the text of a hub's "$To:" command into the
// sender and message a web user receives. Stateless; the session calls it
// and queues the event, reporting malformed input as its result says.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

struct ParsedPrivateMessage {
  std::string sender;
  std::string message;  // unescaped
  // False when the text has fewer than four blank-separated pieces: sender
  // and message are then empty.
  bool wellFormed = true;
};

// The text behind "$To: ", up to its first zero byte.
ParsedPrivateMessage parsePrivateMessage(std::string_view text);

}  // namespace tolvane
