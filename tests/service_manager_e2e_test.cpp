// The built service and its service manager, played by a datagram socket the
// test binds and names in NOTIFY_SOCKET: READY once it listens, the
// watchdog's pings while turns go on and none while the process is stopped
// (SIGSTOP), STOPPING at a clean stop; and the names and watchdog times it
// cannot use, which cost a line at most, never the start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FreePort.h"
#include "tests/support/Loopback.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

using testing::HasSubstr;
using testing::StartsWith;

std::string settingsText(int webport) {
  return "[tolvane]\nhubaddress=127.0.0.1\nhubport=411\nhubshare=0\nhubtimeout=60000\nwebport=" +
         std::to_string(webport) + "\nwebtimeout=3000\n";
}

// The manager's end, at a path or (a name starting with "@") abstract.
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  ~ManagerSocket() { ::close(fd_); }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;

  bool bound() const { return bound_; }
  // The next datagram within the time; nothing when none came.
  std::optional<std::string> next(std::chrono::milliseconds within) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(within.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }
  // The next datagram that holds `text`, passing over others.
  std::optional<std::string> nextWith(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + ServiceProcess::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<std::string> message = next(std::chrono::milliseconds(100));
      if (message && message->find(text) != std::string::npos) return message;
    }
    return std::nullopt;
  }
  // Everything waiting now.
  std::vector<std::string> drain() {
    std::vector<std::string> messages;
    while (std::optional<std::string> message = next(std::chrono::milliseconds(0)))
      messages.push_back(*message);
    return messages;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// The environment the service is started with, for one test.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::optional<std::string> notify, std::optional<std::string> watchdog) {
    set("NOTIFY_SOCKET", notify);
    set("WATCHDOG_USEC", watchdog);
  }
  ~ScopedEnvironment() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
};

void stopCleanly(ServiceProcess& service) {
  ::kill(service.pid(), SIGTERM);
  EXPECT_EQ(service.waitForExit(), std::optional<int>(0)) << service.output();
}

TEST(ServiceManager, ReadyOnceListeningPingsWhileTurningStoppingAtTheEnd) {
  TempDir dir;
  ManagerSocket manager(dir.pathOf("notify"));
  ASSERT_TRUE(manager.bound());
  const std::uint16_t port = pickFreePort();
  dir.writeFile("tolvane.ini", settingsText(port));
  // A ping every 100 ms.
  const ScopedEnvironment environment(dir.pathOf("notify"), "200000");
  ServiceProcess service(TOLVANE_EXE, dir.path());

  // The first word the manager hears is READY, and by then the port listens.
  const std::optional<std::string> ready = manager.next(ServiceProcess::kPatience);
  ASSERT_TRUE(ready);
  EXPECT_THAT(*ready, StartsWith("READY=1\nSTATUS=0 web users, 0 hub connections"));
  EXPECT_TRUE(loopback::connectTo(port).valid()) << "READY before the listen";

  // An idle service pings all the same: turns go on for the watchdog.
  int pings = 0;
  for (int i = 0; i < 3; ++i) pings += manager.nextWith("WATCHDOG=1") ? 1 : 0;
  EXPECT_EQ(pings, 3);

  // A loop that does not turn pings no more, and pings again once it does.
  ::kill(service.pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  manager.drain();
  EXPECT_EQ(manager.next(std::chrono::milliseconds(600)), std::nullopt)
      << "a ping from a stopped process";
  ::kill(service.pid(), SIGCONT);
  EXPECT_TRUE(manager.nextWith("WATCHDOG=1"));

  ::kill(service.pid(), SIGTERM);
  const std::optional<std::string> stopping = manager.nextWith("STOPPING=1");
  ASSERT_TRUE(stopping);
  EXPECT_THAT(*stopping, StartsWith("STOPPING=1"));
  EXPECT_EQ(service.waitForExit(), std::optional<int>(0));
}

// Names and watchdog times that cannot be used: the service starts, serves
// and stops as without a manager, with at most one line that says why.
TEST(ServiceManager, ANameOrWatchdogTimeThatCannotBeUsedNeverStopsTheStart) {
  TempDir dir;
  const std::string abstract = "@tolvane-test-" + std::to_string(::getpid());
  const struct {
    std::optional<std::string> notify;
    std::optional<std::string> watchdog;
    bool heard;        // the test's socket gets READY
    const char* line;  // the line the service prints about it, or ""
  } cases[] = {
      {dir.pathOf("nobody-here"), "200000", false, ""},
      {abstract, std::nullopt, true, ""},
      {"relative/notify", std::nullopt, false,
       "NOTIFY_SOCKET 'relative/notify' names no socket (a path or @name); the service "
       "manager is not told."},
      {"/" + std::string(200, 'n'), "200000", false,
       "NOTIFY_SOCKET is longer than a socket's name may be; the service manager is not told."},
      {dir.pathOf("notify"), std::nullopt, true, ""},
      {dir.pathOf("notify"), "0", true, ""},
      {dir.pathOf("notify"), "soon", true,
       "WATCHDOG_USEC 'soon' is no number of microseconds; no watchdog pings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notify.value_or("(unset)") + " " + c.watchdog.value_or("(unset)"));
    const bool abstractName = c.notify == abstract;
    ManagerSocket manager(abstractName ? abstract : dir.pathOf("notify"));
    ASSERT_TRUE(manager.bound());
    const std::uint16_t port = pickFreePort();
    dir.writeFile("tolvane.ini", settingsText(port));
    const ScopedEnvironment environment(c.notify, c.watchdog);
    ServiceProcess service(TOLVANE_EXE, dir.path());
    ASSERT_NE(service.waitForOutput("Listening for connections...\n"), std::string::npos);
    if (c.heard) {
      const std::optional<std::string> ready = manager.next(ServiceProcess::kPatience);
      ASSERT_TRUE(ready);
      EXPECT_THAT(*ready, StartsWith("READY=1\n"));
      EXPECT_THAT(*ready, testing::Not(HasSubstr("WATCHDOG")));
      EXPECT_EQ(manager.next(std::chrono::milliseconds(300)), std::nullopt) << "a ping unasked";
    }
    loopback::Peer client;
    for (int i = 0; i < 3000 && !client.valid(); ++i) {
      client = loopback::connectTo(port);
      if (!client.valid()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(client.valid()) << "the service does not listen";
    client.close();
    stopCleanly(service);
    if (*c.line != '\0') {
      EXPECT_THAT(service.output(), HasSubstr(std::string(" * ") + c.line + "\n"));
    }
    EXPECT_EQ(service.errorOutput(), "");
    ::unlink(dir.pathOf("notify").c_str());
  }
}

}  // namespace
