// HubEvent: one thing a hub client learnt from its hub or did on the wire,
// queued by the client and moved to the gateway, which forwards all but
// traces to the web user. Its texts are shared: the nick of a hub user is one
// copy, kept by the hub's roster, however many web users wait for it.
// HubEventType holds the one list of type codes, the numbers of poll lines.
#pragma once

#include <cstdint>

#include "text/SharedText.h"

namespace tolvane {

enum class HubEventType : std::int32_t {
  Trace = 1,            // the client's own steps and protocol details; never forwarded
  Chat = 2,             // first: speaker's nick, second: chat text
  Private = 3,          // first: sender's nick, second: message
  Notice = 4,           // second: a message about the hub or the login
  Join = 5,             // first: the nick (second, live: NmdcSession::userDetails)
  Quit = 6,             // first: the nick
  Update = 7,           // first: the nick (second: as for Join)
  PasswordRequest = 8,  // the hub asks for the nick's password
  // Carried by the live routes only (see carriedByLiveRoutesOnly).
  Operators = 9,  // second: the hub's operators, their nicks apart by single blanks
  Topic = 10,     // second: the hub's topic
  // The service's own, before any hub line: first: the web user's place in
  // the line to log in (0: its login starts now), second: about how many
  // seconds it waits, empty when that cannot be told.
  LoginQueue = 11,
  End = 12,      // second: why the hub connection ended, a code (hubEndName); last before it
  HubName = 13,  // second: the hub's name ("$HubName"), beside the notice that tells it
};

// The old poll body writes a type as one digit, and its pages know types 2
// to 8 only; the types above are for a web user that has asked for them by
// taking its events on the live routes.
constexpr bool carriedByLiveRoutesOnly(HubEventType type) {
  return type == HubEventType::Operators || type == HubEventType::Topic ||
         type == HubEventType::LoginQueue || type == HubEventType::End ||
         type == HubEventType::HubName;
}

struct HubEvent {
  HubEventType type = HubEventType::Trace;  // unless set, never forwarded
  SharedText first;                         // a nick, or a trace's tag; never holds a zero byte
  SharedText second;                        // the message; never holds a zero byte
  // A join, or an update that brought user information: a taker that shows
  // users' details gives them with this event. An update that only names
  // the user again (a nick list, a hello) leaves it false, so details go
  // once per change of them, not once per mention of the user.
  bool bringsDetails = false;
};

}  // namespace tolvane
