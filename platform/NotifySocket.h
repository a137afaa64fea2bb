// NotifySocket: the service manager's notification socket, the unix datagram
// socket NOTIFY_SOCKET names, to which a service sends its state ("READY=1",
// "WATCHDOG=1") one datagram at a time. Opened once by the service's start
// and owned by its notifier for the life of the process; without a manager
// asking, or with a name that cannot be used, it is closed and sends nothing.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

namespace platform {

class NotifySocket {
 public:
  // Why `open` made no socket, for the start's one line about it.
  enum class Problem { None, NotAsked, BadName, TooLong, NoSocket };

  NotifySocket() = default;
  // The socket `name` names: a path (starting with "/"), or an abstract
  // socket (starting with "@", the bytes after it its name). An empty name
  // is NotAsked; any other start BadName; a name past the room of a socket
  // address TooLong; a failed socket() NoSocket.
  static NotifySocket open(std::string_view name);
  NotifySocket(NotifySocket&& other) noexcept;
  NotifySocket& operator=(NotifySocket&& other) noexcept;
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  ~NotifySocket();

  bool isOpen() const { return descriptor_ >= 0; }
  Problem problem() const { return problem_; }
  // Sends `message` as one datagram without waiting: a manager that is gone
  // or does not take it now loses it (false), as the next one says the same.
  bool send(std::string_view message);

 private:
  int descriptor_ = -1;
  Problem problem_ = Problem::NotAsked;
  // The socket address's bytes (a sockaddr_un), as long as they are used.
  std::string address_;
};

}  // namespace platform

}  // namespace tolvane
