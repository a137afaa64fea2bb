// Chat out: a web user's line for the hub's main chat, a private message to
// one hub user and the answer to a password request, each one protocol
// command under the session's own nick, in the hub's encoding. Nicks go in
// unescaped (the gateway admits none that holds "|" or "$"); the message text
// is escaped, the password goes as it is.
#include <string>

#include "hub/NmdcSession.h"
#include "text/FormatString.h"
#include "text/NmdcEscape.h"

namespace tolvane {

namespace {

std::string escaped(std::string_view text) {
  std::string copy(text);
  nmdcEscape(copy);
  return copy;
}

}  // namespace

void NmdcSession::say(std::string_view text) {
  sendCommand(formatString("<%s> %s|", hubNick_.c_str(), escaped(toHub(text)).c_str()));
}

void NmdcSession::sendPrivate(std::string_view nick, std::string_view text) {
  const std::string target = toHub(nick);
  sendCommand(formatString("$To: %s From: %s $<%s> %s|", target.c_str(), hubNick_.c_str(),
                           hubNick_.c_str(), escaped(toHub(text)).c_str()));
}

bool NmdcSession::sendPassword(std::string_view password) {
  if (!passwordAsked_ || outputClosed_) return false;
  const std::string hubPassword = toHub(password);
  // "|" would end the command early and let the rest pass for commands of
  // its own; the wire carries no zero byte.
  if (hubPassword.find_first_of(std::string_view("|\0", 2)) != std::string::npos) return false;
  passwordAsked_ = false;
  // The trace shows that a password went, never which.
  if (wireTraces_) pushEvent(HubEventType::Trace, "SEND", "$MyPass ********|");
  output_.append("$MyPass ").append(hubPassword).append("|");
  return true;
}

}  // namespace tolvane
