#include "gateway/http/WebConnection.h"

#include <algorithm>
#include <utility>

namespace tolvane {

WebConnection::WebConnection(Socket socket, std::uint64_t deadline)
    : socket_(std::move(socket)), deadline_(deadline) {}

WebConnection::ReadResult WebConnection::readHead(bool& mayReceive) {
  if (phase_ != Phase::Reading) return ReadResult::Waiting;
  if (!carry_.empty()) {
    receivedAny_ = true;
    head_.append(carry_);
    carry_.clear();
  }
  if (head_.state() == RequestHead::State::Incomplete && mayReceive) {
    mayReceive = false;
    // Never more than the cap and a little: a head that is too long is
    // refused, not read to its end.
    socket_.receive(RequestHead::kMaxBytes + 1);
    if (!socket_.inbox().empty()) {
      receivedAny_ = true;
      head_.append(socket_.inbox());
      socket_.inbox().clear();
    }
  }
  switch (head_.state()) {
    case RequestHead::State::Complete:
      carry_ = head_.takeRest();
      return ReadResult::PathReady;
    case RequestHead::State::WithBody:
      return ReadResult::WithBody;
    case RequestHead::State::TooLarge:
    case RequestHead::State::NotGet:
      return ReadResult::Failed;
    case RequestHead::State::Incomplete:
      break;
  }
  if (!socket_.isOpen() || socket_.peerEnded()) return ReadResult::Failed;
  return ReadResult::Waiting;
}

void WebConnection::startReply(std::string_view bytes, std::uint64_t deadline, bool keepAlive) {
  startReply(bytes, platform::OpenFile(), deadline, keepAlive);
}

void WebConnection::startReply(std::string_view head, platform::OpenFile body,
                               std::uint64_t deadline) {
  startReply(head, std::move(body), deadline, false);
}

void WebConnection::startReply(std::string_view head, platform::OpenFile body,
                               std::uint64_t deadline, bool keepAlive) {
  ++answersStarted_;
  phase_ = Phase::Replying;
  deadline_ = deadline;
  keep(keepAlive);
  body_ = std::move(body);
  bodySent_ = 0;
  send(Socket::kSendBudget - socket_.send(head));
}

void WebConnection::startLiveReply(std::string_view head, std::unique_ptr<ReplyBody> body,
                                   std::uint64_t deadline, bool keepAlive) {
  ++answersStarted_;
  phase_ = Phase::Replying;
  deadline_ = deadline;
  keep(keepAlive);
  liveBody_ = std::move(body);
  const std::size_t firstShare =
      liveBody_->fullBudgetAtOnce() ? Socket::kSendBudget : kFirstLiveShare;
  liveShare_ = std::min(Socket::kSendBudget, 2 * firstShare);
  // The start writes one small share, the rest waits for the turns in which
  // the client can take more, each share twice the one before: a client that
  // asks for a big backlog and drops it costs about what a small poll costs,
  // not send budgets of lines made and copied into the system (the full
  // budget from the start, as other replies have, would make such a poll
  // cost that each time).
  // The head and the body's first share in one write: a reply the system
  // takes at once leaves as one piece.
  std::string first(head);
  liveBody_->writeSome(first, firstShare - std::min(head.size(), firstShare));
  send(firstShare - std::min(firstShare, socket_.send(first)));
}

// A kept connection's reply must not wait in the system for the client's
// acknowledgement of the one before (which a client may hold back 40 ms):
// its writes leave at once. A connection closed behind its reply needs
// nothing of the kind, its close pushes the last bytes out.
void WebConnection::keep(bool keepAlive) {
  keepAlive_ = keepAlive;
  if (keepAlive && !sendsAtOnce_) {
    socket_.sendWithoutDelay();
    sendsAtOnce_ = true;
  }
}

void WebConnection::drainReply() {
  if (phase_ != Phase::Replying) return;
  std::size_t budget = Socket::kSendBudget;
  if (liveBody_) {
    // A live body's share doubles each turn up to the budget: one that the
    // client takes reaches it within a few turns, one it drops costs little.
    budget = liveShare_;
    liveShare_ = std::min(Socket::kSendBudget, liveShare_ * 2);
  }
  send(budget - std::min(budget, socket_.flush()));
}

// Up to `budget` bytes more of the file or the poll body once the outbox is
// out; then the connection is done, or waits for the client to take more.
void WebConnection::send(std::size_t budget) {
  if (socket_.isOpen() && socket_.pendingOutput() == 0 && budget > 0 && bodySent_ < body_.size()) {
    const platform::IoStatus status = socket_.sendFile(
        body_.handle(), bodySent_,
        static_cast<std::size_t>(std::min<std::uint64_t>(budget, body_.size() - bodySent_)));
    // A file that shrank while it was sent cannot fill the length its head
    // announced: the reply is cut off, and the client sees it short.
    if (status == platform::IoStatus::Ended) {
      finish();
      return;
    }
  }
  while (liveBody_ && !liveBody_->done() && socket_.isOpen() && socket_.pendingOutput() == 0 &&
         budget > 0) {
    std::string piece;
    liveBody_->writeSome(piece, budget);
    budget -= std::min(budget, socket_.send(piece, budget));
  }
  if (!socket_.isOpen()) {
    liveBody_.reset();
    replyLost_ = true;
    phase_ = Phase::Finished;
  } else if (replyIsOut()) {
    if (keepAlive_) {
      readNextRequest();
    } else {
      closeGracefully();
    }
  }
}

bool WebConnection::replyIsOut() const {
  return socket_.pendingOutput() == 0 && bodySent_ >= body_.size() &&
         (!liveBody_ || liveBody_->done());
}

void WebConnection::startStream(std::string_view head) {
  ++answersStarted_;
  phase_ = Phase::Streaming;
  // Each event leaves at once, not behind the client's acknowledgement of
  // the one before.
  keep(true);
  keepAlive_ = false;
  streamSend(head);
}

bool WebConnection::streamSend(std::string_view bytes) {
  if (socket_.isOpen()) socket_.send(bytes, bytes.size());
  if (socket_.isOpen()) return true;
  phase_ = Phase::Finished;
  return false;
}

void WebConnection::flushStream() {
  socket_.flush();
  if (!socket_.isOpen()) phase_ = Phase::Finished;
}

void WebConnection::endStream(std::uint64_t deadline) {
  if (phase_ != Phase::Streaming) return;
  phase_ = Phase::Replying;
  deadline_ = deadline;
  keepAlive_ = false;
  send(0);
}

void WebConnection::hold() {
  ++answersStarted_;
  phase_ = Phase::Held;
}

WebConnection::HeldState WebConnection::stillHeld() {
  socket_.receive(RequestHead::kMaxBytes + 1);
  carry_ += socket_.inbox();
  socket_.inbox().clear();
  if (!socket_.isOpen() || socket_.peerEnded()) return HeldState::Gone;
  return carry_.size() > RequestHead::kMaxBytes ? HeldState::Overfull : HeldState::Held;
}

// The connection is kept: a fresh head takes the bytes already behind the
// last one, and each request counts its own bytes and bounds. What the last
// reply carried is let go of: it is out.
void WebConnection::readNextRequest() {
  head_ = RequestHead();
  receivedAny_ = false;
  keepAlive_ = false;
  body_.close();
  bodySent_ = 0;
  liveBody_.reset();
  impliedAck = {};
  phase_ = Phase::Reading;
}

void WebConnection::finish() {
  if (phase_ == Phase::Replying && !replyIsOut()) replyLost_ = true;
  socket_.close();
  body_.close();
  liveBody_.reset();
  phase_ = Phase::Finished;
}

// Bytes the client sent beyond its head are read away first, since closing
// on unread data would reset the connection and could take the reply with
// it. The close itself then ends our stream behind the reply; a shutdown
// before it would only repeat that at the cost of a call per request.
void WebConnection::closeGracefully() {
  socket_.receive(RequestHead::kMaxBytes);
  socket_.close();
  body_.close();
  phase_ = Phase::Finished;
}

}  // namespace tolvane
