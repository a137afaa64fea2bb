// The hub client's life and its event queue: connecting at creation, sending
// one raw protocol text, and putting events in and handing them out. Framing
// lives in HubStream.cpp, the command table in HubCommands.cpp.
#include "hub/HubClient.h"

#include <cstring>
#include <utility>

namespace {

// Event texts never hold a zero byte: a text that holds one is kept up to it.
std::string_view upToZero(std::string_view text) {
  const void* zero = std::memchr(text.data(), 0, text.size());
  if (zero == nullptr) return text;
  return text.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()));
}

}  // namespace

HubClient::HubClient(const char* host, int port, const char* nick, std::int64_t shareSize) {
  start(host, port, nick, shareSize);
}

void HubClient::start(const char* host, int port, const char* nick, std::int64_t shareSize) {
  shareSize_ = shareSize;
  nick_ = nick == nullptr ? "" : nick;
  partialLine_.clear();
  socket_ = std::make_unique<Socket>(Socket::connect(host, port));
  socket_->receive();
  // Queued whatever the outcome: the trace records the attempt, and the
  // gateway learns of a failed one from the closed socket.
  pushEvent(HubEventType::Trace, "CONN", host == nullptr ? "" : host);
}

bool HubClient::isConnected() const { return socket_->isOpen(); }

void HubClient::sendCommand(std::string_view text) {
  if (!isConnected()) return;
  pushEvent(HubEventType::Trace, "SEND", text);
  // What the platform does not take now waits in the socket's outbox and is
  // flushed by later pumps, ahead of anything sent after it.
  socket_->send(text);
  socket_->receive();
}

void HubClient::pushEvent(HubEventType type, std::string_view first, std::string_view second) {
  HubEvent& event = events_.emplace_back();
  event.type = type;
  event.first.assign(upToZero(first));
  event.second.assign(upToZero(second));
}

HubEvent HubClient::popEvent() {
  pump();
  if (events_.empty()) return HubEvent{};
  // Moved rather than copied: the queue entry goes away at once anyway.
  HubEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}
