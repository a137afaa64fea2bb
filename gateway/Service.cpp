#include "gateway/Service.h"

#include "gateway/ConsoleLog.h"
#include "gateway/WebApi.h"
#include "net/Socket.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace {

void printBanner() { consolePrint("TOLVANE\n```````\n"); }

void printSummary(const ServiceSettings& settings) {
  // The port is shown as the setting holds it; only its low 16 bits are
  // used for listening.
  consolePrint("--> Using the hub at %s:%d (%llu-byte share)\n--> HTTP API served on port %d.\n",
               settings.hubaddress.c_str(), settings.hubport,
               static_cast<unsigned long long>(settings.hubshare), settings.webport);
  // Only with the optional page folder set, so that a service without it
  // starts exactly as before.
  if (!settings.webroot.empty()) {
    consolePrint(platform::isDirectory(settings.webroot) ? "--> Chat page served from '%s'.\n"
                                                         : "--> Chat page folder '%s' not found.\n",
                 consoleSafe(settings.webroot).c_str());
  }
}

// True for the accept failures that concern only the one incoming connection
// (it was aborted or reset while waiting, the process ran out of descriptors
// or buffers for it, the call was interrupted, or a network error was pending
// on it), and for the harmless "nobody is waiting". These leave the listener
// as it is: closing it for good would end the service's web API over one bad
// connection, while the next accept usually succeeds. Any other code (not a
// socket, invalid argument) means the listener itself is broken.
bool acceptFailureSparesListener(int code) {
  switch (code) {
    case 0:
    case platform::WSAEWOULDBLOCK:
    case platform::WSAECONNABORTED:
    case platform::WSAECONNRESET:
    case platform::WSAEINTR:
    case platform::WSAEMFILE:
    case platform::WSAENOBUFS:
    case platform::WSAENETDOWN:
    case platform::WSAENETUNREACH:
    case platform::WSAEHOSTUNREACH:
    case platform::WSAETIMEDOUT:
      return true;
    default:
      return false;
  }
}

// One turn of the loop: at most one web connection, then the web users.
void runTurn(Socket& listener, WebUserRegistry& registry, const ServiceSettings& settings) {
  platform::Sleep(1);
  const SOCKET accepted = platform::accept(listener.handle());
  if (accepted == platform::INVALID_SOCKET) {
    if (!acceptFailureSparesListener(platform::WSAGetLastError())) listener.checkError();
  } else {
    setNonBlocking(accepted);
  }
  // Adopting INVALID_SOCKET gives a closed Socket, so a turn without a
  // connection needs no test of its own.
  Socket connection = Socket::adopt(accepted);
  if (connection.isOpen()) {
    handleWebRequest(connection, registry, settings);
    connection.close();  // one request per connection, answered or not
  }
  serviceWebUsers(registry, settings);
}

}  // namespace

int runService(ServiceSettings& settings, WebUserRegistry& registry) {
  printBanner();
  if (!loadSettings(settings)) return 1;
  printSummary(settings);
  // Printed before the listener is opened, so that it also stands above the
  // failure line.
  consolePrint("%s * Listening for connections...\n", timePrefix().c_str());
  Socket listener = Socket::listen(settings.webport);
  if (!listener.isOpen()) {
    consolePrint("%s * Couldn't listen on port.\n", timePrefix().c_str());
    return 1;
  }
  for (;;) runTurn(listener, registry, settings);
}
