// Socket: one non-blocking IPv4 TCP connection or listener, owning its
// descriptor, its inbox of received bytes and its outbox of bytes the system
// has not taken yet, and the bytes of a file it is sending. Closed for good by its owner or by a
// hard error (whose code it keeps); the peer's end of sending is reported, not acted on, so an
// owner can still answer a request whose client has half-closed. Used for the
// web listener, each web connection and each hub connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SocketCalls.h"

namespace tolvane {

class Socket {
 public:
  // What one receive() may take, so one busy peer cannot hold a turn.
  static constexpr std::size_t kReceiveBudget = 256 * 1024;
  // What one send or flush may write, so that one big reply (a poll of
  // several MiB, a page file) to a client that reads fast cannot hold a turn:
  // the rest goes in later turns, as the poller reports the socket writable.
  static constexpr std::size_t kSendBudget = 256 * 1024;

  Socket() = default;  // closed
  // A listener on `port` (all IPv4 addresses, or `address`); closed with
  // error() set when the port cannot be bound.
  static Socket listen(std::uint16_t port, int backlog, std::uint32_t address = 0);
  // An accepted connection.
  static Socket adopt(platform::SocketHandle handle);
  // On a listener: one waiting connection, non-blocking, with its peer's
  // address. Closed when none was taken, with error() saying why
  // (platform::isWouldBlock when nobody waits); the listener itself stays as
  // it is either way.
  Socket accept() const;
  // A connect that never waits: connecting, already open, or closed with error().
  static Socket connect(std::uint32_t addressNetworkOrder, std::uint16_t port);

  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool isOpen() const { return handle_ != platform::kNoSocket; }
  bool isConnecting() const { return connecting_; }
  // Once a connecting socket is writable: true when the connection stands,
  // otherwise the socket is closed with error() set.
  bool finishConnect();
  // The error that closed the socket; 0 while open or after an owner's close.
  int error() const { return error_; }

  // Reads what has arrived, up to `budget` bytes, into the inbox; returns how
  // many came. A hard error closes the socket; the inbox keeps its bytes.
  std::size_t receive(std::size_t budget = kReceiveBudget);
  // The peer has finished sending: the inbox holds all it will ever send.
  bool peerEnded() const { return peerEnded_; }
  std::string& inbox() { return inbox_; }
  std::string takeInbox();

  // Sends what the system takes now, up to `budget` bytes; the rest waits in
  // the outbox and goes out, in order, with later flushes. Returns how many
  // went out now. Nothing happens on a closed socket.
  std::size_t send(std::string_view bytes, std::size_t budget = kSendBudget);
  // Sends more of the outbox, up to `budget` bytes; returns how many went.
  std::size_t flush(std::size_t budget = kSendBudget);
  // With the outbox empty: up to `count` bytes of an open file from `offset`
  // on (advanced by what went), straight from the kernel's cache. Ended
  // when the file has no more bytes there; Failed closes the socket.
  platform::IoStatus sendFile(int file, std::uint64_t& offset, std::size_t count);
  std::size_t pendingOutput() const { return outbox_.size() - outboxStart_; }
  // From now on every send leaves at once, however small (TCP_NODELAY).
  void sendWithoutDelay() const { platform::sendWithoutDelay(handle_); }
  // Bytes received and sent over the socket's life, for the service's metrics.
  std::uint64_t bytesReceived() const { return bytesReceived_; }
  std::uint64_t bytesSent() const { return bytesSent_; }

  void close();
  platform::SocketHandle handle() const { return handle_; }
  // The peer's IPv4 address in host order, as accept() gave it; 0 for a
  // socket that accept() did not make.
  std::uint32_t peerAddress() const { return peerAddress_; }

 private:
  void failWith(int error);

  platform::SocketHandle handle_ = platform::kNoSocket;
  bool connecting_ = false;
  bool peerEnded_ = false;
  int error_ = 0;
  std::uint32_t peerAddress_ = 0;
  std::string inbox_;
  // Bytes not yet taken by the system, from outboxStart_ on. Kept rather than
  // dropped: a half-sent hub command would corrupt the stream, and a
  // half-sent reply would lose a poll's events.
  std::string outbox_;
  std::size_t outboxStart_ = 0;
  std::uint64_t bytesReceived_ = 0;
  std::uint64_t bytesSent_ = 0;
};

}  // namespace tolvane
