// HubClient: one NMDC client connection to the hub on behalf of one web user,
// with its nick, share size, Socket, user roster, unfinished stream tail and
// first-in, first-out event queue. The gateway creates one per web user and
// destroys it when the web user times out; the client never prints.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "hub/HubEvent.h"
#include "hub/UserRoster.h"
#include "net/Socket.h"

class HubClient {
 public:
  // Connects at once (blocking lookup and connect) by running start.
  HubClient(const char* host, int port, const char* nick, std::int64_t shareSize);
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  // Connection and queue.
  bool isConnected() const;
  // Sends one or more complete commands; nothing at all while not connected.
  void sendCommand(std::string_view text);
  // Queues an event; each text is kept up to its first zero byte.
  void pushEvent(HubEventType type, std::string_view first, std::string_view second);
  // Pumps once, then hands out the oldest event, or one of type None.
  HubEvent popEvent();

  // Stream framing: one receive, cut at "|", dispatch every whole line.
  void pump();
  // One protocol command line (starts with "$", without its "|").
  void handleCommand(const std::string& line);

  // Roster.
  void updateUser(RosterEntry entry);
  void addNick(std::string_view nick);
  void addNickList(std::string_view list);
  void removeUser(std::string_view nick);

  // Chat out.
  void say(std::string_view text);
  void sendPrivate(std::string_view nick, std::string_view text);

  Socket& socket() { return *socket_; }
  const std::string& nick() const { return nick_; }
  const UserRoster& roster() const { return roster_; }
  std::size_t queuedEvents() const { return events_.size(); }

 private:
  void start(const char* host, int port, const char* nick, std::int64_t shareSize);
  void dispatchLine(const std::string& line);

  std::string nick_;
  std::int64_t shareSize_ = 0;
  std::unique_ptr<Socket> socket_;
  UserRoster roster_;
  std::string partialLine_;
  std::deque<HubEvent> events_;
};
