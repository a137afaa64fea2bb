// The platform layer against the real system: start-up counting, WinSock error
// codes produced by real failing calls, no SIGPIPE on a reset connection, the
// wrapping tick counter, Sleep, local time and the ASCII-only compare.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "tests/support/Loopback.h"
#include "tests/support/PosixProbes.h"

namespace {

using namespace platform;

int fdOf(SOCKET s) { return static_cast<int>(s); }

std::uint32_t loopbackAddress() {
  std::uint32_t address = 0;
  EXPECT_TRUE(lookupHostIPv4("127.0.0.1", &address));
  return address;
}

// A platform socket connected to the listener, in non-blocking mode.
SOCKET connectedNonBlocking(const loopback::Listener& listener) {
  const SOCKET s = tcpSocket();
  EXPECT_EQ(connectIPv4(s, loopbackAddress(), hostToNetworkShort(listener.port())), 0);
  EXPECT_EQ(ioctlNonBlocking(s, true), 0);
  return s;
}

TEST(StartupTest, CountsStartupsAndRefusesOldVersions) {
  ASSERT_EQ(outstandingStartups(), 0) << "nothing in this binary holds a start-up";
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR) << "a clean-up without a start-up";
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(outstandingStartups(), 0);

  struct Case {
    std::uint16_t version;  // low byte major, high byte minor
    bool accepted;
  };
  for (const Case c : {Case{0x0202, true}, Case{0x0302, true}, Case{0x0003, true},
                       Case{0x0101, false}, Case{0x0102, false}, Case{0x0201, false}}) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(WSAStartup(c.version) == 0, c.accepted);
    EXPECT_EQ(outstandingStartups(), c.accepted ? 1 : 0);
    if (c.accepted) {
      EXPECT_EQ(WSACleanup(), 0);
    }
  }

  EXPECT_EQ(WSAStartup(0x0202), 0);
  EXPECT_EQ(WSAStartup(0x0202), 0);
  EXPECT_EQ(outstandingStartups(), 2);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(outstandingStartups(), 0);
}

TEST(LookupTest, NumericAndNamedHostsGiveNetworkOrderAddresses) {
  std::uint32_t address = 0;
  ASSERT_TRUE(lookupHostIPv4("127.0.0.1", &address));
  unsigned char bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  EXPECT_EQ(bytes[0], 127);
  EXPECT_EQ(bytes[3], 1);

  ASSERT_TRUE(lookupHostIPv4("localhost", &address));
  std::memcpy(bytes, &address, sizeof bytes);
  EXPECT_EQ(bytes[0], 127);

  const std::uint16_t port = hostToNetworkShort(0x1234);
  std::memcpy(bytes, &port, sizeof port);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(bytes[1], 0x34);
}

// Each row makes one real call fail and names the WinSock code it must leave.
TEST(LastErrorTest, FailingCallsGiveWinsockCodes) {
  loopback::Listener peerListener;
  const SOCKET connected = connectedNonBlocking(peerListener);
  loopback::Peer accepted = peerListener.accept();

  const SOCKET listener = tcpSocket();
  ASSERT_EQ(bindIPv4Any(listener, 0), 0);
  ASSERT_EQ(listen(listener, 10), 0);
  ASSERT_EQ(ioctlNonBlocking(listener, true), 0);
  const std::uint16_t listenedPort = boundPort(listener);
  std::uint16_t unlistenedPort = 0;
  loopback::Peer portHolder = loopback::holdUnlistenedPort(&unlistenedPort);

  char buffer[16];
  struct Case {
    const char* name;
    std::function<bool()> fails;  // true when the call reported failure
    int code;
  };
  const Case cases[] = {
      {"recv on INVALID_SOCKET", [&] { return recv(INVALID_SOCKET, buffer, 16, 0) == SOCKET_ERROR; },
       WSAENOTSOCK},
      {"closesocket of INVALID_SOCKET", [&] { return closesocket(INVALID_SOCKET) == SOCKET_ERROR; },
       WSAENOTSOCK},
      {"recv with nothing waiting", [&] { return recv(connected, buffer, 16, 0) == SOCKET_ERROR; },
       WSAEWOULDBLOCK},
      {"accept with nobody waiting", [&] { return accept(listener) == INVALID_SOCKET; }, WSAEWOULDBLOCK},
      {"connect to a port nobody listens on",
       [&] {
         const SOCKET s = tcpSocket();
         const bool failed =
             connectIPv4(s, loopbackAddress(), hostToNetworkShort(unlistenedPort)) == SOCKET_ERROR;
         const int code = WSAGetLastError();
         closesocket(s);
         WSASetLastError(code);
         return failed;
       },
       WSAECONNREFUSED},
      {"bind to a port another socket listens on",
       [&] {
         const SOCKET s = tcpSocket();
         const bool failed = bindIPv4Any(s, hostToNetworkShort(listenedPort)) == SOCKET_ERROR;
         const int code = WSAGetLastError();
         closesocket(s);
         WSASetLastError(code);
         return failed;
       },
       WSAEADDRINUSE},
      {"lookup of a name that does not resolve",
       [&] {
         std::uint32_t address = 0;
         return !lookupHostIPv4("no-such-host.invalid", &address);
       },
       WSAHOST_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WSASetLastError(0);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(WSAGetLastError(), c.code);
  }

  // A call that succeeds clears the code again.
  ASSERT_TRUE(accepted.sendAll("x"));
  ASSERT_TRUE(loopback::waitForReadableBytes(fdOf(connected), 1));
  EXPECT_EQ(recv(connected, buffer, 16, 0), 1);
  EXPECT_EQ(WSAGetLastError(), 0);

  closesocket(connected);
  closesocket(listener);
}

TEST(AcceptTest, AcceptedSocketsTakeTheListenersBlockingMode) {
  for (const bool nonBlocking : {true, false}) {
    SCOPED_TRACE(nonBlocking);
    const SOCKET listener = tcpSocket();
    ASSERT_EQ(bindIPv4Any(listener, 0), 0);
    ASSERT_EQ(listen(listener, 10), 0);
    ASSERT_EQ(ioctlNonBlocking(listener, nonBlocking), 0);
    loopback::Peer client = loopback::connectTo(boundPort(listener));
    ASSERT_TRUE(loopback::waitForConnection(fdOf(listener)));

    const SOCKET accepted = accept(listener);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), 0);
    EXPECT_EQ(loopback::isNonBlocking(fdOf(accepted)), nonBlocking);
    closesocket(accepted);
    closesocket(listener);
  }
}

// The default action of SIGPIPE ends the process, so merely surviving these
// sends shows that none was raised.
TEST(SendTest, SendingOnAResetConnectionIsAnErrorNotASignal) {
  loopback::Listener peerListener;
  const SOCKET s = connectedNonBlocking(peerListener);
  loopback::Peer peer = peerListener.accept();
  peer.closeWithReset();
  ASSERT_TRUE(loopback::waitForError(fdOf(s)));

  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(send(s, "hello", 5, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  }
  closesocket(s);
}

class TickTest : public testing::Test {
 protected:
  void TearDown() override { setTickCountOffset(0); }
};

TEST_F(TickTest, WrapsAtTwoToThe32WithUnsignedDifferencesIntact) {
  setTickCountOffset(0);
  const std::uint32_t now = GetTickCount();
  setTickCountOffset(0xFFFFFFFFu - 30u - now);  // 30 ms before the wrap

  const auto clockBefore = std::chrono::steady_clock::now();
  const std::uint32_t start = GetTickCount();
  EXPECT_GE(start, 0xFFFFFFFFu - 1000u) << "the offset moves the counter near its end";
  std::uint32_t previous = start;
  std::uint32_t current = start;
  bool wrapped = false;
  const auto deadline = clockBefore + std::chrono::seconds(10);
  while (!wrapped && std::chrono::steady_clock::now() < deadline) {
    Sleep(1);
    current = GetTickCount();
    EXPECT_LT(static_cast<std::uint32_t>(current - previous), 0x80000000u) << "went backwards";
    wrapped = current < previous;
    previous = current;
  }
  const auto clockAfter = std::chrono::steady_clock::now();
  ASSERT_TRUE(wrapped);

  // The unsigned difference across the wrap is the real elapsed time: never
  // more than the standard clock saw around both readings.
  const std::uint32_t elapsed = current - start;
  const auto clockElapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clockAfter - clockBefore).count();
  EXPECT_GE(elapsed, 1u);
  EXPECT_LE(elapsed, static_cast<std::uint32_t>(clockElapsed) + 1u);
}

TEST(SleepTest, ReturnsAndNeverWakesEarly) {
  Sleep(0);
  Sleep(1);
  const auto before = std::chrono::steady_clock::now();
  Sleep(20);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}

TEST(SleepTest, ASignalDoesNotCutTheSleepShort) {
  std::chrono::steady_clock::duration slept{};
  {
    posixprobe::AlarmStorm storm(2000);
    const auto before = std::chrono::steady_clock::now();
    Sleep(30);
    slept = std::chrono::steady_clock::now() - before;
  }
  ASSERT_GT(posixprobe::AlarmStorm::caught(), 0) << "the sleep was never interrupted";
  EXPECT_GE(slept, std::chrono::milliseconds(30));
}

// A fixed zone 5:30 east of UTC tells local time apart from UTC and from
// any whole-hour offset.
TEST(LocalTimeTest, FollowsTheTimeZone) {
  posixprobe::ScopedTimeZone zone("IST-5:30");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t now = std::time(nullptr);
    const LocalTimeOfDay local = localTimeOfDay();
    if (std::time(nullptr) / 60 != now / 60) continue;  // a minute turned meanwhile
    const int utcMinutes = static_cast<int>((now / 60) % (24 * 60));
    const int expected = (utcMinutes + 5 * 60 + 30) % (24 * 60);
    EXPECT_EQ(local.hour, expected / 60);
    EXPECT_EQ(local.minute, expected % 60);
    return;
  }
  FAIL() << "the minute kept turning";
}

TEST(StricmpTest, FoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"", "", 0},
      {"Nick", "nICK", 0},
      {"ABCXYZ", "abcxyz", 0},
      {"a", "B", -1},
      {"B", "a", 1},
      {"abc", "ABCD", -1},
      {"abcd", "ABC", 1},
      {"Z", "[", 1},      // letters fold to lower case: 'z' sorts after '['
      {"@", "`", -1},     // neighbours of the letters are not letters
      {"[", "{", -1},
      {"\xC4", "\xE4", -1},              // Latin-1 A and a umlaut stay apart
      {"\xC3\x84", "\xC3\xA4", -1},      // so do their UTF-8 forms
      {"\x80", "a", 1},                  // high bytes compare unsigned
      {"caf\xC3\xA9", "CAF\xC3\xA9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int result = _stricmp(c.a, c.b);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
  }
}

}  // namespace
