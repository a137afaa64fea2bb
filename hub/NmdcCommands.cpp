// The hub's protocol commands: the keyword table, the client's half of the
// login (the lock answer and the greeting answer) and the hand-off of user
// information, quits, nick lists and private messages to roster and parser,
// each change of the roster queued as a join, update or quit event (the
// operator list and topic go to NmdcDetails.cpp). Commands are taken apart
// in the hub's bytes; only what becomes event text is converted, and the
// roster keeps nicks as the events show them.
#include <string>
#include <utility>
#include <vector>

#include "hub/MyInfo.h"
#include "hub/NmdcSession.h"
#include "hub/PrivateMessage.h"
#include "hub/VisitorEnd.h"
#include "text/FormatString.h"
#include "text/LockToKey.h"
#include "text/Strings.h"

namespace tolvane {

namespace {

// The client's own user information: nick, an empty description with the
// client tag, connection "10" with flag byte, no e-mail, the share size.
constexpr const char* kMyInfoFormat =
    "$MyINFO $ALL %s <Tolvane V:1,M:A,H:1/0/0,S:5>$ $10  $$%llu$|";

// Commands that only concern file sharing: searches, search results and
// requests to open a transfer connection. A chat-only client never answers
// them, and a busy hub relays every user's searches to every client, so they
// are traced and never shown to the web user.
bool isFileSharingCommand(std::string_view word) {
  return word == "$Search" || word == "$SR" || word == "$ConnectToMe" ||
         word == "$RevConnectToMe" || word == "$MultiSearch" || word == "$MultiConnectToMe";
}

}  // namespace

void NmdcSession::handleCommand(std::string_view line) {
  // The command word is the line up to its first blank; the rest is what
  // follows that blank. Only the first blank matters, so the line is not
  // split at the others.
  const std::size_t blank = line.find(' ');
  const std::string_view word = blank == std::string_view::npos ? line : line.substr(0, blank);
  const std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  // The rest as event text, converted only where a branch shows it.
  // formatString reads it up to a zero byte, as every event text is kept.
  const auto shown = [this, rest] { return fromHub(rest); };

  if (word == "$Lock") {
    greeted_ = true;
    pushEvent(HubEventType::Notice, "", "Found a hub.");
    answerLock(rest);
  } else if (word == "$Hello") {
    if (holdsLineBreak(rest)) {
      pushEvent(HubEventType::Trace, "ERROR", "Invalid Hello");
    } else if (rest == hubNick_) {
      answerGreeting();
    } else {
      addNick(rest);
    }
  } else if (word == "$HubName") {
    const std::string name = shown();
    pushEvent(HubEventType::Notice, "", formatString("Now talking on '%s'.", name.c_str()));
    pushEvent(HubEventType::HubName, "", name);
    hubName_ = events_.back().second;
  } else if (word == "$Supports") {
    pushEvent(HubEventType::Trace, "",
              formatString("The server supports extensions: %s", shown().c_str()));
  } else if (word == "$ValidateDenide") {
    nickAnswered_ = true;
    // The hub ends the connection itself; the client keeps it until then.
    refusal_ = HubEnd::NickTaken;
    pushEvent(HubEventType::Notice, "", "This nick is already in use!");
  } else if (word == "$UserIP") {
    pushEvent(HubEventType::Trace, "",
              formatString("The server detected our IP as %s.", shown().c_str()));
  } else if (word == "$GetPass") {
    // The web user is asked; its answer may go once per request.
    passwordAsked_ = true;
    nickAnswered_ = true;
    pushEvent(HubEventType::PasswordRequest, "", "");
  } else if (word == "$BadPass") {
    nickAnswered_ = true;
    // The hub closes the connection itself, usually at once.
    refusal_ = HubEnd::WrongPassword;
    pushEvent(HubEventType::Notice, "", "Wrong password.");
  } else if (word == "$LogedIn") {
    pushEvent(HubEventType::Notice, "", "Logged in as an operator.");
  } else if (word == "$ForceMove") {
    handleForceMove(shown());
  } else if (isFileSharingCommand(word)) {
    pushEvent(
        HubEventType::Trace, "",
        formatString("A file-sharing command, not answered: '%s'.", std::string(word).c_str()));
  } else if (word == "$MyINFO") {
    handleMyInfo(rest);
  } else if (word == "$Quit") {
    if (holdsLineBreak(rest)) {
      pushEvent(HubEventType::Trace, "ERROR", "Invalid Quit");
    } else {
      removeUser(rest);
      dropOperator(rest);
    }
  } else if (word == "$UserCommand") {
    pushEvent(HubEventType::Trace, "",
              formatString("A usercommand is avaliable: '%s'.", shown().c_str()));
  } else if (word == "$To:") {
    handlePrivateMessage(rest);
  } else if (word == "$UserList") {
    pushEvent(HubEventType::Trace, "", "Got a user list.");
  } else if (word == "$NickList") {
    pushEvent(HubEventType::Trace, "", "Got a nicklist.");
    addNickList(rest);
  } else if (word == "$OpList") {
    pushEvent(HubEventType::Trace, "", "Got an operator list.");
    handleOperatorList(line);
  } else if (word == "$HubTopic") {
    handleTopic(line);
  } else if (word == "$TolvaneEnd") {
    handleVisitorEnd(line, rest);
  } else {
    reportUnknownCommand(line);
  }
}

void NmdcSession::reportUnknownCommand(std::string_view line) {
  pushEvent(HubEventType::Notice, "",
            formatString("The server sent an unknown command: '%s'.", fromHub(line).c_str()));
}

// The companion script's end of this visitor: the hub disconnects it right
// behind the line, so the session ends here, with the notice that says why,
// and nothing after it counts. A line in any other form is no end: it is
// reported as the unknown command it is and the connection goes on.
void NmdcSession::handleVisitorEnd(std::string_view line, std::string_view rest) {
  std::optional<VisitorEnd> end = parseVisitorEnd(upToZero(rest));
  if (!end) {
    reportUnknownCommand(line);
    return;
  }
  std::string reason = fromHub(end->reason);
  if (reason.size() > kMaxEndReasonBytes) {
    std::size_t cut = kMaxEndReasonBytes;
    // Back to the start of a character, so UTF-8 stays whole.
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason.resize(cut);
  }
  end->reason = std::move(reason);
  const std::string notice = visitorEndNotice(end->kind, end->reason, end->seconds);
  visitorEnd_ = std::move(end);
  fail(HubEnd::Kicked, notice);
}

// Not followed: the service talks to the one hub it is configured for. The
// web user is told where the hub sends it, and the session ends there: some
// hubs wait for the client to go and would list the web user for as long as
// it does not. Waiting for the hub's close was the rejected alternative.
void NmdcSession::handleForceMove(std::string_view address) {
  if (address.find_first_not_of(' ') == std::string_view::npos) {
    pushEvent(HubEventType::Notice, "", "The hub redirects without naming an address.");
  } else {
    pushEvent(HubEventType::Notice, "",
              formatString("The hub redirects to %s.", std::string(address).c_str()));
  }
  failed_ = true;
  failure_ = HubEnd::Redirected;
  outputClosed_ = true;
}

// The roster keeps the information as the hub sent it, up to a zero byte:
// nothing reads its fields, so nothing is converted or kept apart, and a long
// description counts whole against the roster's bound.
void NmdcSession::handleMyInfo(std::string_view rest) {
  const ParsedMyInfo parsed = parseMyInfo(rest);
  if (holdsLineBreak(parsed.fields.nick)) {
    pushEvent(HubEventType::Trace, "ERROR", "Invalid MyInfo");
    return;
  }
  if (!parsed.wellFormed) pushEvent(HubEventType::Trace, "ERROR", "Invalid MyInfo");
  // Stored all the same, under the empty nick when it was malformed.
  updateUser(fromHub(parsed.fields.nick), upToZero(rest));
}

void NmdcSession::handlePrivateMessage(std::string_view rest) {
  const ParsedPrivateMessage message = parsePrivateMessage(rest);
  if (holdsLineBreak(message.sender)) {
    pushEvent(HubEventType::Trace, "ERROR", "Invalid private message");
    return;
  }
  if (!message.wellFormed) pushEvent(HubEventType::Trace, "ERROR", "Invalid private message");
  // Queued also when malformed: the web user learns that something came.
  pushEvent(HubEventType::Private, fromHub(message.sender), fromHub(message.message));
}

void NmdcSession::answerLock(std::string_view rest) {
  // Only the lock goes into the key; " Pk=" and the hub's version behind it do not.
  const std::string key = lockToKey(rest.substr(0, rest.find(" Pk=")));
  // The three commands leave in one text, so they reach the hub together.
  sendCommand(formatString("$Supports NoGetINFO UserIP2|$Key %s|$ValidateNick %s|", key.c_str(),
                           hubNick_.c_str()));
}

// Given every time the hub greets the own nick: the hub decides when the
// login is done, and the session keeps no record of the login's progress.
void NmdcSession::answerGreeting() {
  joined_ = true;
  sendCommand("$Version 1,0091|");
  sendCommand("$GetNickList|");
  sendCommand(
      formatString(kMyInfoFormat, hubNick_.c_str(),
                   static_cast<unsigned long long>(static_cast<std::uint64_t>(shareSize_))));
  pushEvent(HubEventType::Notice, "", formatString("Joined the hub as '%s'.", nick_.c_str()));
}

void NmdcSession::updateUser(std::string_view nick, std::optional<std::string_view> info) {
  SharedText shared;
  switch (roster_.see(nick, info, shared)) {
    case RosterView::Seen::Joined:
      pushEvent(HubEventType::Join, std::move(shared));
      events_.back().bringsDetails = true;
      break;
    case RosterView::Seen::Updated:
      pushEvent(HubEventType::Update, std::move(shared));
      events_.back().bringsDetails = info.has_value();
      break;
    case RosterView::Seen::Refused:
      // Never cut short unseen: the web user learns that the hub is too big.
      fail(HubEnd::RosterTooLarge, roster_.roster()->overfullNotice());
      break;
  }
}

// A greeting or a nick list names a user without its information, which is
// kept as it was.
void NmdcSession::addNick(std::string_view nick) {
  updateUser(fromHub(upToZero(nick)), std::nullopt);
}

void NmdcSession::addNickList(std::string_view list) {
  std::vector<std::string> nicks;
  split(nicks, upToZero(list), "$$");
  // A complete list ends with "$$", so its last piece is empty; whatever the
  // last piece holds, it is not taken as a nick.
  nicks.pop_back();
  for (const std::string& nick : nicks) {
    if (failed_) return;  // the roster's bound was passed
    // One bad entry costs only itself; the nicks around it are listed.
    if (holdsLineBreak(nick)) {
      pushEvent(HubEventType::Trace, "ERROR", "Invalid NickList entry");
    } else {
      addNick(nick);
    }
  }
}

void NmdcSession::removeUser(std::string_view nick) {
  SharedText departed;
  roster_.leave(fromHub(upToZero(nick)), departed);
  // Queued also for a nick never seen, so the web user hears of every quit.
  pushEvent(HubEventType::Quit, std::move(departed));
}

}  // namespace tolvane
