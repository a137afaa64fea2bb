// FakeHub: a scripted NMDC hub on 127.0.0.1 for the hub client's tests, the
// end-to-end tests and the benchmark. One background thread serves every
// connection with epoll (a thousand clients are fine); tests drive it through
// thread-safe calls. Its peers live as long as it does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/FakeHubPeer.h"

namespace tolvane {

struct FakeHubOptions {
  // Answer like a simple hub: "$Lock EXTENDEDPROTOCOLabc Pk=fake|" on accept,
  // "$Hello X|" on "$ValidateNick X|", the user list on the client's MyINFO,
  // and nothing more.
  bool autoLogin = false;
  // Nicks whose "$MyINFO" lines every client gets once it sent its own
  // (auto-login only).
  std::vector<std::string> users;
  // Auto-login only: as hubs do, a client's own "$MyINFO" goes to every
  // logged-in client (itself too), and a newcomer gets those of the clients
  // before it behind the user list, so the clients see each other.
  bool announceClients = false;
  // Auto-login only: chat lines of logged-in clients go to every logged-in
  // client (the sender too, as hubs do), "$To: X ..." to the client named X.
  bool relayChat = false;
  // SO_RCVBUF of the listener, so accepted connections take little before
  // they push back on their client; 0 keeps the system's size.
  int receiveBufferSize = 0;
  // TCP_MAXSEG of the listener: a small segment size keeps the client's
  // send buffer small too (the kernel sizes it in segments), so that a large
  // send is taken only in part. 0 keeps the system's size.
  int maxSegmentSize = 0;
};

class FakeHub {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port, see port()).
  explicit FakeHub(FakeHubOptions options = {}, std::uint16_t port = 0);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  bool listening() const { return listener_ >= 0; }
  std::uint16_t port() const { return port_; }

  std::size_t connectionCount() const;
  bool waitForConnections(std::size_t count,
                          std::chrono::milliseconds timeout = kFakeHubPatience) const;
  // The index-th accepted connection; it must exist (waitForConnections).
  FakeHubPeer& peer(std::size_t index);

  // Queues the text to every connection still open.
  void broadcast(std::string_view text);
  std::size_t loggedInCount() const;
  bool waitForLoggedIn(std::size_t count,
                       std::chrono::milliseconds timeout = kFakeHubPatience) const;

  // One user's information as a hub relays it: "$MyINFO $ALL nick ...$|".
  static std::string myInfoLine(std::string_view nick, std::uint64_t share = 1234);
  // prefix0, prefix1, ... for a user list of n users.
  static std::vector<std::string> numberedNicks(std::string_view prefix, std::size_t count);
  // Raises this process's open-file limit to at least `count` descriptors (as
  // far as the hard limit lets); a benchmark with many clients needs it.
  static bool raiseOpenFileLimit(std::size_t count);

 private:
  friend class FakeHubPeer;

  void serve();
  void acceptAll();
  void readFrom(FakeHubPeer& peer);
  void writeTo(FakeHubPeer& peer);
  void answerLogin(FakeHubPeer& peer);
  void handleClientCommand(FakeHubPeer& peer, std::string_view command);
  void queueBytes(FakeHubPeer& peer, std::string_view bytes);
  void closePeer(FakeHubPeer& peer);
  void updateInterest(FakeHubPeer& peer);
  void applyRequests();
  // From a test's thread: have the hub thread look at this peer again.
  void poke(FakeHubPeer& peer);
  template <typename Predicate>
  bool waitFor(std::chrono::milliseconds timeout, Predicate predicate) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, predicate);
  }

  const FakeHubOptions options_;
  std::string userList_;  // the MyINFO lines of options_.users
  int listener_ = -1;
  int epoll_ = -1;
  int wake_ = -1;  // eventfd that interrupts epoll_wait
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::unique_ptr<FakeHubPeer>> peers_;
  std::vector<FakeHubPeer*> poked_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tolvane
