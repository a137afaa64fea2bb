// The built service's command line end to end: --version and --help, the
// wrong lines (one line on standard error, exit code 2), a settings file
// named by --config whose folder becomes the working folder, and --check,
// which reads but never listens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/Loopback.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

using testing::MatchesRegex;
using testing::StartsWith;

std::string settingsText(int webport, const std::string& extra = "") {
  return "[tolvane]\nhubaddress=127.0.0.1\nhubport=411\nhubshare=0\nhubtimeout=60000\nwebport=" +
         std::to_string(webport) + "\nwebtimeout=3000\n" + extra;
}

TEST(CommandLine, VersionAndHelpAnswerAndExitWithZero) {
  TempDir dir;
  ServiceProcess version(TOLVANE_EXE, dir.path(), {"--version"});
  EXPECT_EQ(version.waitForExit(), std::optional<int>(0));
  EXPECT_THAT(version.readAllOutput(), MatchesRegex("tolvane [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  ServiceProcess help(TOLVANE_EXE, dir.path(), {"--help"});
  EXPECT_EQ(help.waitForExit(), std::optional<int>(0));
  EXPECT_THAT(help.readAllOutput(), StartsWith("Usage: tolvane [--config FILE] [--check]\n"));
}

TEST(CommandLine, AWrongLineIsOneLineOnStandardErrorAndExitCodeTwo) {
  const struct {
    std::vector<std::string> words;
    const char* line;
  } cases[] = {{{"--verbose"}, "tolvane: Unknown option '--verbose'; try --help.\n"},
               {{"tolvane.ini"}, "tolvane: Unknown option 'tolvane.ini'; try --help.\n"},
               {{"--check", "--config"}, "tolvane: --config needs the path of a settings file.\n"}};
  TempDir dir;
  dir.writeFile("tolvane.ini", settingsText(pickFreePort()));
  for (const auto& c : cases) {
    ServiceProcess service(TOLVANE_EXE, dir.path(), c.words);
    EXPECT_EQ(service.waitForExit(), std::optional<int>(2)) << c.line;
    EXPECT_EQ(service.readAllOutput(), "") << c.line;
    EXPECT_EQ(service.errorOutput(), c.line);
  }
}

// Started elsewhere, the service reads the file --config names and serves
// the page folder the file names relative to its own folder.
TEST(CommandLine, ConfigFilesFolderIsTheWorkingFolder) {
  TempDir dir;
  dir.makeDirectory("site");
  dir.makeDirectory("site/page");
  dir.writeFile("site/page/index.html", "<p>from the site's folder</p>");
  const std::uint16_t port = pickFreePort();
  dir.writeFile("site/tolvane.ini", settingsText(port, "webroot=page\n"));
  dir.makeDirectory("elsewhere");

  ServiceProcess service(TOLVANE_EXE, dir.pathOf("elsewhere"), {"--config", "../site/tolvane.ini"});
  ASSERT_NE(service.waitForOutput("Listening for connections...\n"), std::string::npos)
      << service.output();
  EXPECT_THAT(service.output(), testing::HasSubstr("--> Chat page served from 'page'.\n"));
  // The service says it listens just before it opens the listener.
  loopback::Peer client;
  for (int tries = 0; tries < 2000 && !(client = loopback::connectTo(port)).valid(); ++tries)
    ::usleep(5000);
  ASSERT_TRUE(client.valid());
  client.sendAll("GET /index.html HTTP/1.1\r\n\r\n");
  EXPECT_THAT(client.readUntilEnd(30000), testing::HasSubstr("<p>from the site's folder</p>"));
  ::kill(service.pid(), SIGTERM);
  EXPECT_EQ(service.waitForExit(), std::optional<int>(0));
}

// A --config path that names no file, a folder, or a path through a file:
// the start and the check say so with the path as given, and exit with 1.
TEST(CommandLine, AConfigPathThatCannotBeReadIsSaidAndEndsWithOne) {
  TempDir dir;
  dir.makeDirectory("folder.ini");
  dir.writeFile("plain", "");
  const struct {
    const char* path;
    const char* reason;
  } cases[] = {{"missing.ini", "No such file or directory"},
               {"folder.ini", "Is a directory"},
               {"plain/tolvane.ini", "Not a directory"}};
  for (const auto& c : cases) {
    for (const bool check : {false, true}) {
      std::vector<std::string> words{"--config", c.path};
      if (check) words.emplace_back("--check");
      ServiceProcess service(TOLVANE_EXE, dir.path(), words);
      EXPECT_EQ(service.waitForExit(), std::optional<int>(1)) << c.path;
      EXPECT_THAT(service.readAllOutput(),
                  testing::HasSubstr(" * Failed to read the settings file '" + std::string(c.path) +
                                     "' (" + c.reason + ").\n"))
          << c.path;
    }
  }
}

// --check reads what the start would and listens on nothing: good settings
// say so with 0; a page folder that is not there is what is wrong, with 1.
TEST(CommandLine, CheckSaysTheSettingsAreGoodOrWhatIsWrongWithoutListening) {
  TempDir dir;
  dir.makeDirectory("page");
  const std::uint16_t port = pickFreePort();
  const struct {
    std::string extra;
    int exitCode;
    const char* output;
  } cases[] = {{"", 0, "Settings are good\\.\n"},
               {"webroot=page\nstatusport=1\n", 0, "Settings are good\\.\n"},
               {"webroot=nowhere\n", 1,
                "\\[[0-9][0-9]:[0-9][0-9]\\] \\* Chat page folder 'nowhere' not found\\.\n"}};
  for (const auto& c : cases) {
    dir.writeFile("tolvane.ini", settingsText(port, c.extra));
    ServiceProcess check(TOLVANE_EXE, dir.path(), {"--check"});
    EXPECT_EQ(check.waitForExit(), std::optional<int>(c.exitCode)) << c.extra;
    EXPECT_THAT(check.readAllOutput(), MatchesRegex(c.output)) << c.extra;
    EXPECT_TRUE(portIsFree(port)) << "--check listened";
  }
}

}  // namespace
