// WebUser and WebUserRegistry: the web users the front-end has announced, each
// with its own hub client and the events waiting for its next poll, ordered by
// CID as unsigned bytes. The entry point owns the one registry; the web API
// alone changes it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "hub/HubClient.h"
#include "hub/HubEvent.h"

struct WebUser {
  std::unique_ptr<HubClient> hub;
  std::deque<HubEvent> pending;      // oldest first, emptied by every poll
  std::uint32_t lastRequestTick = 0;  // tick of creation or of the last poll reply
};

// std::string orders by unsigned bytes, a proper prefix first.
using WebUserRegistry = std::map<std::string, WebUser>;
