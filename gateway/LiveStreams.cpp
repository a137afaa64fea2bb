/*
 * Keeps open event streams findable by connection and by web user, and writes events to them in
 * shares. Each stream's entry holds iterators into one or two deadline lists, so moving or
 * dropping a deadline needs no search. Callers must pass times that never run backwards, since
 * only a list's front is tested for being due. A write that ends or fails leaves the entry in
 * place until close is called.
 */
#include "gateway/LiveStreams.h"

#include <algorithm>
#include <string>

#include "gateway/users/PollBody.h"

namespace tolvane {

LiveStream& LiveStreams::open(std::uint64_t user, std::uint64_t connection, std::uint64_t after,
                              std::uint64_t now) {
  // The list node comes first because the entry stores its iterator. A stream opened at 1000 is
  // due at 26000.
  const auto alive = keepAlive_.emplace(keepAlive_.end(), now + kKeepAliveMs, connection);
  Open& opened =
      byConnection_
          .insert_or_assign(connection, Open{LiveStream(user, after), alive, unread_.end()})
          .first->second;
  byUser_[user] = connection;
  return opened.stream;
}

// Nothing more is written while the client has yet to take the last write:
// what it has not taken stays one share at most, and the events wait in the
// web user's chain, where they are counted and bounded anyway.
LiveStreams::Wrote LiveStreams::write(std::uint64_t connection, WebConnection& web,
                                      const LiveEvents& live, bool hubClosed, bool keepAlive,
                                      std::uint64_t now, std::uint64_t unreadDeadline) {
  LiveStream* stream = find(connection);
  if (stream == nullptr) return Wrote::Gone;
  // Put off even when the client is still behind and nothing gets written; otherwise this stream
  // would stay at the front and be due again at once.
  if (keepAlive) wrote(connection, now);
  if (web.unsentBytes() > 0) return Wrote::Writing;
  std::string out;
  const bool more = stream->writeSome(live, out, kShare);
  // While events remain beyond this share, the end frame waits for a later write.
  const bool ended = !more && hubClosed;
  if (ended) out += kStreamEndFrame;
  if (out.empty() && keepAlive) out = kStreamKeepAlive;
  if (out.empty()) return Wrote::Writing;
  wrote(connection, now);
  if (!web.streamSend(out)) return Wrote::Gone;
  if (web.unsentBytes() > 0) {
    unsent(connection, unreadDeadline);
  } else {
    taken(connection);
  }
  return ended ? Wrote::Ended : Wrote::Writing;
}

std::uint64_t LiveStreams::streamOf(std::uint64_t user) const {
  const auto found = byUser_.find(user);
  return found == byUser_.end() ? 0 : found->second;
}

LiveStream* LiveStreams::find(std::uint64_t connection) {
  const auto found = byConnection_.find(connection);
  return found == byConnection_.end() ? nullptr : &found->second.stream;
}

void LiveStreams::wrote(std::uint64_t connection, std::uint64_t now) {
  const auto found = byConnection_.find(connection);
  if (found == byConnection_.end()) return;
  found->second.keepAlive->first = now + kKeepAliveMs;
  // Splicing relinks the node without invalidating the iterator the entry holds.
  keepAlive_.splice(keepAlive_.end(), keepAlive_, found->second.keepAlive);
}

void LiveStreams::unsent(std::uint64_t connection, std::uint64_t deadline) {
  const auto found = byConnection_.find(connection);
  // A bound already running keeps its first deadline.
  if (found == byConnection_.end() || found->second.unread != unread_.end()) return;
  found->second.unread = unread_.emplace(unread_.end(), deadline, connection);
}

void LiveStreams::taken(std::uint64_t connection) {
  const auto found = byConnection_.find(connection);
  if (found == byConnection_.end() || found->second.unread == unread_.end()) return;
  unread_.erase(found->second.unread);
  found->second.unread = unread_.end();
}

void LiveStreams::close(std::uint64_t connection) {
  const auto found = byConnection_.find(connection);
  if (found == byConnection_.end()) return;
  // Both list nodes go before the entry, which holds the only iterators to them.
  taken(connection);
  keepAlive_.erase(found->second.keepAlive);
  const auto owner = byUser_.find(found->second.stream.user());
  // The user may already map to a newer connection, whose mapping must survive.
  if (owner != byUser_.end() && owner->second == connection) byUser_.erase(owner);
  byConnection_.erase(found);
}

std::uint64_t LiveStreams::keepAliveDue(std::uint64_t now) const {
  // A deadline equal to now counts as due. The same stream is returned until wrote or close moves
  // it from the front.
  return !keepAlive_.empty() && keepAlive_.front().first <= now ? keepAlive_.front().second : 0;
}

std::uint64_t LiveStreams::unreadDue(std::uint64_t now) const {
  return !unread_.empty() && unread_.front().first <= now ? unread_.front().second : 0;
}

std::uint64_t LiveStreams::nextDeadline() const {
  std::uint64_t next = UINT64_MAX;
  if (!keepAlive_.empty()) next = keepAlive_.front().first;
  if (!unread_.empty()) next = std::min(next, unread_.front().first);
  return next;
}

}  // namespace tolvane
