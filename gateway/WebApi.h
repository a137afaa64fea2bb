// The web API: handleWebRequest reads, logs, routes and answers the one request
// of a web connection; serviceWebUsers gives every web user's hub connection
// its turn and drops the web users that stopped asking. Called by the turn loop.
#pragma once

#include "gateway/WebUserRegistry.h"
#include "net/Socket.h"
#include "settings/ServiceSettings.h"

void handleWebRequest(Socket& connection, WebUserRegistry& registry,
                      const ServiceSettings& settings);
void serviceWebUsers(WebUserRegistry& registry, const ServiceSettings& settings);
