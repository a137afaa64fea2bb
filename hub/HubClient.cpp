#include "hub/HubClient.h"

#include <utility>

#include "platform/SocketCalls.h"
#include "text/FormatString.h"
#include "text/Strings.h"

namespace tolvane {

HubClient::HubClient(std::string nick, std::int64_t shareSize, HubClientLimits limits,
                     platform::TextEncoding* encoding)
    : limits_(limits), session_(std::move(nick), shareSize, limits.session, encoding) {
  // Nobody reads the traces that only copy the wire's bytes.
  session_.setWireTraces(false);
}

void HubClient::connect(std::uint32_t addressNetworkOrder, std::uint16_t port,
                        std::shared_ptr<HubRoster> roster) {
  if (state_ != State::AwaitingAddress) return;
  if (roster != nullptr) session_.shareRoster(std::move(roster));
  socket_ = Socket::connect(addressNetworkOrder, port);
  if (!socket_.isOpen()) {
    const int error = socket_.error();
    if (platform::isOutOfDescriptors(error)) {
      fail(HubEnd::NoFreeConnections, "the service has no free connections left");
    } else {
      fail(HubEnd::ConnectFailed, platform::errorText(error));
    }
    return;
  }
  state_ = socket_.isConnecting() ? State::Connecting : State::Open;
  // What the web user said while the address was looked up goes first; a
  // connecting socket keeps it until the connect stands.
  sendOutput();
}

void HubClient::fail(HubEnd end, std::string_view reason) {
  if (state_ == State::Closed) return;
  closeWithNotice(end,
                  formatString("Couldn't connect to the hub: %s.", std::string(reason).c_str()));
}

void HubClient::service() {
  if (state_ == State::Connecting) {
    if (!socket_.finishConnect()) {
      fail(HubEnd::ConnectFailed, platform::errorText(socket_.error()));
      return;
    }
    state_ = State::Open;
  }
  if (state_ != State::Open) return;
  socket_.receive();
  // Taken rather than cleared: a cleared inbox keeps the capacity of the
  // largest burst it ever held (a big hub's user list at login, up to the
  // receive budget) for the rest of the connection, in every web user.
  const std::string received = socket_.takeInbox();
  if (!received.empty()) {
    const bool sound = session_.receive(received);
    if (!sound) {
      // The session has queued its notice of why.
      close(session_.failure());
      return;
    }
  }
  sendOutput();
  // The hub's last words (a ban, "hub full") came before its
  // end and have been dispatched above; nothing more will come.
  if (state_ == State::Open && (socket_.peerEnded() || !socket_.isOpen())) {
    close(session_.joined() ? HubEnd::HubClosed : session_.refusal());
  }
}

void HubClient::close(HubEnd end) {
  if (state_ != State::Closed) end_ = end;
  session_.closeOutput();
  session_.releaseRoster();
  socket_.close();
  state_ = State::Closed;
}

bool HubClient::closeIfRosterOverfull() {
  if (state_ == State::Closed || !session_.failIfRosterOverfull()) return false;
  close(HubEnd::RosterTooLarge);
  return true;
}

void HubClient::closeGently(HubEnd end) {
  if (state_ == State::Open) {
    socket_.receive();
    socket_.takeInbox();
  }
  close(end);
}

void HubClient::sendFirst(std::string_view command) {
  if (state_ != State::AwaitingAddress) return;
  session_.output().insert(0, upToZero(command));
}

void HubClient::say(std::string_view text) {
  if (state_ == State::Closed) return;
  session_.say(text);
  sendOutput();
}

void HubClient::sendPrivate(std::string_view nick, std::string_view text) {
  if (state_ == State::Closed) return;
  session_.sendPrivate(nick, text);
  sendOutput();
}

bool HubClient::sendPassword(std::string_view password) {
  if (state_ != State::Open) return false;
  const bool sent = session_.sendPassword(password);
  sendOutput();
  return sent;
}

bool HubClient::wantsWrite() const {
  return state_ == State::Connecting || (state_ == State::Open && socket_.pendingOutput() > 0);
}

void HubClient::sendOutput() {
  std::string& output = session_.output();
  if (state_ == State::AwaitingAddress) {
    // No socket yet: the output waits in the session, under the same bound.
    if (output.size() > limits_.maxUnsentBytes) {
      closeWithNotice(HubEnd::UnsentTooLarge,
                      "Too much was said before the hub could be reached; disconnected.");
    }
    return;
  }
  if (!output.empty()) {
    socket_.send(output);
    output.clear();
  } else if (socket_.pendingOutput() > 0) {
    socket_.flush();
  }
  if (socket_.pendingOutput() > limits_.maxUnsentBytes) {
    closeWithNotice(HubEnd::HubNotTaking,
                    "The hub stopped taking what this web user sends; disconnected.");
  }
}

void HubClient::closeWithNotice(HubEnd end, std::string_view notice) {
  session_.pushEvent(HubEventType::Notice, "", notice);
  close(end);
}

}  // namespace tolvane
