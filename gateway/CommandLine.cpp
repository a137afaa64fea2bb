/*
 * Turns the words after the program's name into one action and a settings path, and supplies the
 * help text, the version and the folder part of a path. Parsing stops at the first wrong word;
 * otherwise it only collects flags, and the action is chosen once every word has been read.
 * Nothing here prints, exits or touches the file system.
 */
#include "gateway/CommandLine.h"

#include <string_view>
#include <utility>

namespace tolvane {

namespace {

constexpr std::string_view kConfigOption = "--config";

#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "unknown"
#endif

}  // namespace

std::string_view serviceVersion() { return TOLVANE_VERSION; }

CommandLine parseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  bool check = false;
  bool version = false;
  bool help = false;
  // Returns a copy of the line as filled so far, so a config read before the error stays in it.
  auto wrong = [&line](std::string problem) {
    line.action = CommandLine::Action::Wrong;
    line.problem = std::move(problem);
    return line;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--version") {
      version = true;
    } else if (word == "--help" || word == "-h") {
      help = true;
    } else if (word == "--check") {
      if (check) return wrong("--check is given twice.");
      check = true;
    } else if (word == kConfigOption || word.rfind("--config=", 0) == 0) {
      if (line.configGiven) return wrong("--config is given twice.");
      std::string file;
      if (word == kConfigOption) {
        if (i + 1 == words.size()) return wrong("--config needs the path of a settings file.");
        // Takes the next word whatever it looks like and steps past it: "--config --check" names a
        // file "--check".
        file = words[++i];
      } else {
        // The 1 skips the equals sign: "--config=a.ini" is cut at 9, leaving "a.ini".
        file = word.substr(kConfigOption.size() + 1);
      }
      if (file.empty()) return wrong("--config needs the path of a settings file.");
      line.config = file;
      line.configGiven = true;
    } else {
      return wrong("Unknown option '" + word + "'; try --help.");
    }
  }
  // Help wins over version, and version over check; with none of them the action stays Run.
  if (help) {
    line.action = CommandLine::Action::Help;
  } else if (version) {
    line.action = CommandLine::Action::Version;
  } else if (check) {
    line.action = CommandLine::Action::Check;
  }
  return line;
}

std::string commandLineHelp() {
  return "Usage: tolvane [--config FILE] [--check]\n"
         "Lets web pages take part in the chat of an NMDC hub over a small HTTP API.\n"
         "\n"
         "  --config FILE  read the settings from FILE instead of tolvane.ini in the\n"
         "                 working folder; FILE's folder becomes the working folder,\n"
         "                 against which relative paths (webroot) are read\n"
         "  --check        read the settings and the page folder, say what is wrong\n"
         "                 or \"Settings are good.\", and exit (0 good, 1 not) without\n"
         "                 listening\n"
         "  --version      print the version and exit\n"
         "  --help         print this help and exit\n"
         "\n"
         "Exit codes: 0 after a clean stop (SIGTERM, SIGINT), 1 when it cannot start,\n"
         "2 for a wrong command line.\n";
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // A slash at 0 would give an empty substring, which means no folder: "/a.ini" must yield "/".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tolvane
