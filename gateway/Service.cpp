#include "gateway/Service.h"

#include <cstdint>
#include <memory>
#include <string>

#include "gateway/ServiceNotifier.h"
#include "gateway/TurnLoop.h"
#include "log/ConsoleLog.h"
#include "net/Socket.h"
#include "platform/Clock.h"
#include "platform/ConsoleOutput.h"
#include "platform/Files.h"
#include "platform/ProcessSetup.h"
#include "platform/SocketCalls.h"
#include "platform/StopSignal.h"
#include "platform/TextEncoding.h"
#include "text/Ipv4Address.h"

namespace tolvane {

namespace {

// Descriptors kept back from web users: the standard three, the listener,
// the poller, the lookup's wake-up, the spare, and room for the web
// connections of one busy moment.
constexpr std::uint64_t kReservedDescriptors = 64;
// Connections that may wait to be accepted; the loop takes them at once, so
// this only matters for a crowd that arrives within one turn.
constexpr int kListenBacklog = 1024;
// The status port serves the operator's few scrapers and checks.
constexpr int kStatusBacklog = 64;

void printBanner() { consolePrint("TOLVANE\n```````\n"); }

// Each web user holds one descriptor for its hub connection; the room is
// what the limit leaves beside the reserve.
std::uint64_t roomForWebUsers(std::uint64_t openFileLimit) {
  return openFileLimit > kReservedDescriptors ? openFileLimit - kReservedDescriptors : 0;
}

// Only with a per-address limit or a trusted proxy set, so that a service
// without them starts as it always did.
void printAddressLimits(const ServiceSettings& settings) {
  const unsigned connections = settings.webconnectionsperaddress;
  const unsigned joins = settings.joinsperminute;
  if (connections > 0 && joins > 0) {
    consolePrint("--> Per address: open web connections limited to %u, joins to %u a minute.\n",
                 connections, joins);
  } else if (connections > 0) {
    consolePrint("--> Per address: open web connections limited to %u.\n", connections);
  } else if (joins > 0) {
    consolePrint("--> Per address: joins limited to %u a minute.\n", joins);
  }
  if (settings.trustedproxies.empty()) return;
  std::string proxies;
  for (const std::uint32_t proxy : settings.trustedproxies)
    proxies += (proxies.empty() ? "" : ", ") + ipv4Text(proxy);
  consolePrint("--> Forwarding headers trusted from %s.\n", proxies.c_str());
}

// Only with a hub login limit set, as for the per-address limits.
void printHubLoginLimits(const ServiceSettings& settings) {
  const unsigned connections = settings.hubconnections;
  const unsigned perMinute = settings.hubloginsperminute;
  if (connections > 0 && perMinute > 0) {
    consolePrint("--> Hub logins: at most %u connections at a time, %u logins a minute.\n",
                 connections, perMinute);
  } else if (connections > 0) {
    consolePrint("--> Hub logins: at most %u connections at a time.\n", connections);
  } else if (perMinute > 0) {
    consolePrint("--> Hub logins: at most %u logins a minute.\n", perMinute);
  }
}

void printSummary(const ServiceSettings& settings, std::uint64_t openFileLimit) {
  // The port is shown as the setting holds it; only its low 16 bits are
  // used for listening.
  consolePrint("--> Using the hub at %s:%d (%llu-byte share)\n--> HTTP API served on port %d.\n",
               settings.hubaddress.c_str(), settings.hubportAsWritten,
               static_cast<unsigned long long>(settings.hubshare), settings.webportAsWritten);
  const std::uint64_t room = roomForWebUsers(openFileLimit);
  consolePrint("--> Room for %llu web users (open-file limit %llu).\n",
               static_cast<unsigned long long>(room),
               static_cast<unsigned long long>(openFileLimit));
  // Only with the optional page folder set, so that a service without it
  // starts exactly as before.
  if (!settings.webroot.empty()) {
    const bool found = platform::isDirectory(settings.webroot);
    consolePrintAt(
        found ? LogPriority::Info : LogPriority::Warning,
        found ? "--> Chat page served from '%s'.\n" : "--> Chat page folder '%s' not found.\n",
        consoleSafe(settings.webroot).c_str());
  }
  printAddressLimits(settings);
  printHubLoginLimits(settings);
  if (settings.statusport) {
    consolePrint("--> Status served on %s:%u.\n", ipv4Text(settings.statusaddress).c_str(),
                 static_cast<unsigned>(*settings.statusport));
  }
}

// The settings file's folder as the working folder, after the file is read
// by the path as given. Changing folder before was rejected: a relative
// path given on the command line would then be read from the wrong place.
bool enterFolder(const std::string& folder) {
  if (folder.empty()) return true;
  const int error = platform::changeFolder(folder);
  if (error == 0) return true;
  consolePrintAt(LogPriority::Error, "%s * Couldn't enter the settings folder '%s' (%s).\n",
                 timePrefix().c_str(), consoleSafe(folder).c_str(),
                 platform::errorText(error).c_str());
  return false;
}

}  // namespace

int checkSettings(const std::string& path, const std::string& folder) {
  ServiceSettings settings;
  if (!loadSettings(settings, path) || !enterFolder(folder)) return 1;
  if (!settings.webroot.empty() && !platform::isDirectory(settings.webroot)) {
    consolePrintAt(LogPriority::Error, "%s * Chat page folder '%s' not found.\n",
                   timePrefix().c_str(), consoleSafe(settings.webroot).c_str());
    return 1;
  }
  consolePrint("Settings are good.\n");
  return 0;
}

int runService(ServiceSettings& settings, const std::string& path, const std::string& folder) {
  // Before anything is written: a console whose reader has gone must not end us.
  platform::ignoreBrokenPipe();
  // Before any thread starts (the lookups' one inherits the blocked signals):
  // a stop request waits for the turn loop instead of ending the process.
  platform::StopSignal stop;
  printBanner();
  if (!loadSettings(settings, path) || !enterFolder(folder)) return 1;
  const std::uint64_t openFileLimit = platform::raiseOpenFileLimit();
  // While the process has one thread: the turn loop starts the lookups' one.
  platform::reserveDescriptorTable(openFileLimit);
  printSummary(settings, openFileLimit);
  // Printed before the listener is opened, so that it also stands above the
  // failure line.
  consolePrintAt(LogPriority::Notice, "%s * Listening for connections...\n", timePrefix().c_str());
  Socket listener = Socket::listen(settings.webport, kListenBacklog);
  if (!listener.isOpen()) {
    consolePrintAt(LogPriority::Error, "%s * Couldn't listen on port.\n", timePrefix().c_str());
    return 1;
  }
  Socket status;
  if (settings.statusport) {
    status = Socket::listen(*settings.statusport, kStatusBacklog,
                            platform::inNetworkOrder(settings.statusaddress));
    if (!status.isOpen()) {
      consolePrintAt(LogPriority::Error, "%s * Couldn't listen on the status port.\n",
                     timePrefix().c_str());
      return 1;
    }
  }
  // Checked by the settings load already; null when the hub's bytes pass as they are.
  const std::unique_ptr<platform::TextEncoding> encoding =
      platform::TextEncoding::open(settings.hubencoding);
  // From here on nothing waits for the console: lines it does not take wait
  // in the log, within its bound.
  ConsoleLog log(platform::ConsoleOutput::standardOutput());
  log.writeForJournal(platform::standardOutputIsJournal());
  const platform::MonotonicClock clock;
  // The room is enforced, not only printed: past it the hub connections
  // would take the descriptors kept for the web connections, and then
  // nobody's poll could be taken.
  WebUserLimits limits;
  limits.maxHubConnections = roomForWebUsers(openFileLimit);
  TurnLoop loop(settings, std::move(listener), log, clock, limits, encoding.get());
  if (status.isOpen()) loop.serveStatus(std::move(status));
  if (!settings.banfile.empty()) loop.loadBans();
  if (stop.valid()) loop.watchStop(stop);
  // Told only now, with every listener open: a manager that starts what
  // depends on us once we are ready finds the port taken.
  std::string notifyProblem;
  ServiceNotifier notifier = ServiceNotifier::fromEnvironment(notifyProblem);
  if (!notifyProblem.empty()) {
    log.printAt(LogPriority::Warning, "%s * %s\n", timePrefix().c_str(), notifyProblem.c_str());
  }
  notifier.ready(clock.milliseconds(), 0, 0);
  loop.notifyManager(notifier);
  return loop.run();
}

}  // namespace tolvane
