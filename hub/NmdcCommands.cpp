// The hub's protocol commands: the keyword table, the client's half of the
// login (the lock answer and the greeting answer) and the hand-off of user
// information, quits, nick lists and private messages to roster and parser,
// each change of the roster queued as a join, update or quit event.
#include <string>
#include <utility>
#include <vector>

#include "hub/LockToKey.h"
#include "hub/NmdcSession.h"
#include "hub/PrivateMessage.h"
#include "text/FormatString.h"
#include "text/Strings.h"

namespace {

// The client's own user information: nick, an empty description with the
// client tag, connection "10" with flag byte, no e-mail, the share size.
constexpr const char* kMyInfoFormat =
    "$MyINFO $ALL %s <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$%llu$|";

std::string_view upToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

void NmdcSession::handleCommand(std::string_view line) {
  // The command word is the line up to its first blank; the rest is what
  // follows that blank. Only the first blank matters, so the line is not
  // split at the others.
  const std::size_t blank = line.find(' ');
  const std::string_view word = blank == std::string_view::npos ? line : line.substr(0, blank);
  const std::string_view restView =
      blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  // formatString reads its texts up to a zero byte, as every event text is kept.
  const std::string rest(restView);

  if (word == "$Lock") {
    pushEvent(HubEventType::Notice, "", "Found a hub.");
    answerLock(restView);
  } else if (word == "$Hello") {
    if (holdsLineBreak(restView)) {
      pushEvent(HubEventType::Trace, "ERROR", "Invalid Hello");
    } else if (restView == nick_) {
      answerGreeting();
    } else {
      addNick(restView);
    }
  } else if (word == "$HubName") {
    pushEvent(HubEventType::Notice, "", formatString("Now talking on '%s'.", rest.c_str()));
  } else if (word == "$Supports") {
    pushEvent(HubEventType::Trace, "",
              formatString("The server supports extensions: %s", rest.c_str()));
  } else if (word == "$ValidateDenide") {
    // The hub ends the connection itself; the client keeps it until then.
    pushEvent(HubEventType::Notice, "", "This nick is already in use!");
  } else if (word == "$UserIP") {
    pushEvent(HubEventType::Trace, "",
              formatString("The server detected our IP as %s.", rest.c_str()));
  } else if (word == "$GetPass") {
    // No password is ever sent; the web user is told it was asked for.
    pushEvent(HubEventType::PasswordRequest, "", "");
  } else if (word == "$MyINFO") {
    handleMyInfo(restView);
  } else if (word == "$Quit") {
    if (holdsLineBreak(restView)) {
      pushEvent(HubEventType::Trace, "ERROR", "Invalid Quit");
    } else {
      removeUser(restView);
    }
  } else if (word == "$UserCommand") {
    pushEvent(HubEventType::Trace, "",
              formatString("A usercommand is avaliable: '%s'.", rest.c_str()));
  } else if (word == "$To:") {
    handlePrivateMessage(restView);
  } else if (word == "$UserList") {
    pushEvent(HubEventType::Trace, "", "Got a user list.");
  } else if (word == "$NickList") {
    pushEvent(HubEventType::Trace, "", "Got a nicklist.");
    addNickList(restView);
  } else if (word == "$OpList") {
    pushEvent(HubEventType::Trace, "", "Got an operator list.");
  } else {
    pushEvent(HubEventType::Notice, "",
              formatString("The server sent an unknown command: '%s'.", std::string(line).c_str()));
  }
}

void NmdcSession::handleMyInfo(std::string_view rest) {
  ParsedMyInfo parsed = parseMyInfo(rest);
  if (holdsLineBreak(parsed.entry.nick)) {
    pushEvent(HubEventType::Trace, "ERROR", "Invalid MyInfo");
    return;
  }
  if (!parsed.wellFormed) pushEvent(HubEventType::Trace, "ERROR", "Invalid MyInfo");
  // Stored all the same, under the empty nick when it was malformed.
  updateUser(std::move(parsed.entry));
}

void NmdcSession::handlePrivateMessage(std::string_view rest) {
  const ParsedPrivateMessage message = parsePrivateMessage(rest);
  if (holdsLineBreak(message.sender)) {
    pushEvent(HubEventType::Trace, "ERROR", "Invalid private message");
    return;
  }
  if (!message.wellFormed) pushEvent(HubEventType::Trace, "ERROR", "Invalid private message");
  // Queued also when malformed: the web user learns that something came.
  pushEvent(HubEventType::Private, message.sender, message.message);
}

void NmdcSession::answerLock(std::string_view rest) {
  // Only the lock goes into the key; " Pk=" and the hub's version behind it do not.
  const std::string key = lockToKey(rest.substr(0, rest.find(" Pk=")));
  // The three commands leave in one text, so they reach the hub together.
  sendCommand(formatString("$Supports NoGetINFO UserIP2|$Key %s|$ValidateNick %s|", key.c_str(),
                           nick_.c_str()));
}

// Given every time the hub greets the own nick: the hub decides when the
// login is done, and the session keeps no login state.
void NmdcSession::answerGreeting() {
  sendCommand("$Version 1,0091|");
  sendCommand("$GetNickList|");
  sendCommand(
      formatString(kMyInfoFormat, nick_.c_str(),
                   static_cast<unsigned long long>(static_cast<std::uint64_t>(shareSize_))));
  pushEvent(HubEventType::Notice, "", formatString("Joined the hub as '%s'.", nick_.c_str()));
}

void NmdcSession::updateUser(RosterEntry entry) {
  std::string nick = entry.nick;
  const bool joined = roster_.store(std::move(entry));
  pushEvent(joined ? HubEventType::Join : HubEventType::Update, nick, "");
}

void NmdcSession::addNick(std::string_view nick) {
  RosterEntry entry;
  entry.nick = upToZero(nick);
  updateUser(std::move(entry));
}

void NmdcSession::addNickList(std::string_view list) {
  std::vector<std::string> nicks;
  split(nicks, upToZero(list), "$$");
  // A complete list ends with "$$", so its last piece is empty; whatever the
  // last piece holds, it is not taken as a nick.
  nicks.pop_back();
  for (const std::string& nick : nicks) {
    // One bad entry costs only itself; the nicks around it are listed.
    if (holdsLineBreak(nick)) {
      pushEvent(HubEventType::Trace, "ERROR", "Invalid NickList entry");
    } else {
      addNick(nick);
    }
  }
}

void NmdcSession::removeUser(std::string_view nick) {
  const std::string_view departed = upToZero(nick);
  roster_.remove(departed);
  // Queued also for a nick never seen, so the web user hears of every quit.
  pushEvent(HubEventType::Quit, departed, "");
}
