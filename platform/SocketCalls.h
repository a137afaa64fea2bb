// The socket calls of the service, over the system's BSD sockets: non-blocking
// IPv4 TCP listeners, accepted connections and outgoing connects, reads and
// writes that report "would block" instead of waiting, and the IPv4 name
// lookup (the one call here that may wait, run off the turn loop). Stateless;
// net/ wraps it, nothing else above platform/ calls the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

namespace platform {

// A socket is its descriptor; kNoSocket when there is none.
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// How one read or write went. Progress: `bytes` moved. WouldBlock: nothing to
// do now. Ended: the peer finished sending (reads only). Failed: a hard error,
// `error` holds its code.
enum class IoStatus { Progress, WouldBlock, Ended, Failed };
struct IoResult {
  IoStatus status = IoStatus::WouldBlock;
  std::size_t bytes = 0;
  int error = 0;
};

struct OpenResult {
  SocketHandle handle = kNoSocket;
  int error = 0;  // why handle is kNoSocket
};

// A listener on the IPv4 any-address (or `address`, network order), already
// non-blocking. A port whose old connections linger in TIME_WAIT binds again
// at once, while a port on which another socket listens still fails.
OpenResult listenTcp(std::uint16_t port, int backlog, std::uint32_t address = 0);
// One waiting connection, non-blocking like every socket here. kNoSocket with
// isWouldBlock(error) when nobody is waiting. With `peerAddress` given, it gets
// the connection's IPv4 peer address in host order (taken by the accept
// itself, at no further call).
OpenResult acceptConnection(SocketHandle listener, std::uint32_t* peerAddress = nullptr);

// A connect that never waits: `inProgress` while the handshake runs (watch the
// handle for writability, then ask connectError), or already connected, or
// failed with `error` (no handle then).
struct ConnectStart {
  SocketHandle handle = kNoSocket;
  bool inProgress = false;
  int error = 0;
};
ConnectStart startConnect(std::uint32_t addressNetworkOrder, std::uint16_t port);
// The outcome of a finished non-blocking connect: 0 when connected.
int connectError(SocketHandle handle);

// Sends each write at once instead of holding a small one back until the
// peer acknowledges what is under way (TCP_NODELAY, Nagle's rule off).
void sendWithoutDelay(SocketHandle handle);

IoResult receiveSome(SocketHandle handle, char* buffer, std::size_t length);
// Never raises a signal for a peer that has gone away: that is a Failed result.
IoResult sendSome(SocketHandle handle, const char* bytes, std::size_t length);
// Up to `length` bytes of the open file `file` from `offset` on, straight from
// the kernel's page cache to the socket; Ended when the file has no byte at
// `offset` (it shrank). A peer that has gone away is a Failed result, as long
// as the process ignores SIGPIPE (platform/ProcessSetup), as the service does.
IoResult sendFileSome(SocketHandle handle, int file, std::uint64_t offset, std::size_t length);
// Ends our sending side; reading goes on.
void shutdownSending(SocketHandle handle);
void closeSocket(SocketHandle handle);

// The local port a socket is bound to, in host order, or 0.
std::uint16_t localPort(SocketHandle handle);
// 127.0.0.1 in network order, for loopback listeners.
std::uint32_t loopbackAddress();
// An IPv4 address in host order (192.0.2.1 as 0xC0000201) in network order.
std::uint32_t inNetworkOrder(std::uint32_t hostOrder);

// The first IPv4 address of a host name or dotted quad, network order. Blocks
// for as long as the system's resolver takes: callers run it off the loop.
bool lookupIPv4(const std::string& host, std::uint32_t* addressNetworkOrder);

// Error codes are the system's; these name the ones callers tell apart.
bool isWouldBlock(int error);
// The process or the system ran out of descriptors.
bool isOutOfDescriptors(int error);
// Aborted or reset before it was accepted: the listener is fine.
bool spoilsOnlyThisConnection(int error);
// The system's own words for an error code, e.g. "Connection refused".
std::string errorText(int error);

// A descriptor held in reserve (on /dev/null): closing it makes room to
// accept and shed one connection when descriptors run out. kNoSocket if none.
SocketHandle openSpareDescriptor();

}  // namespace platform

}  // namespace tolvane
