#include "net/Socket.h"

#include <utility>

namespace {

constexpr std::uint16_t kWinsockVersion = 0x0202;
constexpr int kReceiveChunk = 4096;
constexpr int kListenBacklog = 10;
constexpr int kMaxSendChunk = 1 << 30;
// 0.0.0.0 reads the same in every byte order.
constexpr std::uint32_t kAnyAddress = 0;

std::uint16_t portInNetworkOrder(int port) {
  // Only the low 16 bits of a port setting are the TCP port.
  return platform::hostToNetworkShort(static_cast<std::uint16_t>(port & 0xFFFF));
}

// Releases a socket that a failed creating step leaves behind.
void releaseHandle(SocketState& state) {
  platform::closesocket(state.handle);
  state.handle = platform::INVALID_SOCKET;
}

}  // namespace

Socket::Socket() : state_(std::make_unique<SocketState>()) {
  state_->startedUp = platform::WSAStartup(kWinsockVersion) == 0;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Moving onto itself must keep the connection, not end it.
  if (this == &other) return *this;
  Socket old(std::move(*this));  // ends the connection this one held
  state_ = std::move(other.state_);
  return *this;
}

Socket::~Socket() {
  if (!state_) return;  // moved from
  close();
  if (state_->startedUp) platform::WSACleanup();
}

Socket Socket::connect(const char* host, int port) {
  Socket socket;
  SocketState& state = *socket.state_;
  if (!state.startedUp) return socket;
  state.handle = platform::tcpSocket();
  if (state.handle == platform::INVALID_SOCKET) return socket;
  std::uint32_t address = 0;
  if (!platform::lookupHostIPv4(host, &address) ||
      platform::connectIPv4(state.handle, address, portInNetworkOrder(port)) != 0) {
    releaseHandle(state);
    return socket;
  }
  setNonBlocking(state.handle);
  state.open = true;
  socket.receive();
  return socket;
}

Socket Socket::listen(int port) { return listenAt(kAnyAddress, port); }

Socket Socket::listenOn(const char* host, int port) {
  std::uint32_t address = 0;
  // A name that does not resolve gives a closed listener, as a bind would.
  if (!platform::lookupHostIPv4(host, &address)) return Socket();
  return listenAt(address, port);
}

Socket Socket::listenAt(std::uint32_t addressNetworkOrder, int port) {
  Socket socket;
  SocketState& state = *socket.state_;
  if (!state.startedUp) return socket;
  state.handle = platform::tcpSocket();
  if (state.handle == platform::INVALID_SOCKET) return socket;
  if (platform::bindIPv4(state.handle, addressNetworkOrder, portInNetworkOrder(port)) ==
      platform::SOCKET_ERROR) {
    releaseHandle(state);
    return socket;
  }
  setNonBlocking(state.handle);
  // The port is reused across TIME_WAIT (see bindIPv4Any), which lets two
  // sockets that are only bound share it; the second then fails here, and a
  // listener that cannot listen must not pass for an open one.
  if (platform::listen(state.handle, kListenBacklog) == platform::SOCKET_ERROR) {
    releaseHandle(state);
    return socket;
  }
  state.open = true;
  return socket;
}

Socket Socket::adopt(SOCKET handle) {
  Socket socket;
  if (!socket.state_->startedUp) return socket;
  socket.state_->handle = handle;
  socket.state_->open = true;
  // For INVALID_SOCKET this receive fails with "not a socket" and closes it,
  // so the owner needs no separate test of what accept returned.
  socket.receive();
  return socket;
}

void Socket::receive() {
  if (!state_->open) return;
  char buffer[kReceiveChunk];
  const int count = platform::recv(state_->handle, buffer, kReceiveChunk, 0);
  if (count == platform::SOCKET_ERROR) {
    checkError();
  } else if (count == 0) {
    close();
  } else {
    state_->inbox.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string Socket::takeInbox() {
  // Moving the buffer out leaves no capacity behind in an idle connection.
  return std::exchange(state_->inbox, std::string());
}

void Socket::send(std::string_view text) {
  if (!state_->open) return;
  // find rather than memchr: an empty view may have no data pointer at all.
  text = text.substr(0, text.find('\0'));
  if (pendingOutput() > 0) {
    // Earlier bytes are still waiting: these must follow them, never overtake.
    state_->outbox.append(text);
    flush();
    return;
  }
  const std::size_t taken = sendOnce(text.data(), text.size());
  if (state_->open && taken < text.size()) {
    state_->outbox.assign(text.substr(taken));
    state_->outboxStart = 0;
  }
}

void Socket::flush() {
  if (!state_->open || pendingOutput() == 0) return;
  state_->outboxStart += sendOnce(state_->outbox.data() + state_->outboxStart, pendingOutput());
  if (state_->outboxStart == state_->outbox.size()) {
    state_->outbox = std::string();
    state_->outboxStart = 0;
  } else if (state_->outboxStart > state_->outbox.size() / 2) {
    // Drop the bytes already sent once they are the larger part, so that a
    // peer that reads slowly but steadily does not make the outbox grow
    // without end; moving only the smaller rest keeps this cheap.
    state_->outbox.erase(0, state_->outboxStart);
    state_->outboxStart = 0;
  }
}

std::size_t Socket::sendOnce(const char* bytes, std::size_t length) {
  const int chunk = length > static_cast<std::size_t>(kMaxSendChunk) ? kMaxSendChunk : static_cast<int>(length);
  const int count = platform::send(state_->handle, bytes, chunk, 0);
  if (count == platform::SOCKET_ERROR) {
    checkError();
    return 0;
  }
  return static_cast<std::size_t>(count);
}

std::size_t Socket::pendingOutput() const {
  return state_->outbox.size() - state_->outboxStart;
}

void Socket::close() {
  if (!state_->open) return;
  platform::shutdown(state_->handle, platform::SD_BOTH);
  platform::closesocket(state_->handle);
  state_->handle = platform::INVALID_SOCKET;
  state_->open = false;
  state_->outbox = std::string();
  state_->outboxStart = 0;
}

void Socket::checkError() {
  const int code = platform::WSAGetLastError();
  if (code != 0 && code != platform::WSAEWOULDBLOCK) close();
}

bool Socket::isOpen() const { return state_->open; }

SOCKET Socket::handle() const { return state_->handle; }

int setNonBlocking(SOCKET handle) { return platform::ioctlNonBlocking(handle, true); }
