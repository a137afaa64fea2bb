// The service's start and its turn loop: banner, settings, summary, the web
// listener, then one turn after another, each waiting for readiness or the
// next deadline, never for one client or hub. Called by main; returns when
// the service cannot start, or once it has stopped cleanly on a stop signal.
#pragma once

#include <string>

#include "settings/ServiceSettings.h"

namespace tolvane {

// The process exit code: 1 when the settings cannot be loaded or the web port
// cannot be listened on, 0 after a clean stop (SIGTERM or SIGINT). The
// settings come from `path`; with `folder` not empty, that folder becomes
// the working folder once they are read (the settings file's own, so that
// its relative paths are read against it).
int runService(ServiceSettings& settings, const std::string& path = "tolvane.ini",
               const std::string& folder = "");

// --check: reads the settings as the start does (the same line for what is
// wrong) and looks for the page folder, without listening. Prints
// "Settings are good." and returns 0, or returns 1.
int checkSettings(const std::string& path, const std::string& folder);

}  // namespace tolvane
