#include "gateway/users/BanFile.h"

#include <vector>

#include "platform/Files.h"
#include "platform/SocketCalls.h"

namespace tolvane {

// A local file of the operator's, read in one go: a few milliseconds for
// 100 000 lines, once per SIGHUP, where a worker thread would have to hand
// the rules back across threads for no gain.
bool readBanFile(const std::string& path, ConsoleLog& log, BanRules& rules) {
  std::string text;
  if (const int error = platform::readWholeFile(path, text); error != 0) {
    log.printAt(
        LogPriority::Error, "%s * Couldn't read the ban file '%s' (%s); the bans in force stay.\n",
        timePrefix().c_str(), consoleSafe(path).c_str(), platform::errorText(error).c_str());
    return false;
  }
  std::vector<BadBanLine> bad;
  rules = BanRules::parse(text, bad);
  for (const BadBanLine& line : bad) {
    log.printAt(LogPriority::Warning, "%s * Ban file '%s', line %zu: %s; the line is skipped.\n",
                timePrefix().c_str(), consoleSafe(path).c_str(), line.line,
                consoleSafe(line.why).c_str());
  }
  log.print("%s * Read %zu ban rules from '%s' (%zu bad lines).\n", timePrefix().c_str(),
            rules.size(), consoleSafe(path).c_str(), bad.size());
  return true;
}

}  // namespace tolvane
