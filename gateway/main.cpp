// The process entry: reads the command line, holds the service's settings for
// the life of the process and hands them to the service. Without arguments
// the service starts with tolvane.ini of the working folder.
#include <string>
#include <vector>

#include "gateway/CommandLine.h"
#include "gateway/Service.h"
#include "log/ConsoleLog.h"
#include "platform/ProcessSetup.h"

using namespace tolvane;

namespace {

// A command line that is wrong: one line on standard error, as every tool
// of the system does, and 2, which no start or stop of the service returns.
constexpr int kWrongCommandLine = 2;

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  const std::string folder = line.configGiven ? folderOf(line.config) : std::string();
  switch (line.action) {
    case CommandLine::Action::Wrong:
      platform::writeErrorOutput("tolvane: " + line.problem + "\n");
      return kWrongCommandLine;
    case CommandLine::Action::Help:
      consolePrint("%s", commandLineHelp().c_str());
      return 0;
    case CommandLine::Action::Version:
      consolePrint("tolvane %s\n", std::string(serviceVersion()).c_str());
      return 0;
    case CommandLine::Action::Check:
      return checkSettings(line.config, folder);
    case CommandLine::Action::Run:
      break;
  }
  ServiceSettings settings;
  return runService(settings, line.config, folder);
}
