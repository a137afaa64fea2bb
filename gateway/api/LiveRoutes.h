// LiveRoutes: what a request of the live family means: polls that acknowledge
// and may be held until an event comes, sends acted on once per number, the
// leave; an unknown CID is answered 404, never created. Stateless; called by
// WebConnections once per live request, and again to answer a held poll.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "gateway/api/Routes.h"
#include "gateway/http/WebConnection.h"
#include "gateway/users/WebUsers.h"

namespace tolvane {

struct LiveContext {
  RouteContext& route;
  // The longest a poll may be held: a third of hubtimeout, at most 60 s.
  std::uint64_t maxWaitMs;
  // False while the service stops: every reply then ends its connection.
  bool mayKeep;
  // Ends the web user's held poll, if it has one, with the empty answer.
  std::function<void(WebUser&)> endHeldPoll;
};

// A poll with nothing to hand out, to be held for the web user `user` until
// `until`; `hold` false when the request was answered. Or, with `stream`, a
// stream to open for `user`, whose events after number `until` it writes.
struct LiveHold {
  bool hold = false;
  std::uint64_t user = 0;
  std::uint64_t until = 0;
  bool stream = false;
};

// The head of a stream's reply, and its first bytes (a comment line), so
// that a client behind a proxy that holds the body back can tell at once.
std::string liveStreamHead();

// Logs the request, acts on it and starts its reply, or holds the connection
// (WebConnection::hold) and says until when. Every live request is answered.
LiveHold answerLiveRequest(WebConnection& connection, LiveContext& context);

// Answers a held poll with what waits for its web user (null: gone, the
// unknown answer), or, with `empty`, with no events (a newer poll took its
// place, or the web user left).
void answerHeldPoll(WebConnection& connection, WebUsers& users, WebUser* user, bool empty,
                    std::uint64_t now, std::uint64_t replyDeadline, bool mayKeep);

}  // namespace tolvane
