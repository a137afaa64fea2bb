#include "gateway/Routes.h"

#include <optional>
#include <string>
#include <vector>

#include "gateway/PageFiles.h"
#include "gateway/PollBody.h"
#include "gateway/ReplyHead.h"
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

// Replaces the password of a password request in what the log shows: the
// path carries it in the clear.
constexpr std::string_view kPasswordMask = "********";

bool isPasswordRequest(const std::vector<std::string>& elements) {
  return elements.size() == 4 && equalsIgnoringAsciiCase(elements[2], "pass");
}

std::string pathForLog(const std::string& path, const std::vector<std::string>& elements) {
  if (!isPasswordRequest(elements)) return path;
  std::string shown;
  for (std::size_t i = 0; i < 3; ++i) shown.append(elements[i]).append("/");
  shown += kPasswordMask;
  return shown;
}

// A 4-element request for a CID that is not registered: the web user is
// created with its own hub client, which logs in under element 3 as the
// nick once the hub has been looked up and connected to. The reply does not
// wait for that: a hub that cannot be reached shows in the web user's polls.
// No web user may be created under an empty CID, nor, with a page folder,
// under one that names a page file: its polls would answer "/" or the
// file's own path, and every visitor's request would keep it alive. Page
// files win over such a CID anyway (see answerRequest); refusing it here
// keeps the squatter from existing at all.
bool isAdmissibleCid(const RouteContext& context, const std::string& cid) {
  if (cid.empty()) return false;
  return context.webroot.empty() || !namesPageFile(std::string(context.webroot), "/" + cid);
}

void createWebUser(WebConnection& connection, RouteContext& context,
                   const std::vector<std::string>& elements) {
  std::string nick = percentDecode(elements[3]);
  // A password meant for a web user that is gone must not become the nick
  // of a new one, shown in the log and sent to the hub.
  if (isPasswordRequest(elements) || !isAdmissibleCid(context, elements[1]) ||
      !isAdmissibleNick(context, nick)) {
    logMalformed(context.log);
    context.metrics.count(RouteKind::Refused);
    return;
  }
  if (context.limits != nullptr &&
      !context.limits->takeJoin(std::string(context.client), context.now)) {
    context.log.print(
        "%s * Refused a new web user from %s: its joins of the last minute are at the limit of "
        "%u.\n",
        timePrefix().c_str(), consoleSafe(context.client).c_str(),
        static_cast<unsigned>(context.limits->joinsPerMinute()));
    context.metrics.count(RouteKind::Refused);
    context.metrics.count(Bound::JoinsPerMinute);
    return;
  }
  context.users.create(elements[1], std::move(nick), context.now);
  context.metrics.count(RouteKind::Create);
  connection.startReply(replyText(kNewUserBody), context.replyDeadline);
}

// The command of a request for a registered CID. Shapes other than 4 and 5
// elements are plain polls and log nothing. Returns what the request was,
// as the metrics count it: a refused command still polls.
RouteKind actOnCommand(WebUser& user, RouteContext& context,
                       const std::vector<std::string>& elements) {
  if (isPasswordRequest(elements)) {
    const std::string password = percentDecode(elements[3]);
    if (!isAdmissiblePassword(context, password)) {
      logMalformed(context.log);
      return RouteKind::Refused;
    }
    // A well-formed answer to a request that is not there: nothing goes to
    // the hub, and the log says so rather than blaming the request.
    if (!context.users.sendPassword(user, password)) {
      context.log.print("%s * No password was asked for; nothing sent.\n", timePrefix().c_str());
      return RouteKind::Password;
    }
    context.log.print("%s * Sent the password.\n", timePrefix().c_str());
    return RouteKind::Password;
  } else if (elements.size() == 4) {
    const std::string text = percentDecode(elements[3]);
    if (!equalsIgnoringAsciiCase(elements[2], "say") || !isAdmissibleText(context, text)) {
      logMalformed(context.log);
      return RouteKind::Refused;
    }
    context.users.say(user, text);
    context.log.print("%s * Posted to mainchat.\n", timePrefix().c_str());
    return RouteKind::Say;
  } else if (elements.size() == 5) {
    const std::string target = percentDecode(elements[3]);
    const std::string text = percentDecode(elements[4]);
    if (!equalsIgnoringAsciiCase(elements[2], "pm") || !isAdmissibleTarget(context, target) ||
        !isAdmissibleText(context, text)) {
      logMalformed(context.log);
      return RouteKind::Refused;
    }
    context.users.sendPrivate(user, target, text);
    context.log.print("%s * Dispatched private message.\n", timePrefix().c_str());
    return RouteKind::Private;
  }
  return RouteKind::Poll;
}

// Hands out everything pending. The events stay with the connection until
// the reply is out, so a reply that cannot be delivered gives them back.
void answerPoll(WebConnection& connection, WebUser& user, RouteContext& context) {
  connection.heldEvents = context.users.takePending(user, context.now);
  connection.heldFor = user.id;
  const bool hubClosed = user.hubEnded();
  connection.startPollReply(replyHead(pollBodySize(connection.heldEvents, hubClosed)), hubClosed,
                            context.replyDeadline);
}

// With a page folder, a path that names one of its files, at any depth, is
// answered with that file, whatever CID its first element would name: no
// request can make the page's own files answer with anything else.
bool servePageFile(WebConnection& connection, RouteContext& context) {
  if (context.webroot.empty()) return false;
  std::optional<PageFile> file = openPageFile(std::string(context.webroot), connection.path(),
                                              connection.conditions(), context.gzipCopies);
  if (!file) return false;
  connection.startReply(file->head, std::move(file->body), context.replyDeadline);
  context.metrics.count(RouteKind::PageFile);
  context.log.print("%s * Served a page file.\n", timePrefix().c_str());
  return true;
}

}  // namespace

std::string replyHead(std::size_t bodySize, std::size_t bodyRoom) {
  // Any page may call the API, and no answer of it may be kept: each poll
  // brings what is new.
  return ReplyHead(bodyRoom)
      .add("Access-Control-Allow-Origin", "*")
      .add("Cache-Control", "no-cache")
      .add("Content-Type", "text/plain")
      .addContentLength(bodySize)
      .finish();
}

std::string replyText(std::string_view body) {
  return replyHead(body.size(), body.size()).append(body);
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
  constexpr std::string_view kBody = "bad|a request with a body\n";
  ReplyHead head(kBody.size(), "400 Bad Request");
  head.add("Access-Control-Allow-Origin", "*")
      .add("Cache-Control", "no-cache")
      .add("Content-Type", "text/plain")
      .addContentLength(kBody.size())
      .add("Connection", "close");
  std::string text = head.finish();
  text += kBody;
  connection.startReply(text, replyDeadline);
}

void answerRequest(WebConnection& connection, RouteContext& context) {
  const std::string& path = connection.path();
  std::vector<std::string> elements;
  split(elements, path, "/");
  context.log.print("%s * Web request '%s' (%d)..\n", timePrefix().c_str(),
                    consoleSafe(pathForLog(path, elements)).c_str(),
                    static_cast<int>(elements.size()));
  // Element 0, before the first "/", is never looked at.
  if (elements.size() < 2) {
    logMalformed(context.log);
    context.metrics.count(RouteKind::Refused);
    return;
  }
  if (servePageFile(connection, context)) return;
  WebUser* user = context.users.find(elements[1]);
  if (user == nullptr) {
    // Without a web user nobody is owed a reply.
    if (elements.size() == 4) {
      createWebUser(connection, context, elements);
    } else {
      logMalformed(context.log);
      context.metrics.count(RouteKind::Refused);
    }
    return;
  }
  context.metrics.count(actOnCommand(*user, context, elements));
  answerPoll(connection, *user, context);
}

}  // namespace tolvane
