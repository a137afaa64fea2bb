#include "gateway/WebConnection.h"

#include <utility>

namespace tolvane {

WebConnection::WebConnection(Socket socket, std::uint64_t deadline)
    : socket_(std::move(socket)), deadline_(deadline) {}

WebConnection::ReadResult WebConnection::readHead() {
  if (phase_ != Phase::Reading) return ReadResult::Waiting;
  // Never more than the cap and a little: a head that is too long is
  // refused, not read to its end.
  socket_.receive(RequestHead::kMaxBytes + 1);
  if (!socket_.inbox().empty()) {
    receivedAny_ = true;
    head_.append(socket_.inbox());
    socket_.inbox().clear();
  }
  switch (head_.state()) {
    case RequestHead::State::Complete:
      return ReadResult::PathReady;
    case RequestHead::State::TooLarge:
    case RequestHead::State::NotGet:
      return ReadResult::Failed;
    case RequestHead::State::Incomplete:
      break;
  }
  if (!socket_.isOpen() || socket_.peerEnded()) return ReadResult::Failed;
  return ReadResult::Waiting;
}

void WebConnection::startReply(std::string_view bytes, std::uint64_t deadline) {
  phase_ = Phase::Replying;
  deadline_ = deadline;
  socket_.send(bytes);
  drainReply();
}

void WebConnection::drainReply() {
  if (phase_ != Phase::Replying) return;
  socket_.flush();
  if (!socket_.isOpen()) {
    replyLost_ = true;
    phase_ = Phase::Finished;
  } else if (socket_.pendingOutput() == 0) {
    closeGracefully();
  }
}

void WebConnection::finish() {
  if (phase_ == Phase::Replying && socket_.pendingOutput() > 0) replyLost_ = true;
  socket_.close();
  phase_ = Phase::Finished;
}

// Bytes the client sent beyond its head are read away first, since closing
// on unread data would reset the connection and could take the reply with
// it. The close itself then ends our stream behind the reply; a shutdown
// before it would only repeat that at the cost of a call per request.
void WebConnection::closeGracefully() {
  socket_.receive(RequestHead::kMaxBytes);
  socket_.close();
  phase_ = Phase::Finished;
}

}  // namespace tolvane
