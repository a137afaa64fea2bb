// FakeHubPeer: one client connection that the fake hub accepted, numbered in
// accept order: what the client sent, scripted bytes for it, and the hub's
// way of reading, ending or resetting it. Owned by its FakeHub and living as
// long as it; every call is thread-safe (it takes the hub's mutex).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// Generous upper bound for "this arrives eventually" waits.
inline constexpr std::chrono::milliseconds kFakeHubPatience{10000};

class FakeHub;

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
  // The client's close was a reset (bytes it left unread, or an abort)
  // rather than the normal end of its stream.
  bool clientReset() const;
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
  bool clientReset_ = false;  // the close came as a reset, not as an end
  std::string nick_;
  bool loggedIn_ = false;
  std::string myInfo_;          // auto-login: the client's own "$MyINFO ...|"
  std::uint32_t interest_ = 0;  // events registered with epoll
};

}  // namespace tolvane
