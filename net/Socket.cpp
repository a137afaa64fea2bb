/*
 * Moves bytes between a non-blocking TCP socket and two buffers in memory, and ties the
 * descriptor's life to one object. What the system does not take on a send is queued, and later
 * sends, of bytes or of a file, stand behind that queue, which keeps the stream in order. While a
 * connect is under way nothing is read or written; finishConnect ends that state and flushes what
 * was queued meanwhile. A hard error during any transfer goes through failWith, which closes the
 * socket and keeps the code, so loops that test isOpen stop by themselves.
 */
#include "net/Socket.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace tolvane {

Socket Socket::listen(std::uint16_t port, int backlog, std::uint32_t address) {
  Socket socket;
  const platform::OpenResult opened = platform::listenTcp(port, backlog, address);
  socket.handle_ = opened.handle;
  socket.error_ = opened.error;
  return socket;
}

Socket Socket::adopt(platform::SocketHandle handle) {
  Socket socket;
  socket.handle_ = handle;
  return socket;
}

Socket Socket::accept() const {
  Socket socket;
  const platform::OpenResult accepted = platform::acceptConnection(handle_, &socket.peerAddress_);
  socket.handle_ = accepted.handle;
  socket.error_ = accepted.error;
  return socket;
}

Socket Socket::connect(std::uint32_t addressNetworkOrder, std::uint16_t port) {
  Socket socket;
  const platform::ConnectStart started = platform::startConnect(addressNetworkOrder, port);
  socket.handle_ = started.handle;
  socket.connecting_ = started.inProgress;
  socket.error_ = started.error;
  return socket;
}

// The source is left with kNoSocket, so its destructor closes nothing and the descriptor keeps a
// single owner. outboxStart_ is reset along with the outbox it indexes: an offset left beside an
// emptied string would make pendingOutput() wrap round to a huge number.
Socket::Socket(Socket&& other) noexcept
    : handle_(std::exchange(other.handle_, platform::kNoSocket)),
      connecting_(std::exchange(other.connecting_, false)),
      peerEnded_(std::exchange(other.peerEnded_, false)),
      error_(std::exchange(other.error_, 0)),
      peerAddress_(std::exchange(other.peerAddress_, 0)),
      inbox_(std::move(other.inbox_)),
      outbox_(std::move(other.outbox_)),
      outboxStart_(std::exchange(other.outboxStart_, 0)),
      bytesReceived_(std::exchange(other.bytesReceived_, 0)),
      bytesSent_(std::exchange(other.bytesSent_, 0)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far must be closed before its handle is overwritten, or it would
    // leak. The self-assignment test above keeps this from closing the very connection being
    // moved.
    close();
    handle_ = std::exchange(other.handle_, platform::kNoSocket);
    connecting_ = std::exchange(other.connecting_, false);
    peerEnded_ = std::exchange(other.peerEnded_, false);
    error_ = std::exchange(other.error_, 0);
    peerAddress_ = std::exchange(other.peerAddress_, 0);
    inbox_ = std::move(other.inbox_);
    outbox_ = std::move(other.outbox_);
    outboxStart_ = std::exchange(other.outboxStart_, 0);
    bytesReceived_ = std::exchange(other.bytesReceived_, 0);
    bytesSent_ = std::exchange(other.bytesSent_, 0);
  }
  return *this;
}

Socket::~Socket() { close(); }

bool Socket::finishConnect() {
  if (!connecting_) return isOpen();
  // Cleared before the flush below, which sends nothing while the socket counts as connecting.
  connecting_ = false;
  const int error = platform::connectError(handle_);
  if (error != 0) {
    failWith(error);
    return false;
  }
  flush();
  return isOpen();
}

std::size_t Socket::receive(std::size_t budget) {
  std::size_t taken = 0;
  char buffer[16384];
  // The budget is tested between reads, and only a full buffer leads to another one: the default
  // 262144 bytes are reached after exactly 16 reads of 16384.
  while (isOpen() && !connecting_ && !peerEnded_ && taken < budget) {
    const platform::IoResult result = platform::receiveSome(handle_, buffer, sizeof buffer);
    if (result.status == platform::IoStatus::Progress) {
      inbox_.append(buffer, result.bytes);
      taken += result.bytes;
      bytesReceived_ += result.bytes;
      // A short read means the system has no more for now.
      if (result.bytes < sizeof buffer) break;
    } else if (result.status == platform::IoStatus::Ended) {
      peerEnded_ = true;
    } else {
      if (result.status == platform::IoStatus::Failed) failWith(result.error);
      break;
    }
  }
  return taken;
}

std::string Socket::takeInbox() {
  std::string taken;
  taken.swap(inbox_);
  return taken;
}

std::size_t Socket::send(std::string_view bytes, std::size_t budget) {
  if (!isOpen() || bytes.empty()) return 0;
  std::size_t sent = 0;
  // Sending directly is allowed only with an empty outbox; otherwise these bytes would overtake
  // earlier ones still queued.
  if (pendingOutput() == 0 && !connecting_) {
    // The usual case: the system takes it all, nothing is copied.
    const platform::IoResult result =
        platform::sendSome(handle_, bytes.data(), std::min(bytes.size(), budget));
    if (result.status == platform::IoStatus::Failed) {
      failWith(result.error);
      return 0;
    }
    if (result.status == platform::IoStatus::Progress) {
      bytes.remove_prefix(result.bytes);
      sent = result.bytes;
      bytesSent_ += result.bytes;
    }
    if (bytes.empty()) return sent;
  }
  // Copies whatever did not go out, so the caller's bytes need not outlive the call. Of 300000
  // bytes under the default budget, at most 262144 go now and at least 37856 wait here. During a
  // connect the whole text is queued.
  outbox_.append(bytes);
  // ENSURES: one call never hands the system more than its budget, so one
  // reply cannot hold a turn for more than its share.
  assert(sent <= budget);
  return sent;
}

std::size_t Socket::flush(std::size_t budget) {
  std::size_t sent = 0;
  while (isOpen() && !connecting_ && pendingOutput() > 0 && sent < budget) {
    const platform::IoResult result = platform::sendSome(handle_, outbox_.data() + outboxStart_,
                                                         std::min(pendingOutput(), budget - sent));
    if (result.status == platform::IoStatus::Failed) {
      failWith(result.error);
      return sent;
    }
    // Stopping at zero bytes matters as much as stopping when the system is full: `sent` would not
    // grow, and the loop would never end.
    if (result.status != platform::IoStatus::Progress || result.bytes == 0) break;
    outboxStart_ += result.bytes;
    sent += result.bytes;
    bytesSent_ += result.bytes;
  }
  // With 100 bytes in the outbox and 60 sent, the erase below moves the last 40 to the front and
  // the offset returns to 0. At 50 sent nothing is moved yet, so a move always costs fewer bytes
  // than have been sent.
  if (pendingOutput() == 0) {
    outbox_.clear();
    outboxStart_ = 0;
  } else if (outboxStart_ > outbox_.size() / 2) {
    // Drops the sent front now and then, so the outbox does not only grow.
    outbox_.erase(0, outboxStart_);
    outboxStart_ = 0;
  }
  return sent;
}

// Progress means that all `count` bytes went. Any other result may follow a partial send, so the
// caller resumes from `offset`: if 400 of 1000 bytes went before WouldBlock, it has advanced by
// 400 and 600 remain.
platform::IoStatus Socket::sendFile(int file, std::uint64_t& offset, std::size_t count) {
  if (!isOpen()) return platform::IoStatus::Failed;
  if (connecting_ || pendingOutput() > 0) return platform::IoStatus::WouldBlock;
  std::size_t sent = 0;
  while (sent < count) {
    const platform::IoResult result = platform::sendFileSome(handle_, file, offset, count - sent);
    if (result.status == platform::IoStatus::Failed) {
      failWith(result.error);
      return result.status;
    }
    if (result.status != platform::IoStatus::Progress) return result.status;
    offset += result.bytes;
    sent += result.bytes;
    bytesSent_ += result.bytes;
  }
  return platform::IoStatus::Progress;
}

void Socket::close() {
  // Makes a repeated close, and the destructor after it, do nothing. The inbox, the error code and
  // the byte counts survive closing and can still be read.
  if (!isOpen()) return;
  platform::closeSocket(handle_);
  handle_ = platform::kNoSocket;
  connecting_ = false;
  // Nothing can send what is left: dropped, not held until destruction.
  std::string().swap(outbox_);
  outboxStart_ = 0;
}

void Socket::failWith(int error) {
  close();
  // close() never touches the code, so an owner's close after a failure does not erase it.
  error_ = error;
}

}  // namespace tolvane
