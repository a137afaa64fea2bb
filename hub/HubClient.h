// HubClient: one hub connection for one web user, the Socket and the
// NmdcSession that speaks over it; it only moves bytes between the two. The
// gateway creates one per web user and destroys it when the web user times
// out; the client never prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "hub/HubEvent.h"
#include "hub/NmdcSession.h"
#include "hub/UserRoster.h"
#include "net/Socket.h"

class HubClient {
 public:
  // Connects at once (blocking lookup and connect) and queues the CONN trace.
  // The encoding, when given, is lent for the client's life (see NmdcSession).
  HubClient(const char* host, int port, const char* nick, std::int64_t shareSize,
            SessionLimits limits = {}, platform::TextEncoding* encoding = nullptr);
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  bool isConnected() const;
  // Sends what waits, receives once and feeds the session with it, then
  // sends what the session answered. A session that hit a bound has its
  // connection closed here.
  void pump();
  // Pumps once, then hands out the oldest event, or one of type None.
  HubEvent popEvent();

  // Nothing at all is sent or traced while not connected.
  void say(std::string_view text);
  void sendPrivate(std::string_view nick, std::string_view text);
  void sendCommand(std::string_view text);
  // False, and nothing sent, unless the hub asked for a password since the
  // last one sent (see NmdcSession::sendPassword).
  bool sendPassword(std::string_view password);
  // Queues an event; each text is kept up to its first zero byte.
  void pushEvent(HubEventType type, std::string_view first, std::string_view second);

  Socket& socket() { return socket_; }
  const NmdcSession& session() const { return session_; }
  const std::string& nick() const { return session_.nick(); }
  const UserRoster& roster() const { return session_.roster(); }
  std::size_t queuedEvents() const { return events_.size(); }

 private:
  // Hands the session's output to the Socket, which keeps what the platform
  // does not take yet, and receives once so that an answer already there
  // waits for the next pump.
  void sendOutput();
  // Tells the session once the Socket has closed, so that nothing more is
  // put out or traced for a hub that is gone.
  void noteClosed();

  NmdcSession session_;
  std::deque<HubEvent>& events_;
  Socket socket_;
};
