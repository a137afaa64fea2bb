// WebConnection: one accepted web connection as a state machine that never
// waits: it reads a request head, may hold a live poll, drains the reply a
// bounded share per turn, and on the live routes may read the next request.
// Owned by WebConnections, which enforces its bounds, from accept to its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/http/ReplyBody.h"
#include "gateway/http/RequestHead.h"
#include "net/Socket.h"
#include "platform/Files.h"

namespace tolvane {

class WebConnection {
 public:
  enum class Phase { Reading, Held, Streaming, Replying, Finished };
  // WithBody: the head is whole but announces a body; it is refused with a
  // reply, and the connection ends behind it.
  enum class ReadResult { Waiting, PathReady, Failed, WithBody };

  WebConnection(Socket socket, std::uint64_t deadline);

  // Takes what has arrived. PathReady once the head is complete (a client
  // that half-closed right after its request still gets its reply); Failed
  // when the head grew past its cap or opens with another method than GET,
  // or the client ended or broke the connection first. Bytes a client sent
  // behind its last head are taken first; the socket is read only while
  // `mayReceive`, which the read clears, so that serving every request of a
  // client that sends many at once costs at most one read of its socket.
  ReadResult readHead(bool& mayReceive);
  ReadResult readHead() {
    bool mayReceive = true;
    return readHead(mayReceive);
  }
  const std::string& path() const { return head_.path(); }
  // The head's forwarding headers, for a peer that is a trusted proxy.
  const std::string& forwardedFor() const { return head_.forwardedFor(); }
  const std::string& realIp() const { return head_.realIp(); }
  // The head's Last-Event-ID, for a live stream.
  const std::string& lastEventId() const { return head_.lastEventId(); }
  // The head's conditional and Accept-Encoding headers, for a page file.
  ConditionalRequest conditions() const { return head_.conditions(); }
  // The peer's IPv4 address, host order.
  std::uint32_t peerAddress() const { return socket_.peerAddress(); }
  // True when the client ended the connection before sending a single byte
  // (of this request, on a kept connection): nobody asked for anything, so
  // nothing is logged.
  bool sentNothing() const { return !receivedAny_; }
  // Replies begun (or polls held) on this connection so far: a request
  // that leaves it unchanged earned no reply.
  std::uint64_t answersStarted() const { return answersStarted_; }
  // The head asks to keep the connection for the next request.
  bool keepAliveAsked() const { return head_.keepAlive(); }
  // The client ended its side, after its request or while it was held.
  bool peerEnded() const { return socket_.peerEnded(); }
  // Bytes of later requests already read, waiting behind the one answered.
  bool hasMoreRead() const { return !carry_.empty(); }
  bool headTooLarge() const { return head_.state() == RequestHead::State::TooLarge; }

  // Sends the reply; the connection is finished once all of it is out,
  // replying while the client has yet to take the rest. With `keepAlive`,
  // once all of it is out the connection reads its next request instead.
  void startReply(std::string_view bytes, std::uint64_t deadline, bool keepAlive = false);
  // The same for a reply whose head is followed by the whole of an open
  // file, sent from its descriptor (which the connection holds until then).
  void startReply(std::string_view head, platform::OpenFile body, std::uint64_t deadline);
  // The same for a poll of either family: the head, then the body, written
  // as the client takes it (from the events it shares); the connection lets
  // go of it once it is out, or when the connection ends.
  // A live body's start sends at most kFirstLiveShare of head and body, each
  // later drain twice what the one before might, up to Socket::kSendBudget;
  // a body that asks for it (an old poll's) has the full budget from the start.
  static constexpr std::size_t kFirstLiveShare = 16 * 1024;
  void startLiveReply(std::string_view head, std::unique_ptr<ReplyBody> body,
                      std::uint64_t deadline, bool keepAlive);
  // A live poll with nothing to hand out: the connection waits for its
  // answer (a startReply or startLiveReply), watched only for its client.
  void hold();
  // A live stream: the head goes out now, its body is written piece by piece
  // (streamSend) for as long as it lasts, and it ends with endStream (the
  // client's going, or a write that fails, finishes it). The connection is
  // never kept behind it: the close ends the body. Readability is taken as
  // while held.
  void startStream(std::string_view head);
  // Writes `bytes` behind what the client has yet to take; false once the
  // connection is gone.
  bool streamSend(std::string_view bytes);
  // Sends more of what the stream wrote and the client has yet to take.
  void flushStream();
  std::size_t unsentBytes() const { return socket_.pendingOutput(); }
  // The stream's last bytes are written: the connection replies them under
  // `deadline` and closes, as behind any other reply.
  void endStream(std::uint64_t deadline);
  // Readability while held: what the client sends meanwhile is kept for
  // after the answer. Gone when the client ended or broke the connection;
  // Overfull when it sent more than a head's cap behind the held request.
  enum class HeldState { Held, Gone, Overfull };
  HeldState stillHeld();
  // Writability while replying: sends more, at most Socket::kSendBudget
  // bytes per call, finishing when all is out.
  void drainReply();
  // Ends the connection now, whatever its phase.
  void finish();
  // Finished before the whole reply went out (the client broke it or time ran out).
  bool replyLost() const { return replyLost_; }

  Phase phase() const { return phase_; }
  std::uint64_t deadline() const { return deadline_; }
  void setDeadline(std::uint64_t deadline) { deadline_ = deadline; }
  platform::SocketHandle handle() const { return socket_.handle(); }
  std::uint64_t bytesReceived() const { return socket_.bytesReceived(); }
  std::uint64_t bytesSent() const { return socket_.bytesSent(); }

  // An old poll's reply acknowledges what it handed out once it is taken
  // whole: the web user's id (0 for a reply that acknowledges nothing) and
  // the number of the last event it carries. A reply lost acknowledges
  // nothing, so its events stay with the web user for the next poll.
  struct ImpliedAck {
    std::uint64_t user = 0;
    std::uint64_t upTo = 0;
  };
  ImpliedAck impliedAck;

 private:
  void startReply(std::string_view head, platform::OpenFile body, std::uint64_t deadline,
                  bool keepAlive);
  void keep(bool keepAlive);
  void send(std::size_t budget);
  bool replyIsOut() const;
  void closeGracefully();
  void readNextRequest();

  Socket socket_;
  // A file that follows the outbox, and how far into it the reply is.
  platform::OpenFile body_;
  std::uint64_t bodySent_ = 0;
  // A poll's body that follows the outbox, made as it goes.
  std::unique_ptr<ReplyBody> liveBody_;
  std::size_t liveShare_ = 0;  // what its next drain may send
  RequestHead head_;
  // Bytes read behind the head being answered: the start of the next request.
  std::string carry_;
  Phase phase_ = Phase::Reading;
  std::uint64_t deadline_;
  bool receivedAny_ = false;
  bool replyLost_ = false;
  bool keepAlive_ = false;  // the reply under way keeps the connection
  bool sendsAtOnce_ = false;
  std::uint64_t answersStarted_ = 0;
};

}  // namespace tolvane
