// Chat out: a web user's line for the hub's main chat and a private message
// to one hub user, each sent as one protocol command under the session's own
// nick. Nicks go in unescaped (the gateway admits none that holds "|" or
// "$"); the message text is escaped.
#include <string>

#include "hub/NmdcSession.h"
#include "text/FormatString.h"
#include "text/NmdcEscape.h"

namespace {

std::string escaped(std::string_view text) {
  std::string copy(text);
  nmdcEscape(copy);
  return copy;
}

}  // namespace

void NmdcSession::say(std::string_view text) {
  sendCommand(formatString("<%s> %s|", nick_.c_str(), escaped(text).c_str()));
}

void NmdcSession::sendPrivate(std::string_view nick, std::string_view text) {
  const std::string target(nick);
  sendCommand(formatString("$To: %s From: %s $<%s> %s|", target.c_str(), nick_.c_str(),
                           nick_.c_str(), escaped(text).c_str()));
}
