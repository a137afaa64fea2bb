/*
 * Builds the service manager's messages and paces them by the times its caller passes in; it reads
 * no clock itself. The environment decides once, at the start, whether there is a socket and a
 * ping interval; without a socket every later call does nothing. ready() sets the first due times,
 * afterTurn() sends what has come due and moves them on, and nextDeadline() tells the loop how
 * long it may sleep before the next afterTurn() is needed.
 */
#include "gateway/ServiceNotifier.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "log/ConsoleLog.h"
#include "platform/ProcessSetup.h"

namespace tolvane {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Digits only: a sign, blanks or a unit are no number the manager writes.
std::optional<std::uint64_t> decimal(const std::string& text) {
  // Nineteen digits at most stay below 2^64 (about 1.8e19), so the sum below cannot overflow;
  // longer text counts as no number.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::uint64_t watchdogPingMs(const std::optional<std::string>& usec,
                             const std::optional<std::string>& pid, std::uint64_t ownPid) {
  if (!usec) return 0;
  // An absent id applies to this process; one that is no number equals no id and so turns pings
  // off.
  if (pid && decimal(*pid) != ownPid) return 0;
  const std::optional<std::uint64_t> micro = decimal(*usec);
  // For example, 30000000 gives a ping every 15000 ms, while 1500 would round down to 0, which
  // means no pings, hence the floor.
  if (!micro || *micro == 0) return 0;
  // Half the time-out, as the manager advises, and at least a millisecond.
  return std::max<std::uint64_t>(*micro / 2000, 1);
}

std::string statusLine(std::size_t webUsers, std::uint64_t hubConnections) {
  return "STATUS=" + std::to_string(webUsers) + " web users, " + std::to_string(hubConnections) +
         " hub connections";
}

// The parameter is moved from by the time the interval is set, so the test reads the member, which
// is declared first.
ServiceNotifier::ServiceNotifier(platform::NotifySocket socket, std::uint64_t pingMs)
    : socket_(std::move(socket)), pingMs_(socket_.isOpen() ? pingMs : 0) {}

ServiceNotifier ServiceNotifier::fromEnvironment(std::string& problem) {
  problem.clear();
  const std::optional<std::string> name = platform::environmentValue("NOTIFY_SOCKET");
  if (!name || name->empty()) return {};
  platform::NotifySocket socket = platform::NotifySocket::open(*name);
  switch (socket.problem()) {
    case platform::NotifySocket::Problem::None:
    case platform::NotifySocket::Problem::NotAsked:
      break;
    case platform::NotifySocket::Problem::BadName:
      problem = "NOTIFY_SOCKET '" + consoleSafe(*name) +
                "' names no socket (a path or @name); the service manager is not told.";
      return {};
    case platform::NotifySocket::Problem::TooLong:
      problem =
          "NOTIFY_SOCKET is longer than a socket's name may be; the service manager is "
          "not told.";
      return {};
    case platform::NotifySocket::Problem::NoSocket:
      problem = "No socket for NOTIFY_SOCKET could be made; the service manager is not told.";
      return {};
  }
  const std::optional<std::string> usec = platform::environmentValue("WATCHDOG_USEC");
  const std::uint64_t pingMs =
      watchdogPingMs(usec, platform::environmentValue("WATCHDOG_PID"), platform::processId());
  if (usec && pingMs == 0 && *usec != "0" && !decimal(*usec)) {
    problem = "WATCHDOG_USEC '" + consoleSafe(*usec) +
              "' is no number of microseconds; no watchdog pings.";
  }
  return {std::move(socket), pingMs};
}

void ServiceNotifier::ready(std::uint64_t now, std::size_t webUsers, std::uint64_t hubConnections) {
  if (!active()) return;
  status_ = statusLine(webUsers, hubConnections);
  std::string message = "READY=1\n" + status_;
  if (pingMs_ != 0) {
    message += "\nWATCHDOG=1";
    nextPing_ = now + pingMs_;
  }
  socket_.send(message);
  nextStatus_ = now + kStatusPeriodMs;
}

void ServiceNotifier::stopping() {
  if (!active() || stopping_) return;
  stopping_ = true;
  // afterTurn() sends no status once stopping, so a change left pending would keep nextDeadline()
  // in the past and the loop from sleeping.
  statusChanged_ = false;
  socket_.send("STOPPING=1\nSTATUS=Stopping");
}

void ServiceNotifier::afterTurn(std::uint64_t now, std::size_t webUsers,
                                std::uint64_t hubConnections) {
  if (!active()) return;
  std::string message;
  if (pingMs_ != 0 && now >= nextPing_) {
    message = "WATCHDOG=1";
    // Counted from this turn, not from the missed due time, so a late turn sends one ping and no
    // burst.
    nextPing_ = now + pingMs_;
  }
  if (!stopping_) {
    std::string status = statusLine(webUsers, hubConnections);
    // Holds the newest text, sent or not: after ready() at 0, changes at 200 and 700 go out as one
    // line, the later one, at 1000.
    if (status != status_) {
      status_ = std::move(status);
      statusChanged_ = true;
    }
    if (statusChanged_ && now >= nextStatus_) {
      message += (message.empty() ? "" : "\n") + status_;
      statusChanged_ = false;
      nextStatus_ = now + kStatusPeriodMs;
    }
  }
  if (!message.empty()) socket_.send(message);
}

std::uint64_t ServiceNotifier::nextDeadline() const {
  std::uint64_t next = kNever;
  if (!active()) return next;
  if (pingMs_ != 0) next = nextPing_;
  if (statusChanged_) next = std::min(next, nextStatus_);
  return next;
}

}  // namespace tolvane
