// CommandLine: what the operator asked for on the command line, read once by
// the process entry from argv and kept for its life. Pure: a test hands it
// any words. Without arguments the service starts as it always did, with
// tolvane.ini of the working folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct CommandLine {
  enum class Action { Run, Check, Version, Help, Wrong };
  Action action = Action::Run;
  // The settings file: "tolvane.ini" unless --config names another.
  std::string config = "tolvane.ini";
  // True with --config: the file's folder becomes the working folder.
  bool configGiven = false;
  // For Wrong: the one line that says what is wrong, without its newline.
  std::string problem;
};

// Reads the words after the program's name. --version and --help answer
// alone, whatever else stands beside them; --check and --config FILE (or
// --config=FILE) combine. Anything else, a missing FILE, or one option twice
// is Wrong.
CommandLine parseCommandLine(const std::vector<std::string>& words);

// The text --help prints, ending in a newline.
std::string commandLineHelp();

// The service's version, as the build names it ("1.1.0").
std::string_view serviceVersion();

// The folder of a settings path ("" when it names none, as "tolvane.ini").
std::string folderOf(const std::string& path);

}  // namespace tolvane
