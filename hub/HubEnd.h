// HubEnd: why one hub connection ended, as a code set where the end happens
// (the client, its session, or the gateway that closes it), never read back
// from the notice the web user is told. The metrics, /health, the minute's
// summary and the live routes' end event all carry it by name.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvane {

// The first thirteen keep their places: the metrics list their labels in
// this order.
enum class HubEnd : std::size_t {
  HubClosed,          // the hub closed this connection after the login while others stayed
  WebUserTimeout,     // the web user stopped asking for longer than hubtimeout
  LookupFailed,       // the hub's name did not resolve
  ConnectFailed,      // the connect was refused or failed
  ConnectTimeout,     // no connect within the bound
  NoGreeting,         // connected, but the hub never sent its lock
  NoFreeConnections,  // the service kept its last descriptors back
  LineTooLong,        // a hub line past its bound
  TooManyEvents,      // the web user let too many events pile up
  HubNotTaking,       // the hub stopped taking what the web user sends
  UnsentTooLarge,     // too much said before the hub was reached, or past its chat rate
  RosterTooLarge,     // the hub announced more users than the service keeps
  WebUserLeft,        // the web user left (the live routes' leave)
  HubClosedAll,       // the hub closed every connection of the service to it at once
  Refused,            // the hub closed before it let the nick in (nick, password, a ban)
  Redirected,         // the hub sent the web user elsewhere and closed
  Kicked,             // the hub ended this visitor alone (the companion script's line), or
                      // a new web user was still refused for such an end
  Banned,             // a rule of the service's ban file names the visitor
  Stopped,            // the service stopped
  NickTaken,          // the hub refused the nick ("$ValidateDenide") and closed
  WrongPassword,      // the hub refused the nick's password ("$BadPass") and closed
  LoginQueueFull,     // the line to log in to the hub was at its bound
  NickInUse,          // another web user of the service holds the nick on the hub
  Count
};

// The code's name: a metrics label, and the text of the live end event.
std::string_view hubEndName(HubEnd end);

// Whether the end speaks of the hub as a whole (down, restarting, out of
// reach) rather than of this one web user: a page joins again by itself
// after those alone.
bool endsForEveryone(HubEnd end);

}  // namespace tolvane
