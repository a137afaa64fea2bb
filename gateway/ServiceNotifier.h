// ServiceNotifier: what the service tells its service manager (systemd) and
// when: READY=1 once it listens, STOPPING=1 as a clean stop begins,
// WATCHDOG=1 from the turn loop at half the manager's watchdog interval (so
// a loop that hangs stops pinging and is restarted), and a STATUS= line with
// its web users and hub connections when they change. Made by the service's
// start from its environment and lent to the turn loop; with no manager
// asking it sends nothing and sets no deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/NotifySocket.h"

namespace tolvane {

// The watchdog's ping interval in milliseconds, half of WATCHDOG_USEC (the
// manager's time-out, microseconds), for this process: 0 (no pings) when it
// is absent, zero, no decimal number, or meant for another process
// (WATCHDOG_PID set to another id). Pure, for the tests.
std::uint64_t watchdogPingMs(const std::optional<std::string>& usec,
                             const std::optional<std::string>& pid, std::uint64_t ownPid);
// "STATUS=N web users, M hub connections".
std::string statusLine(std::size_t webUsers, std::uint64_t hubConnections);

class ServiceNotifier {
 public:
  // STATUS= lines are sent at most this often, so a crowd arriving costs
  // the manager one datagram a second, not one per turn.
  static constexpr std::uint64_t kStatusPeriodMs = 1000;

  ServiceNotifier() = default;
  ServiceNotifier(platform::NotifySocket socket, std::uint64_t pingMs);
  // From NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID. `problem` gets the
  // start's line about a name or watchdog time that cannot be used ("" when
  // all is well or no manager asks).
  static ServiceNotifier fromEnvironment(std::string& problem);

  bool active() const { return socket_.isOpen(); }
  void ready(std::uint64_t now, std::size_t webUsers, std::uint64_t hubConnections);
  void stopping();
  // Once a turn, at its end: the ping when it is due, the status when it
  // changed and the last one is a period old.
  void afterTurn(std::uint64_t now, std::size_t webUsers, std::uint64_t hubConnections);
  // When afterTurn has something to send; UINT64_MAX for never.
  std::uint64_t nextDeadline() const;

 private:
  platform::NotifySocket socket_;
  std::uint64_t pingMs_ = 0;
  std::uint64_t nextPing_ = 0;
  std::uint64_t nextStatus_ = 0;
  bool stopping_ = false;
  bool statusChanged_ = false;
  std::string status_;
};

}  // namespace tolvane
