// The service's start and its turn loop: banner, settings, summary, the web
// listener, then one turn after another, each waiting for readiness or the
// next deadline, never for one client or hub. Called by main; returns only
// when the service cannot start.
#pragma once

#include "settings/ServiceSettings.h"

namespace tolvane {

// The process exit code 1 when the settings cannot be loaded or the web port
// cannot be listened on; does not return otherwise.
int runService(ServiceSettings& settings);

}  // namespace tolvane
