// The operating-system layer: the socket calls, tick counter, sleep, local time
// and ASCII compare the rest of the service is written against, with the
// calling conventions and error codes of a WinSock-style API. Stateless except
// for the socket-library start-up count and the test offset of the tick counter.
// Every OS header of the project is included behind this file, nowhere else.
#pragma once

#include <cstdint>

namespace platform {

// A socket handle: an unsigned 32-bit number, all bits set when there is none.
using SOCKET = std::uint32_t;
inline constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
inline constexpr int SOCKET_ERROR = -1;

// The how of shutdown: both directions.
inline constexpr int SD_BOTH = 2;

// Last-error codes, with the values WinSock gives them.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;

// Socket library start-up and clean-up. They count: the library is "up" while
// more start-ups than clean-ups have been made. WSAStartup returns 0 on success
// (only version 2.2 and later are accepted), WSACleanup returns 0, or
// SOCKET_ERROR with WSANOTINITIALISED when no start-up is outstanding.
int WSAStartup(std::uint16_t version);
int WSACleanup();
// Start-ups not yet matched by a clean-up; tests use it to prove they balance.
int outstandingStartups();

// The error code of the calling thread's last failed socket call (0 if none).
int WSAGetLastError();
void WSASetLastError(int code);

// Creates an IPv4 TCP stream socket, the only kind the service uses;
// INVALID_SOCKET on failure. Sockets are created blocking.
SOCKET tcpSocket();
// IPv4 name lookup: the first address of the host, in network byte order.
// False when the name cannot be resolved to any IPv4 address.
bool lookupHostIPv4(const char* host, std::uint32_t* addressNetworkOrder);
std::uint16_t hostToNetworkShort(std::uint16_t hostOrder);
// Blocking connect to an IPv4 address; 0 or SOCKET_ERROR.
int connectIPv4(SOCKET s, std::uint32_t addressNetworkOrder, std::uint16_t portNetworkOrder);
// Binds to the IPv4 any-address. Like WinSock, a port whose old connections
// linger in TIME_WAIT may be bound again at once, while a port on which another
// socket listens still fails. 0 or SOCKET_ERROR.
int bindIPv4Any(SOCKET s, std::uint16_t portNetworkOrder);
// The same for one IPv4 address (network byte order), such as loopback only.
int bindIPv4(SOCKET s, std::uint32_t addressNetworkOrder, std::uint16_t portNetworkOrder);
int listen(SOCKET s, int backlog);
// Takes one waiting connection; the peer's address is not asked for. As with
// WinSock, the new socket has the listener's blocking mode.
// INVALID_SOCKET with the last error set when none could be taken.
SOCKET accept(SOCKET listener);
// Turns non-blocking mode on or off (ioctlsocket with FIONBIO); 0 or SOCKET_ERROR.
int ioctlNonBlocking(SOCKET s, bool on);
// recv and send return the byte count or SOCKET_ERROR. send never raises a
// signal for a peer that has gone away: that is the error WSAECONNRESET.
int recv(SOCKET s, char* buffer, int length, int flags);
int send(SOCKET s, const char* buffer, int length, int flags);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);

// The local port a socket is bound to, in host order, or 0; lets tests bind port 0.
std::uint16_t boundPort(SOCKET s);

// Milliseconds since an arbitrary start, monotonic, wrapping at 2^32.
std::uint32_t GetTickCount();
// Shifts every later GetTickCount by this amount, so that a test can run close
// to the counter's wrap.
void setTickCountOffset(std::uint32_t offset);
// Sleeps as close to the given number of milliseconds as the system allows.
void Sleep(std::uint32_t milliseconds);

// The local time of day, with the machine's time zone and daylight saving.
struct LocalTimeOfDay {
  int hour;    // 0 to 23
  int minute;  // 0 to 59
};
LocalTimeOfDay localTimeOfDay();

// Compares with ASCII letters folded to lower case, other bytes as they are:
// less than, equal to or greater than zero, as strcmp.
int _stricmp(const char* a, const char* b);

}  // namespace platform
