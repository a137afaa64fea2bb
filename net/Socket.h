// Socket: one IPv4 TCP connection or listener over the platform layer, owning
// its handle, its inbox of received bytes and its outbox of bytes the platform
// has not taken yet. Created by connect, listen or adopt and closed for good by
// any hard error; owners see failures only as isOpen() turning false. Used for
// the web listener, each web connection and each hub connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Platform.h"

using platform::SOCKET;

struct SocketState {
  SOCKET handle = platform::INVALID_SOCKET;
  bool open = false;
  std::string inbox;
  // Bytes handed to send() that the platform has not taken yet, from
  // outboxStart on. Kept rather than dropped: a half-sent hub command would
  // corrupt the stream, and a half-sent reply would lose a poll's events.
  std::string outbox;
  std::size_t outboxStart = 0;
  bool startedUp = false;
};

class Socket {
 public:
  // A new connection to host:port (blocking lookup and connect), open when
  // connected; whatever the peer sent at once is already in the inbox.
  static Socket connect(const char* host, int port);
  // A new listener on the IPv4 any-address, open when the port could be bound.
  static Socket listen(int port);
  // A new listener on one IPv4 address (a name is looked up, blocking), open
  // when the address resolves and the port could be bound there.
  static Socket listenOn(const char* host, int port);
  // Wraps a handle that accept returned; INVALID_SOCKET gives a closed Socket.
  static Socket adopt(SOCKET handle);

  Socket(Socket&& other) noexcept = default;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // One non-blocking receive of at most 4096 bytes, appended to the inbox.
  void receive();
  // Everything received so far; the inbox is empty afterwards.
  std::string takeInbox();
  // Sends the text up to its first NUL byte. What the platform does not take
  // at once waits in the outbox and goes out, in order, with later flushes.
  void send(std::string_view text);
  // One non-blocking send of what waits in the outbox, if anything does.
  void flush();
  std::size_t pendingOutput() const;
  void close();
  // After a failed platform call: closes unless the error is harmless.
  void checkError();
  bool isOpen() const;
  SOCKET handle() const;

 private:
  Socket();
  // Binds to the address (network byte order) and listens.
  static Socket listenAt(std::uint32_t addressNetworkOrder, int port);
  // One platform send; the count it took, 0 on any error (closed if hard).
  std::size_t sendOnce(const char* bytes, std::size_t length);

  std::unique_ptr<SocketState> state_;
};

// Turns non-blocking mode on; returns the platform call's result.
int setNonBlocking(SOCKET handle);
