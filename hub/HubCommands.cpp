// The hub's protocol commands: the keyword table, the client's half of the
// login (the lock answer and the greeting answer) and the hand-off of user
// information, quits, nick lists and private messages to roster and parser.
#include "hub/HubClient.h"

#include "hub/PrivateMessage.h"
#include "text/FormatString.h"
#include "text/LockToKey.h"

namespace {

// The client's own user information: nick, an empty description with the
// client tag, connection "10" with flag byte, no e-mail, the share size.
constexpr const char* kMyInfoFormat = "$MyINFO $ALL %s <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$%llu$|";

}  // namespace

void HubClient::handleCommand(const std::string& line) {
  // The command word is the line up to its first blank; the rest is what
  // follows that blank. Only the first blank matters, so the line is not
  // split at the others.
  const std::size_t blank = line.find(' ');
  const std::string word = blank == std::string::npos ? line : line.substr(0, blank);
  const std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);

  if (word == "$Lock") {
    pushEvent(HubEventType::Notice, "", "Found a hub.");
    const std::size_t pk = rest.find(" Pk=");
    const std::string key = lockToKey(pk == std::string::npos ? rest : rest.substr(0, pk));
    // The three commands leave in one text, so they reach the hub together.
    sendCommand(formatString("$Supports NoGetINFO UserIP2|$Key %s|$ValidateNick %s|", key.c_str(),
                             nick_.c_str()));
  } else if (word == "$Hello") {
    if (rest == nick_) {
      sendCommand("$Version 1,0091|");
      sendCommand("$GetNickList|");
      sendCommand(formatString(kMyInfoFormat, nick_.c_str(),
                               static_cast<unsigned long long>(static_cast<std::uint64_t>(shareSize_))));
      pushEvent(HubEventType::Notice, "", formatString("Joined the hub as '%s'.", nick_.c_str()));
    } else {
      addNick(rest);
    }
  } else if (word == "$HubName") {
    pushEvent(HubEventType::Notice, "", formatString("Now talking on '%s'.", rest.c_str()));
  } else if (word == "$Supports") {
    pushEvent(HubEventType::Trace, "", formatString("The server supports extensions: %s", rest.c_str()));
  } else if (word == "$ValidateDenide") {
    // The hub ends the connection itself; the client keeps it until then.
    pushEvent(HubEventType::Notice, "", "This nick is already in use!");
  } else if (word == "$UserIP") {
    pushEvent(HubEventType::Trace, "", formatString("The server detected our IP as %s.", rest.c_str()));
  } else if (word == "$GetPass") {
    // No password is ever sent; the web user is told it was asked for.
    pushEvent(HubEventType::PasswordRequest, "", "");
  } else if (word == "$MyINFO") {
    updateUser(parseMyInfo(*this, rest));
  } else if (word == "$Quit") {
    removeUser(rest);
  } else if (word == "$UserCommand") {
    pushEvent(HubEventType::Trace, "", formatString("A usercommand is avaliable: '%s'.", rest.c_str()));
  } else if (word == "$To:") {
    const HubEvent message = parsePrivateMessage(*this, rest);
    pushEvent(message.type, message.first, message.second);
  } else if (word == "$UserList") {
    pushEvent(HubEventType::Trace, "", "Got a user list.");
  } else if (word == "$NickList") {
    pushEvent(HubEventType::Trace, "", "Got a nicklist.");
    addNickList(rest);
  } else if (word == "$OpList") {
    pushEvent(HubEventType::Trace, "", "Got an operator list.");
  } else {
    pushEvent(HubEventType::Notice, "",
              formatString("The server sent an unknown command: '%s'.", line.c_str()));
  }
}
