#include "gateway/api/Routes.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/api/PollReply.h"
#include "gateway/http/PageFiles.h"
#include "gateway/http/ReplyHead.h"
#include "gateway/users/PollBody.h"
#include "text/Strings.h"
#include "text/Utf8.h"

namespace tolvane {

// A web user's text must be UTF-8 when the hub has an encoding of its own:
// the conversion has nothing to go on otherwise.
bool isAdmissibleText(const RouteContext& context, const std::string& text) {
  return !context.users.convertsText() || isValidUtf8(text);
}

// "|" ends a protocol command and "$" starts one; the nick goes into commands
// unescaped, so a nick holding either could inject commands into the hub. A
// line break has no place in a nick either: hubs would greet it in a line of
// its own, which the client could not take for its own nick; and the wire
// carries no zero byte. Checked in the bytes the hub gets, not in the UTF-8
// typed: a multi-byte encoding has ASCII among its trail bytes (Shift_JIS
// writes U+2212 as 0x81 "|"), and some write zero bytes.
bool isAdmissibleNick(const RouteContext& context, const std::string& nick) {
  if (!isAdmissibleText(context, nick)) return false;
  const std::string hubBytes = context.users.inHubEncoding(nick);
  return hubBytes.find_first_of(std::string_view("|$\r\n\0", 5)) == std::string::npos;
}

// A private message's target stands in "$To: target From: nick $", where a
// blank ends it: a target holding one would let the rest pass for the
// command's own fields (a "From:" of someone else's choosing). No nick holds
// a blank, so nothing is lost. A new web user's nick may keep its blanks:
// the hub, which checks every nick at login, refuses it itself.
bool isAdmissibleTarget(const RouteContext& context, const std::string& nick) {
  return isAdmissibleNick(context, nick) &&
         context.users.inHubEncoding(nick).find_first_of(" \t") == std::string::npos;
}

// "|" would end the $MyPass command early and let the rest pass for commands
// of its own, and the wire carries no zero byte: checked in the hub's bytes,
// as for a nick.
bool isAdmissiblePassword(const RouteContext& context, const std::string& password) {
  if (!isAdmissibleText(context, password)) return false;
  return context.users.inHubEncoding(password).find_first_of(std::string_view("|\0", 2)) ==
         std::string::npos;
}

namespace {

// The body that announces a new web user: no line end and no events.
constexpr std::string_view kNewUserBody = "0||";

void logMalformed(ConsoleLog& log) { log.print("%s * Malformed request.\n", timePrefix().c_str()); }

// No web user may be created under an empty CID, nor, with a page folder,
// under one that names a page file: its polls would answer "/" or the
// file's own path, and every visitor's request would keep it alive. Page
// files win over such a CID anyway (see answerRequest); refusing it here
// keeps the squatter from existing at all.
bool isAdmissibleCid(const RouteContext& context, const std::string& cid) {
  if (cid.empty()) return false;
  return context.webroot.empty() || !namesPageFile(std::string(context.webroot), "/" + cid);
}

// What the old family's metrics count of a send.
RouteKind oldKind(WebRequest::Kind kind, SendOutcome outcome) {
  if (outcome == SendOutcome::Refused || outcome == SendOutcome::HubClosed)
    return RouteKind::Refused;
  switch (kind) {
    case WebRequest::Kind::Say:
      return RouteKind::Say;
    case WebRequest::Kind::Private:
      return RouteKind::Private;
    default:
      return RouteKind::Password;
  }
}

// Hands out everything waiting, in the old form. The events stay in the web
// user's store until the reply is taken whole (its acknowledgement, see
// WebConnection::impliedAck), so a reply that cannot be delivered leaves them
// for the next poll.
void answerPoll(WebConnection& connection, WebUser& user, RouteContext& context) {
  context.users.handOut(user, context.now);
  const bool hubClosed = user.hubEnded();
  LiveBodyWriter body = user.events.reply(hubClosed, false, LiveBodyWriter::Form::Old);
  connection.impliedAck = {user.id, user.events.highestGiven()};
  const std::size_t size = body.size();
  connection.startLiveReply(apiReplyHead(size, false), pollReply(std::move(body)),
                            context.replyDeadline, false);
}

// With a page folder, a path that names one of its files, at any depth, is
// answered with that file, whatever CID its first element would name: no
// request can make the page's own files answer with anything else.
std::optional<PageFile> findPageFile(const WebConnection& connection, const RouteContext& context) {
  if (context.webroot.empty()) return std::nullopt;
  return openPageFile(std::string(context.webroot), connection.path(), connection.conditions(),
                      context.gzipCopies);
}

void servePageFile(WebConnection& connection, RouteContext& context, PageFile file) {
  connection.startReply(file.head, std::move(file.body), context.replyDeadline);
  context.metrics.count(RouteKind::PageFile);
  context.log.print("%s * Served a page file.\n", timePrefix().c_str());
}

}  // namespace

SendOutcome actOnSend(RouteContext& context, WebUser& user, const WebRequest& request) {
  // An old path of a command's shape with no command's word.
  if (request.kind == WebRequest::Kind::Malformed) {
    logMalformed(context.log);
    return SendOutcome::Refused;
  }
  if (user.hub->isClosed()) {
    context.log.print("%s * The hub connection is closed; nothing sent.\n", timePrefix().c_str());
    return SendOutcome::HubClosed;
  }
  switch (request.kind) {
    case WebRequest::Kind::Say:
      if (!isAdmissibleText(context, request.text)) break;
      context.users.say(user, request.text, context.now);
      context.log.print("%s * Posted to mainchat.\n", timePrefix().c_str());
      return SendOutcome::Sent;
    case WebRequest::Kind::Private:
      if (!isAdmissibleTarget(context, request.target) || !isAdmissibleText(context, request.text))
        break;
      context.users.sendPrivate(user, request.target, request.text, context.now);
      context.log.print("%s * Dispatched private message.\n", timePrefix().c_str());
      return SendOutcome::Sent;
    default: {
      if (!isAdmissiblePassword(context, request.text)) break;
      // A well-formed answer to a request that is not there: nothing goes to
      // the hub, and the log says so rather than blaming the request.
      if (!context.users.sendPassword(user, request.text)) {
        context.log.print("%s * No password was asked for; nothing sent.\n", timePrefix().c_str());
        return SendOutcome::NotAsked;
      }
      context.log.print("%s * Sent the password.\n", timePrefix().c_str());
      return SendOutcome::Sent;
    }
  }
  logMalformed(context.log);
  return SendOutcome::Refused;
}

JoinOutcome createWebUser(RouteContext& context, const WebRequest& request) {
  if (!isAdmissibleCid(context, request.cid) || !isAdmissibleNick(context, request.text)) {
    logMalformed(context.log);
    context.metrics.count(request.family == WebRequest::Family::Live ? RouteKind::LiveRefused
                                                                     : RouteKind::Refused);
    return JoinOutcome::Refused;
  }
  if (context.limits != nullptr &&
      !context.limits->takeJoin(std::string(context.client), context.now)) {
    context.log.print(
        "%s * Refused a new web user from %s: its joins of the last minute are at the limit of "
        "%u.\n",
        timePrefix().c_str(), consoleSafe(context.client).c_str(),
        static_cast<unsigned>(context.limits->joinsPerMinute()));
    context.metrics.count(request.family == WebRequest::Family::Live ? RouteKind::LiveRefused
                                                                     : RouteKind::Refused);
    context.metrics.count(Bound::JoinsPerMinute);
    return JoinOutcome::Limited;
  }
  WebUser& user =
      context.users.create(request.cid, request.text, context.now, std::string(context.client));
  user.onLiveRoutes = request.family == WebRequest::Family::Live;
  context.metrics.count(RouteKind::Create);
  return JoinOutcome::Created;
}

void logRefusedConnection(ConsoleLog& log, std::string_view client, std::uint32_t limit) {
  log.print("%s * Refused a connection from %s: its open web connections are at the limit of %u.\n",
            timePrefix().c_str(), consoleSafe(client).c_str(), static_cast<unsigned>(limit));
}

void logUnreadRequest(ConsoleLog& log) {
  log.print("%s * Web request '' (1)..\n", timePrefix().c_str());
  logMalformed(log);
}

// The same head on either route family: the old routes have no 400 of their
// own, and a client that sent a body is none of the page's.
void refuseRequestWithBody(WebConnection& connection, ConsoleLog& log,
                           std::uint64_t replyDeadline) {
  log.print("%s * Refused a web request with a body.\n", timePrefix().c_str());
  connection.startReply(apiReply("bad|a request with a body\n", true, "400 Bad Request"),
                        replyDeadline);
}

void answerRequest(WebConnection& connection, RouteContext& context) {
  const std::string& path = connection.path();
  std::vector<std::string> elements;
  split(elements, path, "/");
  // A page file's path is the page's, no web user's: shown as it is. The
  // file is found first for that, before the line that names the request.
  std::optional<PageFile> file;
  if (elements.size() >= 2) file = findPageFile(connection, context);
  context.log.print("%s * Web request '%s' (%d)..\n", timePrefix().c_str(),
                    consoleSafe(file ? path : pathForLog(path, context.users.cidTag()),
                                kMaxShownBytes, path.size())
                        .c_str(),
                    static_cast<int>(elements.size()));
  // Element 0, before the first "/", is never looked at.
  if (elements.size() < 2) {
    logMalformed(context.log);
    context.metrics.count(RouteKind::Refused);
    return;
  }
  if (file) {
    servePageFile(connection, context, std::move(*file));
    return;
  }
  WebRequest request = parseOldPath(elements);
  WebUser* user = context.users.find(request.cid);
  if (user == nullptr) {
    // Without a web user nobody is owed a reply. A 4-element request for a
    // CID not registered creates it under element 3 as the nick; the reply
    // does not wait for the hub: one that cannot be reached shows in the
    // web user's polls.
    if (request.createsIfUnknown) {
      if (createWebUser(context, request) == JoinOutcome::Created)
        connection.startReply(apiReply(kNewUserBody, false), context.replyDeadline);
    } else {
      logMalformed(context.log);
      context.metrics.count(RouteKind::Refused);
    }
    return;
  }
  if (request.kind == WebRequest::Kind::Poll) {
    context.metrics.count(RouteKind::Poll);
  } else {
    context.metrics.count(oldKind(request.kind, actOnSend(context, *user, request)));
  }
  answerPoll(connection, *user, context);
}

}  // namespace tolvane
