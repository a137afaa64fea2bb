// parsePrivateMessage: turns the text of a hub's "$To:" command into the
// private-message event a web user receives. Stateless; the command handler
// calls it and queues its result unchanged.
#pragma once

#include <string_view>

#include "hub/HubEvent.h"

class HubClient;

// The event of type Private for the text behind "$To: ". A malformed text
// queues the "Invalid private message" trace on `client` and yields an event
// with empty texts.
HubEvent parsePrivateMessage(HubClient& client, std::string_view text);
