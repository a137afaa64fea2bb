// HubClient: one NMDC connection to the hub on behalf of one web user: the
// non-blocking socket and its connect around an NmdcSession, which does all
// of the protocol. The gateway creates one per web user, hands it the hub's
// address once looked up, lets it work when its socket is ready, takes its
// events, and destroys it when the web user times out. It never prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "hub/HubEnd.h"
#include "hub/HubEvent.h"
#include "hub/HubRoster.h"
#include "hub/NmdcSession.h"
#include "net/Socket.h"

namespace tolvane {

struct HubClientLimits {
  // Bytes for the hub that it has not taken yet; a hub that stops reading
  // must not make the service hold a web user's chat without end.
  std::size_t maxUnsentBytes = 1 << 20;
  SessionLimits session;
};

class HubClient {
 public:
  enum class State { AwaitingAddress, Connecting, Open, Closed };

  // The nick is UTF-8 when an encoding is given: the hub's encoding, lent for
  // the client's life (see NmdcSession); null passes bytes unconverted.
  HubClient(std::string nick, std::int64_t shareSize, HubClientLimits limits = {},
            platform::TextEncoding* encoding = nullptr);
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  // Starts the connect to the looked-up address; never waits. The roster is
  // the one the connections to that address share (null: one of its own).
  void connect(std::uint32_t addressNetworkOrder, std::uint16_t port,
               std::shared_ptr<HubRoster> roster = nullptr);
  // The lookup or the connect failed or took too long: the web user is told
  // why with a notice, and the client is closed with that end.
  void fail(HubEnd end, std::string_view reason);
  // The socket is ready: finishes a connect, reads and dispatches what came,
  // sends what waits. The client closes when the hub ends the connection.
  void service();
  // Ends the connection without a word to the hub, for the reason given;
  // the users it saw are let go of in the roster.
  void close(HubEnd end);
  // The same, read empty first: a close with bytes unread would reset the
  // connection, where the hub should see a client's normal end.
  void closeGently(HubEnd end);
  // The roster shared here has passed its bound through another connection:
  // this one closes too, with the roster's notice. False when it had not.
  bool closeIfRosterOverfull();
  // Ends it the same way, and tells the web user why with the notice: a
  // bound its owner keeps has run out.
  void closeWithNotice(HubEnd end, std::string_view notice);

  // A command that must reach the hub ahead of everything else (the
  // visitor's "$MyIP", see MyIpCommand): taken only before the connect
  // starts, and then the first bytes on the wire, whatever is said meanwhile.
  void sendFirst(std::string_view command);
  // A line for the main chat and a private message. Said before the
  // connection stands (while the address is looked up or the connect is
  // under way), they wait and go first once it does; nothing happens once
  // the client is closed.
  void say(std::string_view text);
  void sendPrivate(std::string_view nick, std::string_view text);
  // Answers the hub's password request (see NmdcSession::sendPassword):
  // false, and nothing sent, unless the connection is open and the hub asked
  // since the last password sent.
  bool sendPassword(std::string_view password);

  State state() const { return state_; }
  bool isClosed() const { return state_ == State::Closed; }
  // Why the connection ended, set by whoever closed it (the first reason
  // holds): the hub's own close is Redirected after a "$ForceMove", the
  // session's refusal (NickTaken, WrongPassword, Refused) before the hub let the nick in, HubClosed
  // after. Meaningful once closed.
  HubEnd end() const { return end_; }
  // Interest for the poller: writable while connecting or output waits.
  bool wantsWrite() const;
  platform::SocketHandle handle() const { return socket_.handle(); }
  std::uint64_t bytesReceived() const { return socket_.bytesReceived(); }
  std::uint64_t bytesSent() const { return socket_.bytesSent(); }
  // Events not yet taken, oldest first; the gateway moves them out.
  std::deque<HubEvent>& events() { return session_.events(); }
  const NmdcSession& session() const { return session_; }
  // The roster this connection shares; null before the connect and once closed.
  const std::shared_ptr<HubRoster>& roster() const { return session_.roster().roster(); }

 private:
  void sendOutput();

  const HubClientLimits limits_;
  NmdcSession session_;
  Socket socket_;
  State state_ = State::AwaitingAddress;
  HubEnd end_ = HubEnd::HubClosed;
};

}  // namespace tolvane
