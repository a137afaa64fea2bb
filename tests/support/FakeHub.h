// FakeHub: a scripted NMDC hub on 127.0.0.1 for the hub client's tests, the
// end-to-end tests and the benchmark. One background thread accepts and serves
// every connection with epoll (a thousand clients are fine); tests drive it
// from their own thread, and every call below is thread-safe. Peers live as
// long as their FakeHub, so what a client sent stays readable after it left.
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

// Generous upper bound for "this arrives eventually" waits.
inline constexpr std::chrono::milliseconds kFakeHubPatience{10000};

struct FakeHubOptions {
  // Answer like a simple hub: "$Lock EXTENDEDPROTOCOLabc Pk=fake|" on accept,
  // "$Hello X|" on "$ValidateNick X|", the user list on the client's MyINFO,
  // and nothing more.
  bool autoLogin = false;
  // Nicks whose "$MyINFO" lines every client gets once it sent its own
  // (auto-login only).
  std::vector<std::string> users;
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

class FakeHub;

// One accepted client connection, numbered in accept order.
class FakeHubPeer {
 public:
  FakeHubPeer(const FakeHubPeer&) = delete;
  FakeHubPeer& operator=(const FakeHubPeer&) = delete;

  std::size_t index() const { return index_; }

  // Every byte the client has sent so far.
  std::string received() const;
  std::size_t receivedSize() const;
  bool waitForReceived(std::string_view substring,
                       std::chrono::milliseconds timeout = kFakeHubPatience) const;
  bool waitForReceivedSize(std::size_t bytes,
                           std::chrono::milliseconds timeout = kFakeHubPatience) const;

  // Queues bytes behind what waits; the hub thread writes them in order.
  void send(std::string_view bytes);
  // True once every queued byte, and the FIN of end(), has been handed to the kernel.
  bool waitUntilSent(std::chrono::milliseconds timeout = kFakeHubPatience) const;
  bool sendNow(std::string_view bytes, std::chrono::milliseconds timeout = kFakeHubPatience);
  // Sends in pieces of at most pieceSize bytes, each handed to the kernel
  // before the next one, with a pause between them.
  bool sendInPieces(std::string_view bytes, std::size_t pieceSize,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(1));

  // Off: the hub stops reading, so the kernel buffers fill and the client's
  // sends stall. On again: the hub reads everything that waits.
  void setReading(bool on);
  // FIN once the queued bytes are out; the hub keeps reading.
  void end();
  // RST at once (SO_LINGER 0); bytes still queued are dropped.
  void reset();

  // True once the client ended or broke its side of the connection.
  bool clientClosed() const;
  bool waitForClientClose(std::chrono::milliseconds timeout = kFakeHubPatience) const;

  // Auto-login: the nick the client validated, and whether its MyINFO came.
  std::string nick() const;
  bool loggedIn() const;

 private:
  friend class FakeHub;
  FakeHubPeer(FakeHub& hub, std::size_t index, int fd) : hub_(hub), index_(index), fd_(fd) {}

  FakeHub& hub_;
  const std::size_t index_;
  // Everything below is guarded by the hub's mutex.
  int fd_;
  std::string received_;
  std::size_t parsed_ = 0;  // auto-login: received_ is read up to here
  std::string outbox_;
  std::size_t outboxStart_ = 0;
  std::uint64_t queued_ = 0;  // bytes ever queued, and of them handed to the kernel
  std::uint64_t sent_ = 0;
  bool reading_ = true;
  bool endRequested_ = false;
  bool resetRequested_ = false;
  bool writeShut_ = false;
  bool clientClosed_ = false;
  std::string nick_;
  bool loggedIn_ = false;
  std::uint32_t interest_ = 0;  // events registered with epoll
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
