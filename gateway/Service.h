// The service's start and its turn loop: banner, settings, summary, the web
// listener, then one turn after another, each waiting for readiness or the
// next deadline, never for one client or hub. Called by main; returns when
// the service cannot start, or once it has stopped cleanly on a stop signal.
#pragma once

#include "settings/ServiceSettings.h"

namespace tolvane {

// The process exit code: 1 when the settings cannot be loaded or the web port
// cannot be listened on, 0 after a clean stop (SIGTERM or SIGINT).
int runService(ServiceSettings& settings);

}  // namespace tolvane
