// One turn of the demo hub's I/O over non-blocking sockets. Each connection
// receives at most once per turn, so one busy client cannot starve the rest.
#include "tools/demo-hub/DemoHubServer.h"

#include <utility>

#include "platform/Platform.h"

namespace {

// Connections taken per turn: enough for a burst of browser tabs, few enough
// that accepting never holds up the connections already there.
constexpr int kAcceptsPerTurn = 16;

}  // namespace

DemoHubServer::DemoHubServer(DemoHub& hub, Socket listener)
    : hub_(hub), listener_(std::move(listener)) {}

void DemoHubServer::turn() {
  acceptWaiting();
  for (auto it = peers_.begin(); it != peers_.end();) {
    const ConnectionId id = it->first;
    Peer& peer = it->second;
    // Read on while closing too (the hub ignores it): a socket closed with
    // unread input resets the connection, which can destroy the last words
    // before the peer has read them.
    peer.socket.receive();
    const std::string bytes = peer.socket.takeInbox();
    if (!bytes.empty()) hub_.receive(id, bytes);
    if (serve(id, peer)) {
      ++it;
      continue;
    }
    peer.socket.close();
    hub_.close(id);
    it = peers_.erase(it);
  }
  // A departure above leaves "$Quit" for peers served earlier in this turn;
  // it goes out with their next turn.
}

void DemoHubServer::acceptWaiting() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    // The listener is non-blocking, and so is what it accepts; an empty
    // accept gives a closed Socket.
    Socket socket = Socket::adopt(platform::accept(listener_.handle()));
    if (!socket.isOpen()) return;
    const ConnectionId id = hub_.open();
    const std::string early = socket.takeInbox();
    if (!early.empty()) hub_.receive(id, early);
    peers_.emplace(id, Peer{std::move(socket)});
  }
}

bool DemoHubServer::serve(ConnectionId id, Peer& peer) {
  const std::string output = hub_.takeOutput(id);
  if (output.empty()) {
    peer.socket.flush();
  } else {
    peer.socket.send(output);
  }
  if (!peer.socket.isOpen() || peer.socket.pendingOutput() > kMaxPendingOutput) return false;
  if (!peer.closing && hub_.wantsClose(id)) {
    peer.closing = true;
    peer.closingSince = platform::GetTickCount();
  }
  if (!peer.closing) return true;
  return peer.socket.pendingOutput() > 0 &&
         platform::GetTickCount() - peer.closingSince < kClosingGraceMs;
}
