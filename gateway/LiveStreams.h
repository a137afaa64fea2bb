// LiveStreams: the open streams of the live routes, at most one per web user,
// each with its writer (LiveStream), its keep-alive deadline and, while its
// client has not taken what was written, the bound on that; and a turn's
// write to one stream. Owned by WebConnections, which holds the connections
// and calls it when a stream's web user got events, or its socket is ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

#include "gateway/http/WebConnection.h"
#include "gateway/users/LiveEvents.h"
#include "gateway/users/LiveStream.h"

namespace tolvane {

class LiveStreams {
 public:
  // A stream with nothing written this long gets a comment line: below the
  // 60 s idle time-out that proxies and load balancers commonly default to,
  // and rare enough that 10 000 idle streams cost a few hundred small writes
  // a second. It also finds a client gone without a word, whose write fails.
  static constexpr std::uint64_t kKeepAliveMs = 25000;
  // What one write to a stream may carry (whole events, so a little more):
  // the rest follows as the client takes it.
  static constexpr std::size_t kShare = Socket::kSendBudget;

  // One write to the stream of `connection` (whose web connection is `web`):
  // once the client has taken all written before, the events of `live` not
  // yet written, and behind the last of them, with `hubClosed`, the end;
  // with `keepAlive` and nothing else to write, the comment line. Whatever
  // the client has not taken starts the unread bound (to `unreadDeadline`).
  // Ended: the end went out, the stream is to be closed; Gone: the
  // connection failed.
  enum class Wrote { Writing, Ended, Gone };
  Wrote write(std::uint64_t connection, WebConnection& web, const LiveEvents& live, bool hubClosed,
              bool keepAlive, std::uint64_t now, std::uint64_t unreadDeadline);

  // Opens the stream of `connection` for `user`, which has none (a newer
  // stream or poll ends the older first), written from after `after`.
  LiveStream& open(std::uint64_t user, std::uint64_t connection, std::uint64_t after,
                   std::uint64_t now);
  // The stream's connection for the web user; 0 for none.
  std::uint64_t streamOf(std::uint64_t user) const;
  // The stream of a connection; null when it streams not.
  LiveStream* find(std::uint64_t connection);
  // Something was written: the keep-alive counts from `now`.
  void wrote(std::uint64_t connection, std::uint64_t now);
  // The client has not taken all that was written: unless that bound runs
  // already, it ends the stream at `deadline`. Taken: all of it is out.
  void unsent(std::uint64_t connection, std::uint64_t deadline);
  void taken(std::uint64_t connection);
  void close(std::uint64_t connection);

  // The stream whose keep-alive is due at `now`, or whose client has not
  // taken what was written by its bound; 0 for none.
  std::uint64_t keepAliveDue(std::uint64_t now) const;
  std::uint64_t unreadDue(std::uint64_t now) const;
  // The earliest of both; UINT64_MAX with no stream open.
  std::uint64_t nextDeadline() const;
  std::size_t size() const { return byConnection_.size(); }

 private:
  // (deadline, connection), in deadline order: each list's deadlines are
  // now plus one fixed span, so a stream moved to its back stays in order.
  using Deadlines = std::list<std::pair<std::uint64_t, std::uint64_t>>;
  struct Open {
    LiveStream stream;
    Deadlines::iterator keepAlive;
    Deadlines::iterator unread;  // unread_.end() while all is out
  };
  std::unordered_map<std::uint64_t, Open> byConnection_;
  std::unordered_map<std::uint64_t, std::uint64_t> byUser_;
  Deadlines keepAlive_;
  Deadlines unread_;
};

}  // namespace tolvane
