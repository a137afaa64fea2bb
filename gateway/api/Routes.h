// Routes: what one web request means, and the one place a request of either
// family is acted on (the checks, the log lines, the send, the creation and
// its bounds). Of the old family a request names its web user by the CID in
// path element 1; element 2 is the command and elements 3 and 4 its
// arguments. Every old request that names a registered CID is answered with
// a poll, whatever its command did; one that names none and cannot create
// one gets no reply at all. Stateless; the turn loop calls it once per
// request whose path is known, with the connection to answer on; the live
// routes call its actions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/api/WebRequest.h"
#include "gateway/http/AddressLimits.h"
#include "gateway/http/GzipCopies.h"
#include "gateway/http/WebConnection.h"
#include "gateway/users/UserCounters.h"
#include "gateway/users/WebUsers.h"
#include "log/ConsoleLog.h"

namespace tolvane {

struct RouteContext {
  WebUsers& users;
  ConsoleLog& log;
  std::uint64_t now;
  std::uint64_t replyDeadline;
  // The page folder (the optional `webroot` setting); empty: no page served.
  std::string_view webroot;
  MetricsCounters& metrics;
  // The per-address limits, null for none, and the address the request
  // counts under (see ClientAddress): a join past the limit creates nothing.
  AddressLimits* limits = nullptr;
  std::string_view client = {};
  // Which compressed page files are their files' copies, remembered across
  // requests; null: checked afresh each time.
  GzipCopies* gzipCopies = nullptr;
};

// Logs the request and what it did, acts on it and starts its reply, if it
// earns one; a request that earns none leaves the connection to be closed.
void answerRequest(WebConnection& connection, RouteContext& context);
// The log line of a connection refused since its address has as many open
// as `limit` allows.
void logRefusedConnection(ConsoleLog& log, std::string_view client, std::uint32_t limit);
// The log lines of a request that never arrived whole (time-out, the client's
// end, a head too large): an empty path, then "Malformed request.".
void logUnreadRequest(ConsoleLog& log);
// A request whose head announces a body: logged, answered 400 and its
// connection closed behind the reply, the body unread.
void refuseRequestWithBody(WebConnection& connection, ConsoleLog& log, std::uint64_t replyDeadline);

// What a web user may send, checked in the bytes the hub would get; the live
// routes check their sends the same way.
bool isAdmissibleText(const RouteContext& context, const std::string& text);
bool isAdmissibleNick(const RouteContext& context, const std::string& nick);
bool isAdmissibleTarget(const RouteContext& context, const std::string& nick);
bool isAdmissiblePassword(const RouteContext& context, const std::string& password);

// What came of a send (a chat line, a private message, a password) of
// either family. Refused: for what it holds, or (an old path) for its shape;
// NotAsked: a password nobody asked for; HubClosed: nothing can be sent.
// Each logged as it happens, the same lines whatever the family.
enum class SendOutcome { Sent, NotAsked, Refused, HubClosed };
SendOutcome actOnSend(RouteContext& context, WebUser& user, const WebRequest& request);

// A creating request for a CID not known yet: the web user is created with
// its own hub client, which logs in under the request's nick once the hub
// has been looked up and connected to. Refused (logged as malformed) for an
// empty CID, one that names a page file, or a nick the hub could not take;
// Limited when its address made its joins of the minute. Counted in the
// metrics as it happens.
enum class JoinOutcome { Created, Refused, Limited };
JoinOutcome createWebUser(RouteContext& context, const WebRequest& request);

}  // namespace tolvane
