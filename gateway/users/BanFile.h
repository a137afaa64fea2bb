// The ban file on disk: read whole at start and on the operator's SIGHUP,
// parsed into BanRules, with a console line for each bad line (its number)
// and for the file as a whole. Called by the turn loop; holds nothing.
#pragma once

#include <string>

#include "gateway/users/BanRules.h"
#include "log/ConsoleLog.h"

namespace tolvane {

// The rules of the file at `path` into `rules`; false, `rules` untouched and
// the reason logged, when the file cannot be read (it vanished, say): the
// rules in force then stay, rather than a mistyped move unbanning everybody.
bool readBanFile(const std::string& path, ConsoleLog& log, BanRules& rules);

}  // namespace tolvane
