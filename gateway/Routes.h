// Routes: what one web request means. A request names its web user by the
// CID in path element 1; element 2 is the command and elements 3 and 4 its
// arguments. Every request that names a registered CID is answered with a
// poll, whatever its command did; a request that names none and cannot
// create one gets no reply at all. Stateless; the turn loop calls it once per
// request whose path is known, with the connection to answer on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/AddressLimits.h"
#include "gateway/GzipCopies.h"
#include "gateway/Metrics.h"
#include "gateway/WebConnection.h"
#include "gateway/WebUsers.h"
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

// The fixed head and the body: the old routes' only kind of reply.
std::string replyText(std::string_view body);
// The fixed head alone, for a body of that size that follows it; `bodyRoom`
// bytes are reserved behind it for a body appended to it.
std::string replyHead(std::size_t bodySize, std::size_t bodyRoom = 0);

}  // namespace tolvane
