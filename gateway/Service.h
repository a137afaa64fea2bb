// The service's start and its turn loop: banner, settings, summary, the web
// listener, then one turn after another (sleep, accept one connection, handle
// its request, serve the web users). Called by main with the two process-wide
// objects; returns only when the service cannot start.
#pragma once

#include "gateway/WebUserRegistry.h"
#include "settings/ServiceSettings.h"

// The process exit code 1 when the settings cannot be loaded or the web port
// cannot be listened on; does not return otherwise.
int runService(ServiceSettings& settings, WebUserRegistry& registry);
