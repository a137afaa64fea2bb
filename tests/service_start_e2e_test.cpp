// The built service run end to end in a temporary directory: its banner and
// summary, the ways it refuses to start, and a listener that keeps serving
// through failed accepts and can be taken again right after a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/Loopback.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr char kBanner[] = "TOLVANE\n```````\n";
constexpr char kListening[] = "[hh:mm] * Listening for connections...\n";

std::string settingsText(const std::string& share, int webport, int webtimeout = 3000) {
  return "[tolvane]\r\nhubaddress=127.0.0.1\r\nhubport=411\r\nhubshare=" + share +
         "\r\nhubtimeout=60000\r\nwebport=" + std::to_string(webport) +
         "\r\nwebtimeout=" + std::to_string(webtimeout) + "\r\n";
}

// A service started with the required settings alone limits the open web
// connections of one address all the same.
const std::string kDefaultLimits = "--> Per address: open web connections limited to 128.\n";

std::string summary(const std::string& share, int webport,
                    const std::string& limits = kDefaultLimits) {
  return "--> Using the hub at 127.0.0.1:411 (" + share +
         "-byte share)\n--> HTTP API served on port " + std::to_string(webport) +
         ".\n--> Room for # web users (open-file limit #).\n" + limits;
}

bool isTimePrefix(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return text.size() >= 10 && text[0] == '[' && digit(text[1]) && digit(text[2]) &&
         text[3] == ':' && text[4] >= '0' && text[4] <= '5' && digit(text[5]) &&
         text.substr(6, 4) == "] * " && (text[1] < '2' || (text[1] == '2' && text[2] <= '3'));
}

// The numbers of the capacity line depend on the machine's limits.
std::string maskCapacity(std::string_view line) {
  if (line.substr(0, 13) != "--> Room for ") return std::string(line);
  std::string masked;
  bool inNumber = false;
  for (const char c : line) {
    const bool digit = c >= '0' && c <= '9';
    if (digit && !inNumber) masked += '#';
    if (!digit) masked += c;
    inNumber = digit;
  }
  return masked;
}

// Replaces every well-formed time prefix that opens a line by "[hh:mm]", so
// that whole outputs can be compared byte for byte; a malformed one stays and
// makes the comparison fail.
std::string maskTimePrefixes(const std::string& output) {
  std::string masked;
  std::size_t lineStart = 0;
  while (lineStart < output.size()) {
    std::size_t lineEnd = output.find('\n', lineStart);
    lineEnd = lineEnd == std::string::npos ? output.size() : lineEnd + 1;
    const std::string_view line = std::string_view(output).substr(lineStart, lineEnd - lineStart);
    if (isTimePrefix(line)) {
      masked += "[hh:mm]";
      masked += line.substr(7);
    } else {
      masked += maskCapacity(line);
    }
    lineStart = lineEnd;
  }
  return masked;
}

// Connects to the service on 127.0.0.1, retrying while the port refuses: the
// service prints its "Listening" line just before it opens the listener.
loopback::Peer connectWhenListening(std::uint16_t port) {
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  for (;;) {
    loopback::Peer client = loopback::connectTo(port);
    if (client.valid() || Clock::now() >= deadline) return client;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Sends a request and waits for the service to end the connection.
bool closedByService(loopback::Peer& client) {
  client.sendAll("GET /probe HTTP/1.1\r\n\r\n");
  client.readUntilEnd(static_cast<int>(ServiceProcess::kPatience.count()));
  return loopback::waitForPeerEnd(client.fd(), 0);
}

// True when the service took a connection on the port and closed it.
bool servedAndClosed(std::uint16_t port) {
  loopback::Peer client = connectWhenListening(port);
  return client.valid() && closedByService(client);
}

struct RefusedStart {
  const char* name;
  std::optional<std::string> file;  // none: no settings file at all
  bool fileIsDirectory;
  std::string message;  // the line after its time prefix
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RefusedStart& c, std::ostream* out) { *out << c.name; }

class RefusedToStart : public testing::TestWithParam<RefusedStart> {};

TEST_P(RefusedToStart, PrintsBannerAndMessageAndExitsWithOne) {
  TempDir dir;
  if (GetParam().fileIsDirectory) dir.makeDirectory("tolvane.ini");
  if (GetParam().file) dir.writeFile("tolvane.ini", *GetParam().file);

  ServiceProcess service(TOLVANE_EXE, dir.path());
  ASSERT_TRUE(service.started());
  EXPECT_EQ(service.waitForExit(), std::optional<int>(1));
  EXPECT_EQ(maskTimePrefixes(service.readAllOutput()),
            kBanner + "[hh:mm] * "s + GetParam().message + "\n");
  EXPECT_EQ(service.errorOutput(), "");
}

// --check reads the settings as the start does: every file the start refuses
// gets the same line, without the banner, and exit code 1, with nothing
// listened on.
TEST_P(RefusedToStart, CheckPrintsTheSameMessageAndExitsWithOne) {
  TempDir dir;
  if (GetParam().fileIsDirectory) dir.makeDirectory("tolvane.ini");
  if (GetParam().file) dir.writeFile("tolvane.ini", *GetParam().file);

  ServiceProcess check(TOLVANE_EXE, dir.path(), {"--check"});
  ASSERT_TRUE(check.started());
  EXPECT_EQ(check.waitForExit(), std::optional<int>(1));
  EXPECT_EQ(maskTimePrefixes(check.readAllOutput()), "[hh:mm] * "s + GetParam().message + "\n");
}

const std::string kComplete = settingsText("0", 8080);
const std::string kUnreadable = "Failed to read the settings file 'tolvane.ini' ";
std::string parsed(const std::string& why) { return "Failed to parse the settings (" + why + ")."; }

// The complete settings less the lines of the given keys.
std::string without(std::initializer_list<std::string_view> keys) {
  std::string text = kComplete;
  for (const std::string_view key : keys) {
    const std::size_t start = text.find("\n" + std::string(key) + "=") + 1;
    text.erase(start, text.find('\n', start) + 1 - start);
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedToStart,
    testing::Values(
        RefusedStart{"NoFile", std::nullopt, false, kUnreadable + "(No such file or directory)."},
        RefusedStart{"FileIsADirectory", std::nullopt, true, kUnreadable + "(Is a directory)."},
        RefusedStart{"EmptyFile", "", false, parsed("missing section")},
        RefusedStart{"SectionInOtherCase", "[Tolvane]" + kComplete.substr(9), false,
                     parsed("missing section")},
        RefusedStart{"BinaryJunk", "\xff\xfe\x01[tolvane\0]\nwebport=1\n"s, false,
                     parsed("missing section")},
        RefusedStart{"MissingKey", without({"webtimeout"}), false,
                     parsed("missing 'webtimeout' entry")},
        RefusedStart{"TwoMissingKeys", without({"webtimeout", "hubport"}), false,
                     parsed("missing 'hubport' entry")},
        RefusedStart{"SectionCutByNul", "[tolvane]\nhubaddress=a\0hubport=1\n"s, false,
                     parsed("missing 'hubport' entry")},
        RefusedStart{"UnknownHubEncoding", kComplete + "hubencoding=NO-SUCH-ENCODING\n", false,
                     parsed("unknown hub encoding 'NO-SUCH-ENCODING'")},
        RefusedStart{"TrustedProxyByName", kComplete + "trustedproxies=127.0.0.1,proxy.local\n",
                     false, parsed("trusted proxy 'proxy.local' is no IPv4 address")},
        RefusedStart{"NegativeLimit", kComplete + "webconnectionsperaddress=-16\n", false,
                     parsed("'webconnectionsperaddress' must not be negative")}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Port 70000 is shown as set and listened on as its low 16 bits, 4464; a
// share beyond 32 bits is shown in full. Should something on this machine
// hold 4464, another port above 65535 shows the same.
TEST(ServiceStart, SummaryShowsTheSettingsAndListensOnTheLow16BitsOfThePort) {
  const int webport = portIsFree(4464) ? 70000 : 65536 + pickFreePort();
  const auto listenPort = static_cast<std::uint16_t>(webport & 0xFFFF);
  const std::string share = "5000000000";
  TempDir dir;
  dir.writeFile("tolvane.ini", settingsText(share, webport));

  ServiceProcess service(TOLVANE_EXE, dir.path());
  ASSERT_NE(service.waitForOutput("Listening for connections...\n"), std::string::npos)
      << service.output();
  EXPECT_EQ(maskTimePrefixes(service.output()), kBanner + summary(share, webport) + kListening);
  EXPECT_TRUE(servedAndClosed(listenPort));
  EXPECT_EQ(service.waitForExit(std::chrono::milliseconds(0)), std::nullopt) << "the service ended";
  EXPECT_EQ(service.errorOutput(), "");
}

// The per-address limits and the trusted proxies, when on, each get a line
// of the summary; a service without them starts as above, its connections
// limited by default unless the file says 0.
TEST(ServiceStart, SummaryShowsThePerAddressLimitsAndTheTrustedProxies) {
  const struct {
    std::string settings;
    std::string lines;
  } cases[] = {
      {"webconnectionsperaddress=16\njoinsperminute=10\ntrustedproxies=127.0.0.1, 10.0.0.5\n",
       "--> Per address: open web connections limited to 16, joins to 10 a minute.\n"
       "--> Forwarding headers trusted from 127.0.0.1, 10.0.0.5.\n"},
      {"webconnectionsperaddress=3\njoinsperminute=0\n",
       "--> Per address: open web connections limited to 3.\n"},
      {"webconnectionsperaddress=0\njoinsperminute=1\ntrustedproxies=\n",
       "--> Per address: joins limited to 1 a minute.\n"},
      {"joinsperminute=1\n",
       "--> Per address: open web connections limited to 128, joins to 1 a minute.\n"},
      {"webconnectionsperaddress=\n", kDefaultLimits},
      {"webconnectionsperaddress=0\n", ""},
      {"hubconnections=5\nhubloginsperminute=10\n",
       kDefaultLimits + "--> Hub logins: at most 5 connections at a time, 10 logins a minute.\n"},
      {"webconnectionsperaddress=0\nhubloginsperminute=10\n",
       "--> Hub logins: at most 10 logins a minute.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const int webport = pickFreePort();
    TempDir dir;
    dir.writeFile("tolvane.ini", settingsText("0", webport) + c.settings);
    ServiceProcess service(TOLVANE_EXE, dir.path());
    ASSERT_NE(service.waitForOutput("Listening for connections...\n"), std::string::npos)
        << service.output();
    EXPECT_EQ(maskTimePrefixes(service.output()),
              kBanner + summary("0", webport, "") + c.lines + kListening);
  }
}

TEST(ServiceStart, BusyWebPortEndsWithTheFourLinesAndExitCodeOne) {
  loopback::Listener holder;
  const std::uint16_t port = holder.port();
  ASSERT_NE(port, 0);
  TempDir dir;
  dir.writeFile("tolvane.ini", settingsText("1234", port));

  ServiceProcess service(TOLVANE_EXE, dir.path());
  EXPECT_EQ(service.waitForExit(), std::optional<int>(1));
  EXPECT_EQ(maskTimePrefixes(service.readAllOutput()),
            kBanner + summary("1234", port) + kListening + "[hh:mm] * Couldn't listen on port.\n");
  EXPECT_EQ(service.errorOutput(), "");
}

// The service closes every connection itself, so its side of each one lingers
// on the port after it ends; a service started at once must still listen.
TEST(ServiceStart, RestartsOnTheSamePortRightAfterServingConnections) {
  const std::uint16_t port = pickFreePort();
  ASSERT_NE(port, 0);
  TempDir dir;
  dir.writeFile("tolvane.ini", settingsText("0", port, 500));
  {
    ServiceProcess first(TOLVANE_EXE, dir.path());
    ASSERT_NE(first.waitForOutput("Listening for connections...\n"), std::string::npos)
        << first.output();
    std::vector<loopback::Peer> clients;
    for (int client = 0; client < 5; ++client) clients.push_back(connectWhenListening(port));
    for (loopback::Peer& client : clients) {
      ASSERT_TRUE(client.valid());
      EXPECT_TRUE(closedByService(client));
    }
    first.kill();
  }
  ServiceProcess second(TOLVANE_EXE, dir.path());
  ASSERT_NE(second.waitForOutput("Listening for connections...\n"), std::string::npos)
      << second.output();
  EXPECT_TRUE(servedAndClosed(port));
  EXPECT_EQ(second.waitForExit(std::chrono::milliseconds(0)), std::nullopt) << second.output();
  EXPECT_THAT(second.output(), testing::Not(testing::HasSubstr("Couldn't listen")));
}

// While the service has no descriptor left, every accept fails with "too many
// open files": that concerns the connection, not the listener, which must
// still take connections once descriptors are free again.
TEST(ServiceStart, ListenerSurvivesAcceptsThatFailForWantOfDescriptors) {
  const std::uint16_t port = pickFreePort();
  ASSERT_NE(port, 0);
  TempDir dir;
  dir.writeFile("tolvane.ini", settingsText("0", port, 500));
  ServiceProcess service(TOLVANE_EXE, dir.path());
  ASSERT_TRUE(servedAndClosed(port)) << service.output();

  if (!service.exhaustOpenFileLimit())
    GTEST_SKIP() << "cannot lower the service's descriptor limit";
  loopback::Peer waiting = loopback::connectTo(port);  // queued; cannot be kept
  ASSERT_TRUE(waiting.valid());
  // Give the loop many turns of failing accepts.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(service.restoreOpenFileLimit());

  EXPECT_TRUE(closedByService(waiting));
  EXPECT_TRUE(servedAndClosed(port)) << "the listener was closed by the failed accepts";
  EXPECT_EQ(service.waitForExit(std::chrono::milliseconds(0)), std::nullopt);
  EXPECT_EQ(service.errorOutput(), "");
}

}  // namespace
