#include "gateway/WebConnections.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "gateway/api/LivePath.h"
#include "gateway/api/LiveRoutes.h"
#include "gateway/api/Routes.h"
#include "gateway/http/ClientAddress.h"
#include "gateway/users/PollerToken.h"

namespace tolvane {

namespace {

std::uint64_t connectionToken(std::uint64_t id) {
  return pollerToken(TokenKind::WebConnection, id);
}

}  // namespace

WebConnections::WebConnections(const ServiceSettings& settings, platform::Poller& poller,
                               WebUsers& users, ConsoleLog& log, MetricsCounters& metrics,
                               AddressLimits& limits)
    : settings_(settings),
      poller_(poller),
      users_(users),
      log_(log),
      metrics_(metrics),
      limits_(limits),
      // The settings refuse a time-out of zero or below, so both read as unsigned.
      webTimeoutMs_(static_cast<std::uint64_t>(settings.webtimeout.count())),
      maxHoldMs_(
          std::min(static_cast<std::uint64_t>(settings.hubtimeout.count()) / 3, kMaxHoldMs)) {}

// Each socket closes with its connection, which takes it out of the poller.
WebConnections::~WebConnections() = default;

void WebConnections::adopt(Socket socket, std::string countedAs, bool fromProxy,
                           std::uint64_t now) {
  now_ = now;
  const std::uint64_t id = nextId_++;
  Tracked& tracked = connections_[id];
  peak_ = std::max(peak_, connections_.size());
  tracked.countedAs = std::move(countedAs);
  tracked.fromProxy = fromProxy;
  tracked.connection = std::make_unique<WebConnection>(std::move(socket), now + webTimeoutMs_);
  tracked.slot = reading_.insert(reading_.end(), id);
  // Most clients send their request with the connect: read it now, so a
  // connection of the old routes holds its descriptor no longer than its
  // request takes (the accepts of a turn have a bound of their own); only
  // a connection whose request is still on its way is watched. Once the
  // turn has read its bytes, a new connection waits in line like the rest.
  if (turnReadBytes_ >= kReadBytesPerTurn) {
    schedule(id, tracked);
    return;
  }
  readRequest(id, tracked, now);
}

void WebConnections::service(std::uint64_t id, std::uint64_t now) {
  now_ = now;
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Tracked& tracked = found->second;
  WebConnection& connection = *tracked.connection;
  switch (connection.phase()) {
    case WebConnection::Phase::Held:
      switch (connection.stillHeld()) {
        case WebConnection::HeldState::Held:
          return;
        case WebConnection::HeldState::Overfull:
          metrics_.count(Bound::RequestHeadSize);
          log_.print(
              "%s * Closed a web connection that sent more than %zu bytes behind its held "
              "poll.\n",
              timePrefix().c_str(), RequestHead::kMaxBytes);
          break;
        case WebConnection::HeldState::Gone:
          break;
      }
      finishConnection(id, tracked);
      return;
    case WebConnection::Phase::Streaming:
      serviceStream(id, tracked, now);
      return;
    case WebConnection::Phase::Replying:
      connection.drainReply();
      if (connection.phase() == WebConnection::Phase::Reading) {
        place(id, tracked, Where::Idle, now + kKeptIdleMs);
        schedule(id, tracked);
      } else if (connection.phase() == WebConnection::Phase::Finished) {
        finishConnection(id, tracked);
      }
      return;
    case WebConnection::Phase::Reading:
      schedule(id, tracked);
      return;
    case WebConnection::Phase::Finished:
      finishConnection(id, tracked);
      return;
  }
}

void WebConnections::serveRead(std::uint64_t now) {
  now_ = now;
  for (int visits = 0;
       visits < kRequestsPerTurn && turnReadBytes_ < kReadBytesPerTurn && !readAddresses_.empty();
       ++visits) {
    const std::uint32_t address = readAddresses_.front();
    readAddresses_.pop_front();
    const auto line = readByAddress_.find(address);
    const std::uint64_t id = line->second.front();
    line->second.pop_front();
    // The address goes to the back of the line of addresses before its
    // connection is served, so a request that schedules the connection
    // again finds its address in line already.
    if (line->second.empty()) {
      readByAddress_.erase(line);
    } else {
      readAddresses_.push_back(address);
    }
    const auto found = connections_.find(id);
    if (found == connections_.end()) continue;  // finished while it waited
    Tracked& tracked = found->second;
    tracked.queued = false;
    if (tracked.connection->phase() == WebConnection::Phase::Reading) readRequest(id, tracked, now);
  }
}

// A connection with a request to read joins the back of its peer address's
// line, once: a readiness reported while it waits there changes nothing.
// The addresses take turns, and within one its connections: a crowd of
// connections from a few addresses then delays a bystander's request by one
// request per address, not one per connection. One line of connections was
// rejected: a thousand connections ahead of the bystander cost it a
// thousand requests, however the turn's budget cuts them.
void WebConnections::schedule(std::uint64_t id, Tracked& tracked) {
  if (tracked.queued) return;
  tracked.queued = true;
  const std::uint32_t address = tracked.connection->peerAddress();
  std::deque<std::uint64_t>& line = readByAddress_[address];
  if (line.empty()) readAddresses_.push_back(address);
  line.push_back(id);
}

// One visit: reads and answers the connection's next request, with at most
// one read of its socket; then the connection waits where that request left
// it, or, with the next request read already, at the back of the line.
void WebConnections::readRequest(std::uint64_t id, Tracked& tracked, std::uint64_t now) {
  WebConnection& connection = *tracked.connection;
  // Stopping: a kept connection takes no request more.
  if (stopping_) {
    finishConnection(id, tracked);
    return;
  }
  const std::uint64_t receivedBefore = connection.bytesReceived();
  const WebConnection::ReadResult read = connection.readHead();
  turnReadBytes_ += connection.bytesReceived() - receivedBefore;
  switch (read) {
    case WebConnection::ReadResult::Waiting:
      waitForNext(id, tracked, now);
      return;
    case WebConnection::ReadResult::Failed:
      if (connection.headTooLarge()) metrics_.count(Bound::RequestHeadSize);
      if (!connection.sentNothing()) logUnreadRequest(log_);
      finishConnection(id, tracked);
      return;
    case WebConnection::ReadResult::WithBody:
      // Its body is never read, so nothing of it can pass for a request.
      refuseRequestWithBody(connection, log_, now + webTimeoutMs_);
      metrics_.count(RouteKind::Refused);
      afterAnswer(id, tracked, now);
      return;
    case WebConnection::ReadResult::PathReady:
      break;
  }
  const std::uint64_t answersBefore = connection.answersStarted();
  if (!answer(id, tracked, now)) return;
  // Still reading with no answer begun: the request earned no reply, and
  // the connection is closed, as on the old routes.
  if (connection.phase() == WebConnection::Phase::Reading &&
      connection.answersStarted() == answersBefore) {
    finishConnection(id, tracked);
    return;
  }
  if (!afterAnswer(id, tracked, now)) return;
  if (connection.hasMoreRead()) {
    // The next request has begun: it is under webtimeout from now.
    place(id, tracked, Where::Reading, now + webTimeoutMs_);
    schedule(id, tracked);
  } else {
    waitForNext(id, tracked, now);
  }
}

// Routes the request whose path is known; false when the connection was
// finished instead (its client at its limit of open connections).
bool WebConnections::answer(std::uint64_t id, Tracked& tracked, std::uint64_t now) {
  WebConnection& connection = *tracked.connection;
  // Always: a new web user keeps it for "$MyIP" and a hub's refusals.
  const std::string client = clientAddress(connection.peerAddress(), settings_.trustedproxies,
                                           connection.forwardedFor(), connection.realIp());
  if (!countProxiedConnection(tracked, client)) {
    finishConnection(id, tracked);
    return false;
  }
  RouteContext context{users_,   log_,     now,    now + webTimeoutMs_, settings_.webroot,
                       metrics_, &limits_, client, &gzipCopies_};
  if (!isLivePath(connection.path())) {
    answerRequest(connection, context);
    return true;
  }
  LiveContext live{context, maxHoldMs_, !stopping_,
                   [this, now](WebUser& user) { endHeldPollOf(user, now); }};
  const LiveHold hold = answerLiveRequest(connection, live);
  if (hold.stream) {
    openStream(id, tracked, hold.user, hold.until, now);
  } else if (hold.hold) {
    held_.hold(hold.user, id, hold.until);
    if (WebUser* user = users_.findById(hold.user)) user->pollHeld = true;
  }
  return true;
}

// After a request was answered (or held): true when its reply is out and
// the connection is kept, for the next request; otherwise the connection
// waits where its answer put it, or is gone.
bool WebConnections::afterAnswer(std::uint64_t id, Tracked& tracked, std::uint64_t now) {
  WebConnection& connection = *tracked.connection;
  switch (connection.phase()) {
    case WebConnection::Phase::Reading:
      place(id, tracked, Where::Idle, now + kKeptIdleMs);
      return true;
    case WebConnection::Phase::Replying:
      place(id, tracked, Where::Replying, connection.deadline());
      watch(id, tracked, platform::kWritable);
      return false;
    case WebConnection::Phase::Held:
      // Watched for its client going away while it waits.
      place(id, tracked, Where::Held, 0);
      watch(id, tracked, platform::kReadable);
      return false;
    case WebConnection::Phase::Streaming:
      // Its first write waits for the poller to find the socket writable,
      // in the next turn: a write now could end the stream, and with it
      // the connection, in the middle of the request that opened it.
      place(id, tracked, Where::Streaming, 0);
      watch(id, tracked, platform::kReadable | platform::kWritable);
      return false;
    case WebConnection::Phase::Finished:
      finishConnection(id, tracked);
      return false;
  }
  return false;
}

// A kept connection with no request begun waits under the idle bound; once
// the next request's first bytes are in, under webtimeout from then. A
// first request keeps the deadline of its accept.
void WebConnections::waitForNext(std::uint64_t id, Tracked& tracked, std::uint64_t now) {
  if (tracked.where == Where::Idle && !tracked.connection->sentNothing())
    place(id, tracked, Where::Reading, now + webTimeoutMs_);
  watch(id, tracked, platform::kReadable);
}

// A trusted proxy's connection counts under the client its head names, for
// as long as that request is in flight: a proxy that keeps its connections
// carries one client's request on them now and another's next. False when
// that client already has as many open as the limit allows.
bool WebConnections::countProxiedConnection(Tracked& tracked, const std::string& client) {
  if (!limits_.limitsConnections() || !tracked.fromProxy || tracked.countedAs == client)
    return true;
  if (!tracked.countedAs.empty()) limits_.closeConnection(tracked.countedAs);
  tracked.countedAs.clear();
  if (!limits_.openConnection(client)) {
    metrics_.count(Bound::ConnectionsPerAddress);
    logRefusedConnection(log_, client, limits_.connectionsPerAddress());
    return false;
  }
  tracked.countedAs = client;
  return true;
}

std::list<std::uint64_t>* WebConnections::listOf(Where where) {
  switch (where) {
    case Where::Reading:
      return &reading_;
    case Where::Idle:
      return &idle_;
    case Where::Replying:
      return &replying_;
    case Where::Held:
    case Where::Streaming:
      break;
  }
  return nullptr;
}

// Moves the connection to the end of the list of its new place: every
// deadline given here is now plus that list's one bound, so no earlier than
// those already there. A kept connection between requests of a proxy's
// counts under no client.
void WebConnections::place(std::uint64_t id, Tracked& tracked, Where where,
                           std::uint64_t deadline) {
  if (std::list<std::uint64_t>* from = listOf(tracked.where)) from->erase(tracked.slot);
  tracked.where = where;
  if (where == Where::Idle && tracked.fromProxy && !tracked.countedAs.empty()) {
    limits_.closeConnection(tracked.countedAs);
    tracked.countedAs.clear();
  }
  if (std::list<std::uint64_t>* to = listOf(where)) {
    // Each list is kept in deadline order by appending: every entry of one
    // list waits as long from when it was placed, and turns' clocks only go
    // forward. expire() looks at the fronts alone, so an entry out of order
    // would outlive its deadline unseen.
    assert(to->empty() || connections_.at(to->back()).connection->deadline() <= deadline);
    tracked.slot = to->insert(to->end(), id);
    tracked.connection->setDeadline(deadline);
  }
}

// False when the poller refused: the connection is then finished, and gone.
bool WebConnections::watch(std::uint64_t id, Tracked& tracked, unsigned interest) {
  if (tracked.watching == interest) return true;
  if (poller_.watch(tracked.connection->handle(), interest, connectionToken(id))) {
    tracked.watching = interest;
    return true;
  }
  tracked.connection->finish();
  finishConnection(id, tracked);
  return false;
}

void WebConnections::finishConnection(std::uint64_t id, Tracked& tracked) {
  if (!tracked.countedAs.empty()) limits_.closeConnection(tracked.countedAs);
  WebConnection& connection = *tracked.connection;
  if (connection.handle() != platform::kNoSocket) poller_.forget(connection.handle());
  connection.finish();
  metrics_.webBytesIn += connection.bytesReceived();
  metrics_.webBytesOut += connection.bytesSent();
  // Its head and inbox were as large as what it sent: a thousand such
  // connections gone would otherwise leave their pages with the process.
  if (connection.bytesReceived() >= kBigConnectionBytes) users_.releaseHeapSoon(now_);
  // An old poll's reply taken whole is its acknowledgement; one lost leaves
  // its events with the web user, for the next poll to hand out again.
  if (connection.replyLost()) {
    ++metrics_.repliesFailed;
  } else if (connection.impliedAck.user != 0) {
    users_.acknowledgeTaken(connection.impliedAck.user, connection.impliedAck.upTo);
  }
  if (std::list<std::uint64_t>* list = listOf(tracked.where)) {
    list->erase(tracked.slot);
  } else if (tracked.where == Where::Streaming) {
    // A stream that ended or was cut: its events stay until acknowledged,
    // for the next stream or poll; its web user asked until now.
    if (const LiveStream* stream = streams_.find(id)) {
      if (WebUser* user = users_.findById(stream->user())) {
        user->pollHeld = false;
        users_.touch(*user, now_);
      }
    }
    streams_.close(id);
  } else {
    // A held poll whose client went away: its web user asked until now.
    if (WebUser* user = users_.findById(held_.userOf(id))) {
      user->pollHeld = false;
      users_.touch(*user, now_);
    }
    held_.release(id);
  }
  connections_.erase(id);
  // After a crowd, at every halving on the way down to none: the last of
  // its buffers are handed back too (the releases come at most one a period).
  if (connections_.size() <= peak_ / 2 && (peak_ >= kHeapReleaseConnections || shrinking_)) {
    users_.releaseHeapSoon(now_);
    shrinking_ = !connections_.empty();
    peak_ = connections_.size();
  }
}

// A held poll is answered now: with what waits for its web user, or, with
// `empty`, with nothing, since a newer poll takes its place.
void WebConnections::answerHeld(std::uint64_t id, bool empty, std::uint64_t now) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) {
    held_.release(id);
    return;
  }
  Tracked& tracked = found->second;
  WebUser* user = users_.findById(held_.userOf(id));
  held_.release(id);
  if (user != nullptr) {
    user->pollHeld = false;
    users_.touch(*user, now);
  }
  WebConnection& connection = *tracked.connection;
  answerHeldPoll(connection, users_, user, empty, now, now + webTimeoutMs_, !stopping_);
  if (afterAnswer(id, tracked, now)) {
    // All out and kept: what the client sent meanwhile is served next turn,
    // not from within another request's answer.
    if (connection.hasMoreRead()) schedule(id, tracked);
    watch(id, tracked, platform::kReadable);
  }
}

// One held poll or stream per web user: a newer one ends the older, a poll
// with the empty answer, a stream by its close (its events stay).
void WebConnections::endHeldPollOf(const WebUser& user, std::uint64_t now) {
  if (const std::uint64_t id = held_.heldFor(user.id)) answerHeld(id, true, now);
  if (const std::uint64_t id = streams_.streamOf(user.id)) endStream(id, now);
}

void WebConnections::openStream(std::uint64_t id, Tracked& tracked, std::uint64_t user,
                                std::uint64_t after, std::uint64_t now) {
  tracked.connection->startStream(liveStreamHead());
  streams_.open(user, id, after, now);
  // Not dropped for silence while the stream is open: it is the web user asking.
  if (WebUser* owner = users_.findById(user)) owner->pollHeld = true;
}

// Readable: the client going (what it sends meanwhile is kept, within the
// head's cap, and never answered); writable: more of what was written goes
// out. Either way, what waits for the stream is written next.
void WebConnections::serviceStream(std::uint64_t id, Tracked& tracked, std::uint64_t now) {
  WebConnection& connection = *tracked.connection;
  connection.flushStream();
  if (connection.phase() == WebConnection::Phase::Streaming) {
    switch (connection.stillHeld()) {
      case WebConnection::HeldState::Held:
        writeStream(id, now);
        return;
      case WebConnection::HeldState::Overfull:
        metrics_.count(Bound::RequestHeadSize);
        log_.print(
            "%s * Closed a web connection that sent more than %zu bytes behind its live "
            "stream.\n",
            timePrefix().c_str(), RequestHead::kMaxBytes);
        break;
      case WebConnection::HeldState::Gone:
        break;
    }
  }
  finishConnection(id, tracked);
}

void WebConnections::writeStream(std::uint64_t id, std::uint64_t now, bool keepAlive) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) {
    streams_.close(id);
    return;
  }
  Tracked& tracked = found->second;
  const LiveStream* stream = streams_.find(id);
  WebUser* user = stream == nullptr ? nullptr : users_.findById(stream->user());
  // A web user forgotten: the stream ends, and the next request hears so.
  if (user == nullptr) {
    finishConnection(id, tracked);
    return;
  }
  // What came for the web user joins its numbered events, as a poll takes
  // it; behind the hub's end its numbered end event, then the stream's end.
  if (!user->events.arrived().empty()) users_.handOutLive(*user, now);
  WebConnection& connection = *tracked.connection;
  switch (streams_.write(id, connection, user->events, user->hubEnded(), keepAlive, now,
                         now + webTimeoutMs_)) {
    case LiveStreams::Wrote::Writing: {
      const bool more = connection.unsentBytes() > 0 || stream->behind(user->events);
      watch(id, tracked, more ? platform::kReadable | platform::kWritable : platform::kReadable);
      return;
    }
    case LiveStreams::Wrote::Ended:
      endStream(id, now);
      return;
    case LiveStreams::Wrote::Gone:
      finishConnection(id, tracked);
      return;
  }
}

// The stream is over (its end written, a newer stream or poll of its web
// user, the service stopping): what it wrote goes out under the reply bound,
// then the connection closes. Its events stay until acknowledged.
void WebConnections::endStream(std::uint64_t id, std::uint64_t now) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) {
    streams_.close(id);
    return;
  }
  Tracked& tracked = found->second;
  if (const LiveStream* stream = streams_.find(id)) {
    if (WebUser* user = users_.findById(stream->user())) {
      user->pollHeld = false;
      users_.touch(*user, now);
    }
  }
  streams_.close(id);
  WebConnection& connection = *tracked.connection;
  connection.endStream(now + webTimeoutMs_);
  if (connection.phase() == WebConnection::Phase::Replying) {
    place(id, tracked, Where::Replying, connection.deadline());
    watch(id, tracked, platform::kWritable);
  } else {
    finishConnection(id, tracked);
  }
}

void WebConnections::expire(std::uint64_t now) {
  now_ = now;
  while (!reading_.empty()) {
    const std::uint64_t id = reading_.front();
    Tracked& tracked = connections_.at(id);
    if (tracked.connection->deadline() > now) break;
    // A request that did not arrive whole in time is no request.
    metrics_.count(Bound::RequestTimeout);
    logUnreadRequest(log_);
    finishConnection(id, tracked);
  }
  while (!replying_.empty()) {
    const std::uint64_t id = replying_.front();
    Tracked& tracked = connections_.at(id);
    if (tracked.connection->deadline() > now) break;
    // A client that does not take its reply in time loses the connection;
    // an old poll's events go back to its web user.
    metrics_.count(Bound::ReplyTimeout);
    finishConnection(id, tracked);
  }
  while (!idle_.empty()) {
    const std::uint64_t id = idle_.front();
    Tracked& tracked = connections_.at(id);
    if (tracked.connection->deadline() > now) break;
    metrics_.count(Bound::KeptConnectionIdle);
    log_.print("%s * Closed a kept web connection idle for %llu s.\n", timePrefix().c_str(),
               static_cast<unsigned long long>(kKeptIdleMs / 1000));
    finishConnection(id, tracked);
  }
  while (const std::uint64_t id = held_.due(now)) answerHeld(id, false, now);
  while (const std::uint64_t id = streams_.unreadDue(now)) {
    // Not taken within webtimeout: the connection goes, its events stay
    // for the next stream or poll.
    metrics_.count(Bound::StreamUnread);
    log_.print("%s * Closed a live stream whose client took nothing for %llu s.\n",
               timePrefix().c_str(), static_cast<unsigned long long>(webTimeoutMs_ / 1000));
    finishConnection(id, connections_.at(id));
  }
  while (const std::uint64_t id = streams_.keepAliveDue(now)) writeStream(id, now, true);
}

void WebConnections::answerWoken(std::uint64_t now) {
  now_ = now;
  users_.takeWoken(woken_);
  for (const std::uint64_t user : woken_) {
    if (const std::uint64_t id = held_.heldFor(user)) answerHeld(id, false, now);
    if (const std::uint64_t id = streams_.streamOf(user)) writeStream(id, now);
  }
}

std::uint64_t WebConnections::nextDeadline(std::uint64_t now) const {
  if (!readAddresses_.empty()) return now;
  std::uint64_t next = std::min(held_.nextDeadline(), streams_.nextDeadline());
  for (const std::list<std::uint64_t>* list : {&reading_, &idle_, &replying_}) {
    if (!list->empty())
      next = std::min(next, connections_.at(list->front()).connection->deadline());
  }
  return next;
}

void WebConnections::beginStop(std::uint64_t now) {
  now_ = now;
  stopping_ = true;
  for (std::list<std::uint64_t>* list : {&reading_, &idle_}) {
    while (!list->empty()) {
      const std::uint64_t id = list->front();
      finishConnection(id, connections_.at(id));
    }
  }
  while (const std::uint64_t id = held_.due(UINT64_MAX)) answerHeld(id, false, now);
  std::vector<std::uint64_t> streaming;
  for (const auto& [id, tracked] : connections_) {
    if (tracked.where == Where::Streaming) streaming.push_back(id);
  }
  for (const std::uint64_t id : streaming) endStream(id, now);
}

}  // namespace tolvane
