// HubEvent: one thing a hub client learnt from its hub or did on the wire,
// queued by the client and moved to the gateway, which forwards all but
// traces to the web user. Its texts are shared: the nick of a hub user is one
// copy, kept by the hub's roster, however many web users wait for it.
// HubEventType holds the one list of type codes: the digits of poll lines.
#pragma once

#include <cstdint>

#include "text/SharedText.h"

namespace tolvane {

enum class HubEventType : std::int32_t {
  Trace = 1,            // the client's own steps and protocol details; never forwarded
  Chat = 2,             // first: speaker's nick, second: chat text
  Private = 3,          // first: sender's nick, second: message
  Notice = 4,           // second: a message about the hub or the login
  Join = 5,             // first: the nick
  Quit = 6,             // first: the nick
  Update = 7,           // first: the nick
  PasswordRequest = 8,  // the hub asks for the nick's password
};

struct HubEvent {
  HubEventType type = HubEventType::Trace;  // unless set, never forwarded
  SharedText first;                         // a nick, or a trace's tag; never holds a zero byte
  SharedText second;                        // the message; never holds a zero byte
};

}  // namespace tolvane
