// The poll body: the text a web user's every request is answered with, made of
// "0||", one line per pending hub event and, for a closed hub connection,
// "-1||". Stateless; the routes build one per request that names a web user.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "hub/HubEvent.h"

namespace tolvane {

// The tail line of a poll whose web user's hub connection is closed.
inline constexpr std::string_view kClosedHubLine = "-1||\n";

// An event's second text as a poll line carries it: each backslash doubled,
// then line feed as "\n" and carriage return as "\r", so that every event
// stays on one line and the front-end can undo the escapes without doubt.
void escapePollText(std::string& text);

// "0||\n", then one line per event, oldest first: the type digit, "|", the
// first text as it is, "|", the escaped second text; then the closed tail.
std::string pollBody(const std::deque<HubEvent>& events, bool hubClosed);

}  // namespace tolvane
