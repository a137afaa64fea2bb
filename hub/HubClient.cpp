// The hub client's I/O around its session: connecting at creation, moving
// received bytes into the session and its output onto the Socket, and
// handing out events one at a time.
#include "hub/HubClient.h"

#include <string>
#include <utility>

HubClient::HubClient(const char* host, int port, const char* nick, std::int64_t shareSize,
                     SessionLimits limits, platform::TextEncoding* encoding)
    : session_(nick == nullptr ? "" : nick, shareSize, limits, encoding),
      events_(session_.events()),
      socket_(Socket::connect(host, port)) {
  socket_.receive();
  noteClosed();
  // Queued whatever the outcome: the trace records the attempt, and the
  // gateway learns of a failed one from the closed socket.
  session_.pushEvent(HubEventType::Trace, "CONN", host == nullptr ? "" : host);
}

bool HubClient::isConnected() const { return socket_.isOpen(); }

void HubClient::pump() {
  // Bytes an earlier send could not hand over go first, so they reach the hub
  // whole and ahead of anything sent later.
  if (socket_.pendingOutput() > 0) socket_.flush();
  socket_.receive();
  noteClosed();
  // Taken even when the receive has just seen the hub hang up: hubs say why
  // ("banned", "full", a redirect) right before they close. Once taken the
  // inbox is empty, so a closed connection dispatches its last data once.
  const std::string data = socket_.takeInbox();
  if (data.empty()) return;
  if (!session_.receive(data)) {
    socket_.close();
    return;
  }
  sendOutput();
}

HubEvent HubClient::popEvent() {
  pump();
  if (events_.empty()) return HubEvent{};
  // Moved rather than copied: the queue entry goes away at once anyway.
  HubEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void HubClient::say(std::string_view text) {
  if (!isConnected()) return;
  session_.say(text);
  sendOutput();
}

void HubClient::sendPrivate(std::string_view nick, std::string_view text) {
  if (!isConnected()) return;
  session_.sendPrivate(nick, text);
  sendOutput();
}

void HubClient::sendCommand(std::string_view text) {
  if (!isConnected()) return;
  session_.sendCommand(text);
  sendOutput();
}

bool HubClient::sendPassword(std::string_view password) {
  if (!isConnected()) return false;
  const bool sent = session_.sendPassword(password);
  sendOutput();
  return sent;
}

void HubClient::pushEvent(HubEventType type, std::string_view first, std::string_view second) {
  session_.pushEvent(type, first, second);
}

void HubClient::sendOutput() {
  std::string& output = session_.output();
  if (output.empty()) return;
  socket_.send(output);
  output.clear();
  socket_.receive();
  noteClosed();
}

void HubClient::noteClosed() {
  if (!socket_.isOpen()) session_.closeOutput();
}
