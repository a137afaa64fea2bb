// The command line as the process entry reads it: each option alone and
// together, the ways it is wrong, and the folder a settings path names.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "gateway/CommandLine.h"

using namespace tolvane;

namespace {

using Action = CommandLine::Action;

struct LineCase {
  std::vector<std::string> words;
  Action action;
  std::string config;  // for Wrong: the problem
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) {
  for (const std::string& word : c.words) out << "'" << word << "' ";
  return out;
}

class CommandLineWords : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLineWords, GiveTheActionAndTheSettingsFile) {
  const CommandLine line = parseCommandLine(GetParam().words);
  EXPECT_EQ(line.action, GetParam().action);
  if (line.action == Action::Wrong) {
    EXPECT_EQ(line.problem, GetParam().config);
  } else {
    EXPECT_EQ(line.config, GetParam().config);
    EXPECT_EQ(line.configGiven, GetParam().config != "tolvane.ini");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineWords,
    testing::Values(
        // No words: the start as it always was.
        LineCase{{}, Action::Run, "tolvane.ini"},
        LineCase{{"--config", "/etc/tolvane/tolvane.ini"}, Action::Run, "/etc/tolvane/tolvane.ini"},
        LineCase{{"--config=site.ini"}, Action::Run, "site.ini"},
        LineCase{{"--check"}, Action::Check, "tolvane.ini"},
        LineCase{{"--check", "--config", "a/b.ini"}, Action::Check, "a/b.ini"},
        LineCase{{"--config", "a/b.ini", "--check"}, Action::Check, "a/b.ini"},
        // --version and --help answer whatever stands beside them.
        LineCase{{"--version"}, Action::Version, "tolvane.ini"},
        LineCase{{"--check", "--version"}, Action::Version, "tolvane.ini"},
        LineCase{{"--help"}, Action::Help, "tolvane.ini"},
        LineCase{{"-h", "--version"}, Action::Help, "tolvane.ini"},
        // A file named like an option is still the file --config takes.
        LineCase{{"--config", "--check"}, Action::Run, "--check"},
        LineCase{{"--verbose"}, Action::Wrong, "Unknown option '--verbose'; try --help."},
        LineCase{{"tolvane.ini"}, Action::Wrong, "Unknown option 'tolvane.ini'; try --help."},
        LineCase{{""}, Action::Wrong, "Unknown option ''; try --help."},
        LineCase{{"--config"}, Action::Wrong, "--config needs the path of a settings file."},
        LineCase{{"--config="}, Action::Wrong, "--config needs the path of a settings file."},
        LineCase{{"--config", ""}, Action::Wrong, "--config needs the path of a settings file."},
        LineCase{{"--config", "a", "--config", "b"}, Action::Wrong, "--config is given twice."},
        LineCase{{"--check", "--check"}, Action::Wrong, "--check is given twice."},
        // An unknown word makes the line wrong even beside --help.
        LineCase{{"--help", "-x"}, Action::Wrong, "Unknown option '-x'; try --help."}));

TEST(SettingsFolder, IsWhatStandsBeforeTheLastSlash) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {{"tolvane.ini", ""},       {"/etc/tolvane/tolvane.ini", "/etc/tolvane"},
               {"conf/site.ini", "conf"}, {"/tolvane.ini", "/"},
               {"./tolvane.ini", "."},    {"a/b/", "a/b"}};
  for (const auto& c : cases) EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
}

}  // namespace
