// DemoHubServer: the demo hub's I/O. It owns the listener, a poller and one
// Socket per connection, and per turn waits for readiness, then moves bytes
// between them and the DemoHub it is handed: accept, receive, send, and close
// what either side has ended. Lives as long as the program; main calls
// turn() in its loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "net/Socket.h"
#include "platform/Poller.h"
#include "tools/demo-hub/DemoHub.h"

namespace tolvane {

class DemoHubServer {
 public:
  // A client that lets this much output pile up unread is dropped: the hub
  // must not grow without end for a peer that does not read.
  static constexpr std::size_t kMaxPendingOutput = 4 * 1024 * 1024;
  // How long a connection the hub has refused may take to receive its last
  // words before it is closed all the same.
  static constexpr std::uint64_t kClosingGraceMs = 5000;

  DemoHubServer(DemoHub& hub, Socket listener);

  void turn();
  std::size_t connectionCount() const { return peers_.size(); }

 private:
  struct Peer {
    Socket socket;
    bool closing = false;
    std::uint64_t closingSince = 0;
    unsigned watched = 0;
  };

  void acceptWaiting();
  // Sends the hub's output for the peer; false once the peer is to go.
  bool serve(ConnectionId id, Peer& peer);
  void watch(ConnectionId id, Peer& peer);

  DemoHub& hub_;
  Socket listener_;
  platform::Poller poller_;
  std::vector<platform::Readiness> ready_;
  std::map<ConnectionId, Peer> peers_;
};

}  // namespace tolvane
