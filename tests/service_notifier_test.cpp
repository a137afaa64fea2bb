// What the service tells its service manager, read off a datagram socket the
// test binds: READY with the counts, the watchdog's pings when they are due
// and not before, STATUS lines at most once a period, STOPPING once; and the
// watchdog's time as the environment gives it, bad values included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "gateway/ServiceNotifier.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(WatchdogPing, IsHalfTheManagersTimeForThisProcessOnly) {
  const std::uint64_t self = 4242;
  const struct {
    std::optional<std::string> usec;
    std::optional<std::string> pid;
    std::uint64_t pingMs;
  } cases[] = {
      {"30000000", std::nullopt, 15000},
      {"30000000", "4242", 15000},
      {"30000000", "4243", 0},  // meant for another process
      {"30000000", "x", 0},
      {std::nullopt, std::nullopt, 0},
      {"", std::nullopt, 0},
      {"0", std::nullopt, 0},
      {"abc", std::nullopt, 0},
      {"-5", std::nullopt, 0},
      {" 100", std::nullopt, 0},
      {"100s", std::nullopt, 0},
      {"99999999999999999999999", std::nullopt, 0},  // past 64 bits
      {"1", std::nullopt, 1},                        // a millisecond at least
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watchdogPingMs(c.usec, c.pid, self), c.pingMs)
        << c.usec.value_or("(unset)") << " " << c.pid.value_or("(unset)");
  }
}

// The manager's end: a datagram socket bound in a temporary folder.
class ManagerSocket {
 public:
  explicit ManagerSocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~ManagerSocket() { ::close(fd_); }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;

  bool bound() const { return bound_; }
  // Every datagram that waits, oldest first.
  std::vector<std::string> take() {
    std::vector<std::string> messages;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) >= 0)
      messages.emplace_back(buffer, static_cast<std::size_t>(got));
    return messages;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotifier, TellsReadinessPingsStatusAndTheStop) {
  TempDir dir;
  ManagerSocket manager(dir.path() + "/notify");
  ASSERT_TRUE(manager.bound());
  ServiceNotifier notifier(platform::NotifySocket::open(dir.path() + "/notify"), 100);
  ASSERT_TRUE(notifier.active());

  notifier.ready(1000, 0, 0);
  EXPECT_THAT(manager.take(),
              ElementsAre("READY=1\nSTATUS=0 web users, 0 hub connections\nWATCHDOG=1"));
  EXPECT_EQ(notifier.nextDeadline(), 1100u);

  notifier.afterTurn(1099, 0, 0);
  EXPECT_THAT(manager.take(), IsEmpty()) << "no ping before it is due";
  notifier.afterTurn(1100, 0, 0);
  EXPECT_THAT(manager.take(), ElementsAre("WATCHDOG=1"));

  // A change within the period waits for its end, and says the latest counts.
  notifier.afterTurn(1150, 3, 2);
  EXPECT_THAT(manager.take(), IsEmpty());
  EXPECT_EQ(notifier.nextDeadline(), 1200u) << "the next ping comes first";
  notifier.afterTurn(1200, 4, 3);
  EXPECT_THAT(manager.take(), ElementsAre("WATCHDOG=1"));
  notifier.afterTurn(2000, 4, 3);
  EXPECT_THAT(manager.take(), ElementsAre("WATCHDOG=1\nSTATUS=4 web users, 3 hub connections"));
  // Counts that did not change are not said again.
  notifier.afterTurn(3050, 4, 3);
  EXPECT_THAT(manager.take(), ElementsAre("WATCHDOG=1"));

  notifier.stopping();
  notifier.stopping();
  EXPECT_THAT(manager.take(), ElementsAre("STOPPING=1\nSTATUS=Stopping"));
  // The stop still pings (the manager kills a stop that hangs), with no status.
  notifier.afterTurn(4000, 0, 0);
  EXPECT_THAT(manager.take(), ElementsAre("WATCHDOG=1"));
}

TEST(ServiceNotifier, WithoutAWatchdogSaysOnlyWhatChanged) {
  TempDir dir;
  ManagerSocket manager(dir.path() + "/notify");
  ASSERT_TRUE(manager.bound());
  ServiceNotifier notifier(platform::NotifySocket::open(dir.path() + "/notify"), 0);
  notifier.ready(0, 0, 0);
  EXPECT_THAT(manager.take(), ElementsAre("READY=1\nSTATUS=0 web users, 0 hub connections"));
  EXPECT_EQ(notifier.nextDeadline(), UINT64_MAX);
  notifier.afterTurn(500, 1, 1);
  EXPECT_EQ(notifier.nextDeadline(), 1000u) << "a change waiting wakes the loop";
  notifier.afterTurn(1000, 1, 1);
  EXPECT_THAT(manager.take(), ElementsAre("STATUS=1 web users, 1 hub connections"));
  EXPECT_EQ(notifier.nextDeadline(), UINT64_MAX);
}

// Names that cannot be used make a closed socket that sends nothing and a
// notifier that sets no deadline; a manager gone loses the datagrams quietly.
TEST(ServiceNotifier, ANameThatCannotBeUsedSendsNothing) {
  using Problem = platform::NotifySocket::Problem;
  const struct {
    std::string name;
    Problem problem;
  } cases[] = {{"", Problem::NotAsked},
               {"relative/path", Problem::BadName},
               {"@", Problem::BadName},
               {"/" + std::string(200, 'x'), Problem::TooLong},
               {"@" + std::string(200, 'x'), Problem::TooLong}};
  for (const auto& c : cases) {
    platform::NotifySocket socket = platform::NotifySocket::open(c.name);
    EXPECT_FALSE(socket.isOpen()) << c.name;
    EXPECT_EQ(socket.problem(), c.problem) << c.name;
    ServiceNotifier notifier(std::move(socket), 100);
    notifier.ready(0, 0, 0);
    EXPECT_EQ(notifier.nextDeadline(), UINT64_MAX) << c.name;
  }
  ServiceNotifier nobody(platform::NotifySocket::open("/nonexistent/notify"), 100);
  EXPECT_TRUE(nobody.active());
  nobody.ready(0, 0, 0);
  nobody.afterTurn(100, 1, 1);
  nobody.stopping();
}

}  // namespace
