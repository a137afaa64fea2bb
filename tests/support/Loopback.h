// Raw POSIX peers on 127.0.0.1 for socket-level tests: a listener and a
// connected end that a test drives byte by byte (including a reset), plus
// probes of a descriptor's kernel state. Every object owns its descriptor and
// closes it when destroyed; all waits take an upper bound in milliseconds.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

namespace loopback {

// Generous upper bound for "this arrives eventually" waits.
inline constexpr int kPatience = 10000;

// One blocking end of a loopback TCP connection.
class Peer {
 public:
  explicit Peer(int fd = -1) : fd_(fd) {}
  Peer(Peer&& other) noexcept;
  Peer& operator=(Peer&& other) noexcept;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Blocks until every byte has been handed to the kernel; false on error.
  bool sendAll(std::string_view bytes);
  // One read of what is there within timeoutMs; empty on time-out or end.
  std::string readSome(int timeoutMs);
  // Reads until the other side ends the connection (or timeoutMs passes).
  std::string readUntilEnd(int timeoutMs);
  // Ends the connection with a reset (SO_LINGER 0) instead of a FIN.
  void closeWithReset();
  void close();

 private:
  int fd_;
};

class Listener {
 public:
  // Listens on an ephemeral port; a receiveBuffer > 0 is set before listen so
  // that accepted connections advertise a small window.
  explicit Listener(int receiveBuffer = 0);
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  std::uint16_t port() const { return port_; }
  // Takes one connection, waiting up to timeoutMs; an invalid Peer otherwise.
  Peer accept(int timeoutMs = kPatience);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Blocking connect to 127.0.0.1:port; an invalid Peer when refused.
// 127.0.0.1:port, for the peers that make their sockets themselves.
sockaddr_in loopbackAddress(std::uint16_t port);

// With `receiveBuffer` set, the client's receive buffer is that small from
// the connect on (a client that stops reading fills it soon).
Peer connectTo(std::uint16_t port, int receiveBuffer = 0);
// The same from another loopback address (127.0.0.0/8 is all this machine's,
// host order), so that the service sees a client of that address.
Peer connectFrom(std::uint32_t source, std::uint16_t port);

// A port that is bound but not listening, held while the Peer lives: connects
// to it are refused and nothing else can take it meanwhile.
Peer holdUnlistenedPort(std::uint16_t* port);

// Whether a plain bind (no address-reuse option) to the port fails with
// "address in use"; shows that an old connection still holds the port.
bool plainBindInUse(std::uint16_t port);

// Waits until at least count bytes are readable on fd.
bool waitForReadableBytes(int fd, std::size_t count, int timeoutMs = kPatience);
// Waits until the other side's end (FIN) has arrived on fd.
bool waitForPeerEnd(int fd, int timeoutMs = kPatience);
// Waits until a reset (or other error) is pending on fd.
bool waitForError(int fd, int timeoutMs = kPatience);
// Waits until a connection is waiting to be accepted on the listening fd.
bool waitForConnection(int listenerFd, int timeoutMs = kPatience);

bool isNonBlocking(int fd);
// The IPv4 address a socket is bound to, dotted ("0.0.0.0" for any); empty
// when it has none.
std::string localAddress(int fd);
int openDescriptorCount();

}  // namespace loopback

}  // namespace tolvane
