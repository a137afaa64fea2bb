// WebConnection: one accepted web connection as a state machine that never
// waits: it reads its one request head across turns until the path is known,
// then drains its reply across turns, a bounded share per turn (a page file
// straight from its descriptor, a poll body made as it goes), each phase bounded by `webtimeout`
// (enforced by the turn loop, which keeps the deadline order). Owned by the
// turn loop from accept until the reply is out, the client gave up, or time ran out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/PollBody.h"
#include "gateway/RequestHead.h"
#include "hub/HubEvent.h"
#include "net/Socket.h"
#include "platform/Files.h"

namespace tolvane {

class WebConnection {
 public:
  enum class Phase { Reading, Replying, Finished };
  enum class ReadResult { Waiting, PathReady, Failed };

  WebConnection(Socket socket, std::uint64_t deadline);

  // Takes what has arrived. PathReady once the head is complete (a client
  // that half-closed right after its request still gets its reply); Failed
  // when the head grew past its cap or opens with another method than GET,
  // or the client ended or broke the connection first.
  ReadResult readHead();
  const std::string& path() const { return head_.path(); }
  // The head's forwarding headers, for a peer that is a trusted proxy.
  const std::string& forwardedFor() const { return head_.forwardedFor(); }
  const std::string& realIp() const { return head_.realIp(); }
  // The head's conditional and Accept-Encoding headers, for a page file.
  ConditionalRequest conditions() const { return head_.conditions(); }
  // The peer's IPv4 address, host order.
  std::uint32_t peerAddress() const { return socket_.peerAddress(); }
  // True when the client ended the connection before sending a single byte:
  // nobody asked for anything, so nothing is logged.
  bool sentNothing() const { return !receivedAny_; }
  bool headTooLarge() const { return head_.state() == RequestHead::State::TooLarge; }

  // Sends the reply; the connection is finished once all of it is out,
  // replying while the client has yet to take the rest.
  void startReply(std::string_view bytes, std::uint64_t deadline);
  // The same for a reply whose head is followed by the whole of an open
  // file, sent from its descriptor (which the connection holds until then).
  void startReply(std::string_view head, platform::OpenFile body, std::uint64_t deadline);
  // The same for a poll: the head, then the poll body of heldEvents, made a
  // share at a time as the client takes it (heldEvents must stay as they
  // are until the reply is out or lost).
  void startPollReply(std::string_view head, bool hubClosed, std::uint64_t deadline);
  // Writability while replying: sends more, at most Socket::kSendBudget
  // bytes per call, finishing when all is out.
  void drainReply();
  // Ends the connection now, whatever its phase.
  void finish();
  // Finished before the whole reply went out (the client broke it or time ran out).
  bool replyLost() const { return replyLost_; }

  Phase phase() const { return phase_; }
  std::uint64_t deadline() const { return deadline_; }
  platform::SocketHandle handle() const { return socket_.handle(); }
  std::uint64_t bytesReceived() const { return socket_.bytesReceived(); }
  std::uint64_t bytesSent() const { return socket_.bytesSent(); }

  // The events a poll reply carries, held until the reply is out, so that a
  // reply that cannot be delivered gives them back to its web user.
  std::uint64_t heldFor = 0;  // the web user's id
  std::deque<HubEvent> heldEvents;

 private:
  void send(std::size_t budget);
  bool replyIsOut() const;
  void closeGracefully();

  Socket socket_;
  // A file that follows the outbox, and how far into it the reply is.
  platform::OpenFile body_;
  std::uint64_t bodySent_ = 0;
  // A poll body that follows the outbox, made as it goes.
  std::optional<PollBodyWriter> pollBody_;
  RequestHead head_;
  Phase phase_ = Phase::Reading;
  std::uint64_t deadline_;
  bool receivedAny_ = false;
  bool replyLost_ = false;
};

}  // namespace tolvane
