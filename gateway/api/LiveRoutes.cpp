#include "gateway/api/LiveRoutes.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gateway/api/LivePath.h"
#include "gateway/api/PollReply.h"
#include "gateway/http/ReplyHead.h"
#include "gateway/users/LiveEvents.h"
#include "gateway/users/PollBody.h"
#include "text/Strings.h"

namespace tolvane {

namespace {

constexpr std::string_view kOk = "200 OK";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kBadRequest = "400 Bad Request";
// The answer a page acts on by joining afresh: the service does not know the CID.
constexpr std::string_view kUnknownBody = "unknown\n";
constexpr std::string_view kLeftBody = "left\n";
constexpr std::string_view kJoinedBody = "joined\n";
constexpr std::string_view kTooManyRequests = "429 Too Many Requests";

bool keeps(const WebConnection& connection, bool mayKeep) {
  return mayKeep && connection.keepAliveAsked();
}

void reply(WebConnection& connection, const LiveContext& context, std::string_view status,
           std::string_view body) {
  // "Connection: close" when the connection ends behind the reply, so a
  // client that asked to keep it knows it was not.
  const bool keepAlive = keeps(connection, context.mayKeep);
  connection.startReply(apiReply(body, !keepAlive, status), context.route.replyDeadline, keepAlive);
}

void refuseMalformed(WebConnection& connection, LiveContext& context, std::string_view reason) {
  context.route.log.print("%s * Malformed request.\n", timePrefix().c_str());
  context.route.metrics.count(RouteKind::LiveRefused);
  reply(connection, context, kBadRequest, "bad|" + std::string(reason) + "\n");
}

// The web user's events not yet acknowledged (none for `empty`), numbered,
// and the closed line when its hub connection is closed. The reply shares
// the events (the writer holds the oldest of them, measured by the sizes
// the list keeps as they come) rather than copying them: it costs the same
// whatever waits, and the events themselves stay until acknowledged, so a
// reply that is lost has nothing to give back.
void startPoll(WebConnection& connection, WebUser& user, bool empty, std::uint64_t deadline,
               bool keepAlive) {
  const bool closed = !empty && user.hubEnded();
  LiveBodyWriter body = user.events.reply(closed, empty);
  const std::size_t size = body.size();
  connection.startLiveReply(apiReplyHead(size, !keepAlive), pollReply(std::move(body)), deadline,
                            keepAlive);
}

// Acknowledges up to `upTo`, or refuses the request; a bad acknowledgement
// changes nothing, the poll or stream held before it included.
bool acknowledged(WebConnection& connection, LiveContext& context, LiveEvents& live,
                  std::uint64_t upTo) {
  switch (live.acknowledge(upTo)) {
    case LiveEvents::Ack::Taken:
      return true;
    case LiveEvents::Ack::Ahead:
      refuseMalformed(connection, context,
                      "ack ahead of the last event given, " + std::to_string(live.highestGiven()));
      return false;
    case LiveEvents::Ack::Backwards:
      refuseMalformed(connection, context,
                      "ack below the last ack, " + std::to_string(live.clientAcknowledged()));
      return false;
  }
  return false;
}

LiveHold poll(WebConnection& connection, LiveContext& context, WebUser& user,
              const LiveRequest& request) {
  RouteContext& route = context.route;
  LiveEvents& live = user.events;
  if (!acknowledged(connection, context, live, request.ack)) return {};
  route.metrics.count(RouteKind::LivePoll);
  context.endHeldPoll(user);
  route.users.handOutLive(user, route.now);
  const std::uint64_t wait = std::min(request.waitMs, context.maxWaitMs);
  // A client that has ended its side cannot be told apart from one gone
  // while held: it is answered now rather than taken for gone at once.
  if (live.given() > 0 || user.hubEnded() || wait == 0 || !context.mayKeep ||
      connection.peerEnded()) {
    startPoll(connection, user, false, route.replyDeadline, keeps(connection, context.mayKeep));
    return {};
  }
  connection.hold();
  return LiveHold{true, user.id, route.now + wait};
}

// A stream starts after the number its client names: the Last-Event-ID
// header (what a reconnecting EventSource sends, so it wins over the query
// of the URL it was opened with), else the query's ack, else the last
// acknowledgement. That number is acknowledged: a client that names it has
// everything up to it, just as a poll's ack says. A stream cannot be ranged:
// Range is passed over and the whole stream is the answer.
LiveHold stream(WebConnection& connection, LiveContext& context, WebUser& user,
                const LiveRequest& request) {
  RouteContext& route = context.route;
  LiveEvents& live = user.events;
  std::uint64_t after = request.ackGiven ? request.ack : live.lastAcknowledged();
  if (const std::string& named = connection.lastEventId(); !named.empty()) {
    const std::optional<std::uint64_t> number = parseRequestNumber(named);
    if (!number) {
      refuseMalformed(connection, context, "Last-Event-ID not a number");
      return {};
    }
    after = *number;
  }
  if (!acknowledged(connection, context, live, after)) return {};
  if (!context.mayKeep) {
    // Stopping: no stream begins that would end at once.
    reply(connection, context, "503 Service Unavailable", "stopping\n");
    return {};
  }
  route.metrics.count(RouteKind::LiveStream);
  context.endHeldPoll(user);
  route.users.handOutLive(user, route.now);
  return LiveHold{false, user.id, after, true};
}

RouteKind sendKind(LiveRequest::Kind kind) {
  switch (kind) {
    case LiveRequest::Kind::Say:
      return RouteKind::LiveSay;
    case LiveRequest::Kind::Private:
      return RouteKind::LivePrivate;
    default:
      return RouteKind::LivePassword;
  }
}

char kindLetter(LiveRequest::Kind kind) {
  switch (kind) {
    case LiveRequest::Kind::Say:
      return 's';
    case LiveRequest::Kind::Private:
      return 'p';
    default:
      return 'w';
  }
}

void send(WebConnection& connection, LiveContext& context, WebUser& user,
          const LiveRequest& request) {
  RouteContext& route = context.route;
  LiveEvents& live = user.events;
  const std::string number = std::to_string(request.sendNumber);
  const std::uint64_t digest =
      LiveEvents::sendDigest(kindLetter(request.kind), request.target, request.text);
  switch (live.seeSend(request.sendNumber, digest)) {
    case LiveEvents::Send::Done:
      route.metrics.count(sendKind(request.kind));
      route.log.print("%s * Send %s was acted on before; not again.\n", timePrefix().c_str(),
                      number.c_str());
      reply(connection, context, kOk, "done|" + number + "\n");
      return;
    case LiveEvents::Send::Refused:
      route.metrics.count(RouteKind::LiveRefused);
      route.log.print("%s * Send %s refused: its number was used before or passed.\n",
                      timePrefix().c_str(), number.c_str());
      reply(connection, context, kOk, "refused|" + number + "\n");
      return;
    case LiveEvents::Send::New:
      break;
  }
  const bool acted = actOnSend(route, user, request) == SendOutcome::Sent;
  live.noteSend(request.sendNumber, digest, acted);
  route.metrics.count(acted ? sendKind(request.kind) : RouteKind::LiveRefused);
  reply(connection, context, kOk, (acted ? "sent|" : "refused|") + number + "\n");
}

// The creating request, answered on the connection it came on (kept, when
// asked), so the page's first poll can follow on it. A repeat for a CID
// that exists (its reply lost) creates nothing and is answered the same.
void join(WebConnection& connection, LiveContext& context, WebUser* user,
          const LiveRequest& request) {
  RouteContext& route = context.route;
  if (user != nullptr) {
    route.users.touch(*user, route.now);
    route.metrics.count(RouteKind::Create);
    reply(connection, context, kOk, kJoinedBody);
    return;
  }
  switch (createWebUser(route, request)) {
    case JoinOutcome::Created:
      reply(connection, context, kOk, kJoinedBody);
      return;
    case JoinOutcome::Refused:
      reply(connection, context, kBadRequest, "bad|no web user can be made so\n");
      return;
    case JoinOutcome::Limited:
      reply(connection, context, kTooManyRequests, "bad|too many joins from this address\n");
      return;
  }
}

}  // namespace

std::string liveStreamHead() {
  ReplyHead head(kStreamKeepAlive.size(), kOk);
  // X-Accel-Buffering: a proxy that heeds it passes each event on at once
  // even where its location buffers replies.
  head.add("Access-Control-Allow-Origin", "*")
      .add("Cache-Control", "no-cache")
      .add("Content-Type", "text/event-stream")
      .add("X-Accel-Buffering", "no")
      .add("Connection", "close");
  std::string text = head.finish();
  text += kStreamKeepAlive;
  return text;
}

LiveHold answerLiveRequest(WebConnection& connection, LiveContext& context) {
  RouteContext& route = context.route;
  const std::string& path = connection.path();
  std::vector<std::string> elements;
  split(elements, path, "/");
  route.log.print(
      "%s * Web request '%s' (%d)..\n", timePrefix().c_str(),
      consoleSafe(pathForLog(path, route.users.cidTag()), kMaxShownBytes, path.size()).c_str(),
      static_cast<int>(elements.size()));
  const LiveParse parse = parseLivePath(path);
  if (!parse.ok) {
    refuseMalformed(connection, context, parse.reason);
    return {};
  }
  const LiveRequest& request = parse.request;
  WebUser* user = route.users.find(request.cid);
  if (request.kind == LiveRequest::Kind::Join) {
    join(connection, context, user, request);
    return {};
  }
  if (user == nullptr) {
    route.log.print("%s * No web user CID '%s'.\n", timePrefix().c_str(),
                    route.users.cidTag().of(request.cid).c_str());
    route.metrics.count(RouteKind::LiveUnknown);
    reply(connection, context, kNotFound, kUnknownBody);
    return {};
  }
  // Every request of a known web user is its activity, as on the old routes.
  route.users.touch(*user, route.now);
  user->onLiveRoutes = true;
  switch (request.kind) {
    case LiveRequest::Kind::Poll:
      return poll(connection, context, *user, request);
    case LiveRequest::Kind::Stream:
      return stream(connection, context, *user, request);
    case LiveRequest::Kind::Ack: {
      LiveEvents& live = user->events;
      if (!acknowledged(connection, context, live, request.ack)) return {};
      route.metrics.count(RouteKind::LiveAck);
      route.users.recount(*user);
      reply(connection, context, kOk, "acked|" + std::to_string(request.ack) + "\n");
      return {};
    }
    case LiveRequest::Kind::Leave:
      route.metrics.count(RouteKind::LiveLeave);
      context.endHeldPoll(*user);
      route.users.leave(*user);
      reply(connection, context, kOk, kLeftBody);
      return {};
    default:
      send(connection, context, *user, request);
      return {};
  }
}

void answerHeldPoll(WebConnection& connection, WebUsers& users, WebUser* user, bool empty,
                    std::uint64_t now, std::uint64_t replyDeadline, bool mayKeep) {
  const bool keepAlive = keeps(connection, mayKeep);
  if (user == nullptr) {
    connection.startReply(apiReply(kUnknownBody, !keepAlive, kNotFound), replyDeadline, keepAlive);
    return;
  }
  users.handOutLive(*user, now);
  startPoll(connection, *user, empty, replyDeadline, keepAlive);
}

}  // namespace tolvane
