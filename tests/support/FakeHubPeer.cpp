// The test thread's side of a fake hub connection: every call changes or
// reads state under the hub's mutex and pokes the hub thread, which makes all
// socket calls itself.
#include "tests/support/FakeHubPeer.h"

#include <mutex>
#include <thread>

#include "tests/support/FakeHub.h"

namespace tolvane {

// Returned as a copy made under the lock, so the caller can inspect it while further bytes are
// appended to received_.
std::string FakeHubPeer::received() const {
  std::lock_guard<std::mutex> lock(hub_.mutex_);
  return received_;
}

std::size_t FakeHubPeer::receivedSize() const {
  std::lock_guard<std::mutex> lock(hub_.mutex_);
  return received_.size();
}

bool FakeHubPeer::waitForReceived(std::string_view substring,
                                  std::chrono::milliseconds timeout) const {
  // The condition variable holds the hub's mutex while it runs the predicate, so the predicate
  // reads received_ directly; calling received() there would lock the mutex twice. Text that came
  // before the call counts too.
  return hub_.waitFor(timeout, [&] { return received_.find(substring) != std::string::npos; });
}

bool FakeHubPeer::waitForReceivedSize(std::size_t bytes, std::chrono::milliseconds timeout) const {
  return hub_.waitFor(timeout, [&] { return received_.size() >= bytes; });
}

void FakeHubPeer::send(std::string_view bytes) {
  {
    std::lock_guard<std::mutex> lock(hub_.mutex_);
    // Refused bytes leave queued_ alone, so waitUntilSent does not wait for something that will
    // never go out.
    if (fd_ < 0 || endRequested_ || writeShut_) return;
    outbox_.append(bytes);
    queued_ += bytes.size();
  }
  hub_.poke(*this);
}

bool FakeHubPeer::waitUntilSent(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(hub_.mutex_);
  // Both counters are running totals: two sends of 5 bytes need sent_ to reach 10. After end() the
  // write side must be shut as well.
  const auto done = [&] { return sent_ >= queued_ && (!endRequested_ || writeShut_); };
  // A closed connection ends the wait early, and done() then decides: closing after 3 of 10 bytes
  // gives false without using up the timeout.
  hub_.changed_.wait_for(lock, timeout, [&] { return done() || fd_ < 0; });
  return done();
}

bool FakeHubPeer::sendNow(std::string_view bytes, std::chrono::milliseconds timeout) {
  send(bytes);
  return waitUntilSent(timeout);
}

bool FakeHubPeer::sendInPieces(std::string_view bytes, std::size_t pieceSize,
                               std::chrono::milliseconds pause) {
  // A piece size of 0 would never advance the loop.
  if (pieceSize == 0) pieceSize = 1;
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
    if (at > 0) std::this_thread::sleep_for(pause);
    // substr shortens the last piece: 10 bytes in pieces of 4 go out as 4, 4 and 2.
    if (!sendNow(bytes.substr(at, pieceSize))) return false;
  }
  return true;
}

void FakeHubPeer::setReading(bool on) {
  {
    std::lock_guard<std::mutex> lock(hub_.mutex_);
    reading_ = on;
  }
  hub_.poke(*this);
}

void FakeHubPeer::end() {
  {
    std::lock_guard<std::mutex> lock(hub_.mutex_);
    endRequested_ = true;
  }
  hub_.poke(*this);
}

void FakeHubPeer::reset() {
  {
    std::lock_guard<std::mutex> lock(hub_.mutex_);
    resetRequested_ = true;
  }
  hub_.poke(*this);
}

bool FakeHubPeer::clientClosed() const {
  std::lock_guard<std::mutex> lock(hub_.mutex_);
  return clientClosed_;
}

bool FakeHubPeer::clientReset() const {
  std::lock_guard<std::mutex> lock(hub_.mutex_);
  return clientReset_;
}

bool FakeHubPeer::waitForClientClose(std::chrono::milliseconds timeout) const {
  return hub_.waitFor(timeout, [&] { return clientClosed_; });
}

std::string FakeHubPeer::nick() const {
  std::lock_guard<std::mutex> lock(hub_.mutex_);
  return nick_;
}

bool FakeHubPeer::loggedIn() const {
  std::lock_guard<std::mutex> lock(hub_.mutex_);
  return loggedIn_;
}

}  // namespace tolvane
