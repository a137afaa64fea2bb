// One turn of the demo hub's I/O over non-blocking sockets. A turn waits for
// any socket to be ready, then reads every connection and serves every one:
// a chat line from one peer makes output for all of them, and a demo hub has
// few.
#include "tools/demo-hub/DemoHubServer.h"

#include <utility>

#include "platform/Clock.h"

namespace tolvane {

namespace {

// Connections taken per turn: enough for a burst of browser tabs, few enough
// that accepting never holds up the connections already there.
constexpr int kAcceptsPerTurn = 16;
constexpr std::uint64_t kListenerToken = 0;

}  // namespace

DemoHubServer::DemoHubServer(DemoHub& hub, Socket listener)
    : hub_(hub), listener_(std::move(listener)) {
  poller_.watch(listener_.handle(), platform::kReadable, kListenerToken);
}

void DemoHubServer::turn() {
  bool closing = false;
  for (const auto& [id, peer] : peers_) closing = closing || peer.closing;
  // A peer being closed is looked at again soon, for its grace to end.
  poller_.wait(ready_, closing ? 50 : 1000);
  acceptWaiting();
  // Every peer is read before any is served, so a line that one peer sends
  // reaches the others in this turn, whichever of them comes first in the
  // map; serving each right after its own read would leave the line for
  // those already served until the next wake-up, up to a second later.
  for (auto& [id, peer] : peers_) {
    // Read on while closing too (the hub ignores it): a socket closed with
    // unread input resets the connection, which can destroy the last words
    // before the peer has read them.
    peer.socket.receive();
    const std::string bytes = peer.socket.takeInbox();
    if (!bytes.empty()) hub_.receive(id, bytes);
  }
  // A departure leaves "$Quit" for the others, those served already too:
  // they are served once more, until a pass sees nobody leave.
  for (bool departed = true; departed;) {
    departed = false;
    for (auto it = peers_.begin(); it != peers_.end();) {
      const ConnectionId id = it->first;
      Peer& peer = it->second;
      // A peer that has ended its side is gone: nothing it could still
      // read would be of use, and its end stays readable for good.
      if (!peer.socket.peerEnded() && serve(id, peer)) {
        watch(id, peer);
        ++it;
        continue;
      }
      poller_.forget(peer.socket.handle());
      peer.socket.close();
      hub_.close(id);
      it = peers_.erase(it);
      departed = true;
    }
  }
}

void DemoHubServer::acceptWaiting() {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    // The listener is non-blocking, and so is what it accepts.
    Socket accepted = listener_.accept();
    if (!accepted.isOpen()) return;
    const ConnectionId id = hub_.open();
    peers_.emplace(id, Peer{std::move(accepted)});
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
    peer.closingSince = platform::monotonicMilliseconds();
  }
  if (!peer.closing) return true;
  return peer.socket.pendingOutput() > 0 &&
         platform::monotonicMilliseconds() - peer.closingSince < kClosingGraceMs;
}

void DemoHubServer::watch(ConnectionId id, Peer& peer) {
  const unsigned interest = peer.socket.pendingOutput() > 0
                                ? platform::kReadable | platform::kWritable
                                : platform::kReadable;
  if (interest == peer.watched) return;
  // Tokens only wake the wait; every peer is served in each turn.
  if (poller_.watch(peer.socket.handle(), interest, id + 1)) peer.watched = interest;
}

}  // namespace tolvane
