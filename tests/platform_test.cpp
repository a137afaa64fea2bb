// The platform layer against the real system: non-blocking listen, accept and
// connect on loopback, read and write outcomes (end, reset, no SIGPIPE), the
// Poller's tokens and interest, the WakeSignal across threads, running out of
// descriptors, the open-file limit and the count of open descriptors, the
// console (its writes that never wait, for each kind of console), the clock
// and local time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ConsoleOutput.h"
#include "platform/Poller.h"
#include "platform/ProcessSetup.h"
#include "platform/SocketCalls.h"
#include "platform/WakeSignal.h"
#include "tests/support/Loopback.h"
#include "tests/support/PosixProbes.h"

using namespace tolvane;

namespace {

using namespace platform;

// Waits generously until `token` is reported with every flag `wanted` asks for.
std::optional<Readiness> waitForToken(Poller& poller, std::uint64_t token, unsigned wanted) {
  std::vector<Readiness> ready;
  const std::uint64_t deadline = monotonicMilliseconds() + loopback::kPatience;
  while (monotonicMilliseconds() < deadline) {
    poller.wait(ready, 50);
    for (const Readiness& r : ready) {
      if (r.token != token) continue;
      if (((wanted & kReadable) == 0 || r.readable) && ((wanted & kWritable) == 0 || r.writable))
        return r;
    }
  }
  return std::nullopt;
}

// Whether `token` is reported right now, without waiting.
bool reportedNow(Poller& poller, std::uint64_t token) {
  std::vector<Readiness> ready;
  poller.wait(ready, 0);
  for (const Readiness& r : ready) {
    if (r.token == token) return true;
  }
  return false;
}

// Our non-blocking end of a loopback connection, its connect finished, and
// the test's blocking end.
struct Connection {
  SocketHandle mine = kNoSocket;
  loopback::Peer peer;
  ~Connection() { closeSocket(mine); }
};

void connectTo(loopback::Listener& listener, Connection& c) {
  const ConnectStart start = startConnect(loopbackAddress(), listener.port());
  ASSERT_NE(start.handle, kNoSocket) << errorText(start.error);
  c.mine = start.handle;
  c.peer = listener.accept();
  ASSERT_TRUE(c.peer.valid());
  Poller poller;
  ASSERT_TRUE(poller.watch(c.mine, kWritable, 1));
  ASSERT_TRUE(waitForToken(poller, 1, kWritable));
  ASSERT_EQ(connectError(c.mine), 0);
}

TEST(ConnectTest, ReachesALoopbackListenerWithoutWaiting) {
  loopback::Listener listener;
  const ConnectStart start = startConnect(loopbackAddress(), listener.port());
  ASSERT_NE(start.handle, kNoSocket) << errorText(start.error);
  EXPECT_TRUE(loopback::isNonBlocking(start.handle));
  Poller poller;
  ASSERT_TRUE(poller.watch(start.handle, kWritable, 5));
  // Loopback may finish the handshake inside the call; either way it becomes writable.
  EXPECT_TRUE(waitForToken(poller, 5, kWritable));
  EXPECT_EQ(connectError(start.handle), 0);
  EXPECT_TRUE(listener.accept().valid());
  closeSocket(start.handle);
}

TEST(ConnectTest, AClosedPortIsRefusedAtOnceOrOnceWritable) {
  std::uint16_t port = 0;
  loopback::Peer portHolder = loopback::holdUnlistenedPort(&port);
  const ConnectStart start = startConnect(loopbackAddress(), port);
  int error = start.error;
  if (start.handle != kNoSocket) {
    ASSERT_TRUE(start.inProgress);
    Poller poller;
    ASSERT_TRUE(poller.watch(start.handle, kWritable, 3));
    const std::optional<Readiness> r = waitForToken(poller, 3, kWritable);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->hangup);
    error = connectError(start.handle);
    closeSocket(start.handle);
  }
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_EQ(errorText(error), "Connection refused");
}

TEST(ListenTest, NonBlockingListenerAcceptsNonBlockingConnectionsAndKeepsItsPort) {
  const OpenResult listener = listenTcp(0, 16, loopbackAddress());
  ASSERT_NE(listener.handle, kNoSocket) << errorText(listener.error);
  const std::uint16_t port = localPort(listener.handle);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(loopback::isNonBlocking(listener.handle));

  const OpenResult nobody = acceptConnection(listener.handle);
  EXPECT_EQ(nobody.handle, kNoSocket);
  EXPECT_TRUE(isWouldBlock(nobody.error));

  const OpenResult busy = listenTcp(port, 16);
  EXPECT_EQ(busy.handle, kNoSocket) << "another socket listens on the port";
  EXPECT_EQ(busy.error, EADDRINUSE);

  loopback::Peer client = loopback::connectTo(port);
  ASSERT_TRUE(loopback::waitForConnection(listener.handle));
  const OpenResult accepted = acceptConnection(listener.handle);
  ASSERT_NE(accepted.handle, kNoSocket);
  EXPECT_TRUE(loopback::isNonBlocking(accepted.handle));
  closeSocket(accepted.handle);

  // The accept tells the peer's address, here another loopback address.
  loopback::Peer other = loopback::connectFrom(0x7f000305, port);  // 127.0.3.5
  ASSERT_TRUE(other.valid());
  ASSERT_TRUE(loopback::waitForConnection(listener.handle));
  std::uint32_t peer = 0;
  const OpenResult fromOther = acceptConnection(listener.handle, &peer);
  ASSERT_NE(fromOther.handle, kNoSocket);
  EXPECT_EQ(peer, 0x7f000305u);
  closeSocket(fromOther.handle);
  closeSocket(listener.handle);
}

TEST(IoTest, ReadsReportWouldBlockProgressAndTheEnd) {
  loopback::Listener listener;
  Connection c;
  ASSERT_NO_FATAL_FAILURE(connectTo(listener, c));
  char buffer[16];

  IoResult r = receiveSome(c.mine, buffer, sizeof buffer);
  EXPECT_EQ(r.status, IoStatus::WouldBlock);

  ASSERT_TRUE(c.peer.sendAll(std::string_view("a\0c", 3)));
  ASSERT_TRUE(loopback::waitForReadableBytes(c.mine, 3));
  r = receiveSome(c.mine, buffer, sizeof buffer);
  EXPECT_EQ(r.status, IoStatus::Progress);
  EXPECT_EQ(std::string(buffer, r.bytes), std::string("a\0c", 3));

  shutdownSending(c.peer.fd());
  ASSERT_TRUE(loopback::waitForPeerEnd(c.mine));
  EXPECT_EQ(receiveSome(c.mine, buffer, sizeof buffer).status, IoStatus::Ended);
  // Half-closed: our side can still answer.
  r = sendSome(c.mine, "reply", 5);
  EXPECT_EQ(r.status, IoStatus::Progress);
  EXPECT_EQ(r.bytes, 5u);
  closeSocket(c.mine);
  c.mine = kNoSocket;
  EXPECT_EQ(c.peer.readUntilEnd(loopback::kPatience), "reply");
}

// SIGPIPE's default action ends the process, so surviving these sends shows
// that none was raised.
TEST(IoTest, AResetPeerFailsReadsAndWritesWithoutASignal) {
  loopback::Listener listener;
  Connection c;
  ASSERT_NO_FATAL_FAILURE(connectTo(listener, c));
  c.peer.closeWithReset();
  ASSERT_TRUE(loopback::waitForError(c.mine));
  char buffer[16];
  const IoResult read = receiveSome(c.mine, buffer, sizeof buffer);
  EXPECT_EQ(read.status, IoStatus::Failed);
  EXPECT_EQ(read.error, ECONNRESET);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(sendSome(c.mine, "hello", 5).status, IoStatus::Failed);
  }
}

TEST(LookupTest, DottedQuadsAndLocalhostGiveNetworkOrderAddresses) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    std::uint32_t address = 0;
    ASSERT_TRUE(lookupIPv4(host, &address));
    EXPECT_EQ(address, loopbackAddress());
  }
}

TEST(PollerTest, ReportsEachDescriptorUnderItsTokenForWhatItWatches) {
  loopback::Listener listener;
  Connection a, b;
  ASSERT_NO_FATAL_FAILURE(connectTo(listener, a));
  ASSERT_NO_FATAL_FAILURE(connectTo(listener, b));
  Poller poller;
  ASSERT_TRUE(poller.valid());
  ASSERT_TRUE(poller.watch(a.mine, kReadable, 7));
  ASSERT_TRUE(poller.watch(b.mine, kWritable, 9));

  const std::optional<Readiness> writable = waitForToken(poller, 9, kWritable);
  ASSERT_TRUE(writable);
  EXPECT_FALSE(writable->readable);
  EXPECT_FALSE(reportedNow(poller, 7)) << "nothing to read yet";

  ASSERT_TRUE(a.peer.sendAll("x"));
  const std::optional<Readiness> readable = waitForToken(poller, 7, kReadable);
  ASSERT_TRUE(readable);
  EXPECT_FALSE(readable->writable) << "not watched for writing";
  EXPECT_TRUE(reportedNow(poller, 7)) << "level-triggered: still ready until read";

  // watch() again changes the interest in place.
  ASSERT_TRUE(poller.watch(a.mine, kWritable, 8));
  const std::optional<Readiness> changed = waitForToken(poller, 8, kWritable);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->readable);
  ASSERT_TRUE(poller.watch(b.mine, kNoInterest, 9));
  EXPECT_FALSE(reportedNow(poller, 9));

  poller.forget(a.mine);
  EXPECT_FALSE(reportedNow(poller, 8));
  poller.forget(a.mine);  // twice is harmless
  std::vector<Readiness> ready;
  EXPECT_EQ(poller.wait(ready, 0), 0u) << "nothing left that is watched for what it is ready for";
}

TEST(PollerTest, ReportsThePeersEndAndReset) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "end");
    loopback::Listener listener;
    Connection c;
    ASSERT_NO_FATAL_FAILURE(connectTo(listener, c));
    Poller poller;
    ASSERT_TRUE(poller.watch(c.mine, kReadable, 4));
    if (reset) {
      c.peer.closeWithReset();
    } else {
      c.peer.close();
    }
    const std::optional<Readiness> r = waitForToken(poller, 4, kReadable);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hangup, reset);
  }
}

// Closing a descriptor drops it from epoll behind the Poller's back; the
// system hands the same number to the next socket, which must be watchable.
TEST(PollerTest, AReusedDescriptorNumberIsWatchedAgain) {
  loopback::Listener listener;
  Poller poller;
  Connection first;
  ASSERT_NO_FATAL_FAILURE(connectTo(listener, first));
  ASSERT_TRUE(poller.watch(first.mine, kReadable, 1));
  const SocketHandle number = first.mine;
  closeSocket(first.mine);
  first.mine = kNoSocket;

  Connection second;
  ASSERT_NO_FATAL_FAILURE(connectTo(listener, second));
  if (second.mine != number) GTEST_SKIP() << "the system did not reuse the number";
  ASSERT_TRUE(poller.watch(second.mine, kReadable, 2));
  ASSERT_TRUE(second.peer.sendAll("x"));
  EXPECT_TRUE(waitForToken(poller, 2, kReadable));
  EXPECT_FALSE(reportedNow(poller, 1));
}

TEST(WakeSignalTest, WakesAPollerWaitFromAnotherThreadUntilDrained) {
  WakeSignal wake;
  ASSERT_TRUE(wake.valid());
  Poller poller;
  ASSERT_TRUE(poller.watch(wake.handle(), kReadable, 42));
  EXPECT_FALSE(reportedNow(poller, 42));

  std::thread other([&] {
    wake.signal();
    wake.signal();
  });
  std::vector<Readiness> ready;
  const std::uint64_t deadline = monotonicMilliseconds() + loopback::kPatience;
  while (ready.empty() && monotonicMilliseconds() < deadline)
    poller.wait(ready, loopback::kPatience);
  other.join();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].token, 42u);
  EXPECT_TRUE(ready[0].readable);

  wake.drain();  // one drain takes both signals
  EXPECT_FALSE(reportedNow(poller, 42));
  wake.drain();  // nothing to drain: returns at once
  wake.signal();
  EXPECT_TRUE(reportedNow(poller, 42));
}

// The listener keeps the connection queued while no descriptor is free; the
// spare, once closed, gives accept exactly the room it needs.
TEST(DescriptorTest, TheSpareMakesRoomToAcceptWhenDescriptorsRunOut) {
  const OpenResult listener = listenTcp(0, 16, loopbackAddress());
  ASSERT_NE(listener.handle, kNoSocket);
  loopback::Peer client = loopback::connectTo(localPort(listener.handle));
  ASSERT_TRUE(loopback::waitForConnection(listener.handle));
  const SocketHandle spare = openSpareDescriptor();
  ASSERT_NE(spare, kNoSocket);

  rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(spare) + 1;  // every number up to the spare's is taken
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const OpenResult starved = acceptConnection(listener.handle);
  closeSocket(spare);
  const OpenResult accepted = acceptConnection(listener.handle);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

  EXPECT_EQ(starved.handle, kNoSocket);
  EXPECT_TRUE(isOutOfDescriptors(starved.error)) << errorText(starved.error);
  EXPECT_EQ(accepted.handle, spare);
  closeSocket(accepted.handle);
  closeSocket(listener.handle);
}

TEST(ProcessSetupTest, RaisesTheOpenFileSoftLimitToTheHardLimit) {
  rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = before.rlim_cur > 256 ? 256 : before.rlim_cur;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const std::uint64_t raised = raiseOpenFileLimit();
  rlimit after;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  ::setrlimit(RLIMIT_NOFILE, &before);

  EXPECT_EQ(raised, after.rlim_cur == RLIM_INFINITY ? UINT64_MAX : after.rlim_cur)
      << "the limit in force";
  EXPECT_GE(raised, lowered.rlim_cur);
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(raised, before.rlim_max);
  }
}

// In a child process, so that the signal disposition here stays the default.
// The count a scrape reports, taken in one call, is the folder's count of
// entries, and moves with each descriptor opened and closed.
TEST(ProcessSetupTest, OpenDescriptorsAreCountedAsTheSystemListsThem) {
  // The folder read lists ".", ".." and the descriptor that reads it.
  const auto listed = [] {
    return static_cast<std::uint64_t>(loopback::openDescriptorCount() - 3);
  };
  const std::uint64_t before = openDescriptorCount();
  EXPECT_EQ(before, listed());
  std::vector<int> opened;
  for (int i = 0; i < 100; ++i) opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(openDescriptorCount(), before + 100);
  EXPECT_EQ(openDescriptorCount(), listed());
  for (const int fd : opened) ::close(fd);
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(ProcessSetupTest, AConsoleWhoseReaderIsGoneDoesNotEndTheProcess) {
  const auto writeToBrokenPipe = [](bool ignore) {
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(2);
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    if (ignore) ignoreBrokenPipe();
    writeConsole("nobody reads this\n");
    ::close(STDOUT_FILENO);
    writeConsole("nor this\n");  // a closed console: the line is lost, nothing more
    std::_Exit(0);
  };
  EXPECT_EXIT(writeToBrokenPipe(true), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(writeToBrokenPipe(false), testing::KilledBySignal(SIGPIPE), "") << "the probe itself";
}

// A console of each kind that does not read: its writer's end, and the end
// the test reads (made non-blocking: it is the test's own).
struct StalledConsole {
  const char* kind;
  int writer = -1;
  int reader = -1;
  ~StalledConsole() {
    if (writer >= 0) ::close(writer);
    if (reader >= 0) ::close(reader);
  }
};

void openStalled(StalledConsole& console) {
  int ends[2] = {-1, -1};
  const std::string kind = console.kind;
  if (kind == "pipe") {
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    console.reader = ends[0];
    console.writer = ends[1];
  } else if (kind == "socket") {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    console.reader = ends[0];
    console.writer = ends[1];
  } else {  // a terminal: the program's end of a pseudo-terminal
    console.reader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(console.reader, 0);
    ASSERT_EQ(::grantpt(console.reader), 0);
    ASSERT_EQ(::unlockpt(console.reader), 0);
    console.writer = ::open(::ptsname(console.reader), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(console.writer, 0);
  }
  ::fcntl(console.reader, F_SETFL, O_NONBLOCK);
}

// Each kind of console takes what it holds and then nothing, without the
// write ever waiting; once read, it takes more. The descriptor it was given
// stays blocking, as others may share it.
TEST(ConsoleOutputTest, TakesWhatTheConsoleHoldsAndNeverWaits) {
  for (const char* kind : {"pipe", "socket", "terminal"}) {
    SCOPED_TRACE(kind);
    StalledConsole console{kind};
    openStalled(console);
    if (HasFatalFailure()) return;
    ConsoleOutput output = ConsoleOutput::forDescriptor(console.writer);
    const std::string chunk(65536, 'x');
    std::size_t taken = 0;
    std::size_t last = chunk.size();
    for (int i = 0; i < 1000 && last > 0; ++i) taken += last = output.writeSome(chunk);
    EXPECT_EQ(last, 0u) << "the console took every byte offered: " << taken;
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(::fcntl(console.writer, F_GETFL) & O_NONBLOCK, 0);
    char buffer[65536];
    std::size_t read = 0;
    ssize_t count;
    while ((count = ::read(console.reader, buffer, sizeof buffer)) > 0)
      read += static_cast<std::size_t>(count);
    EXPECT_GT(read, 0u);
    EXPECT_GT(output.writeSome("more\n"), 0u);
  }
}

// A console whose reader is gone is done with everything, at once and
// without a signal (the process here has SIGPIPE at its default).
TEST(ConsoleOutputTest, AReaderGoneTakesEverythingAsLost) {
  for (const bool socket : {false, true}) {
    int ends[2];
    ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                     : ::pipe2(ends, O_CLOEXEC),
              0);
    ::close(ends[0]);
    const auto writeToGone = [&] {
      if (!socket) ::signal(SIGPIPE, SIG_IGN);  // the service's start does the same
      ConsoleOutput output = ConsoleOutput::forDescriptor(ends[1]);
      std::_Exit(output.writeSome("nobody reads this\n") == 18 ? 0 : 1);
    };
    EXPECT_EXIT(writeToGone(), testing::ExitedWithCode(0), "") << (socket ? "socket" : "pipe");
    ::close(ends[1]);
  }
}

TEST(ClockTest, MonotonicTimeNeverGoesBackAndSleepsNeverWakeEarly) {
  std::uint64_t previous = monotonicMilliseconds();
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = monotonicMilliseconds();
    ASSERT_GE(now, previous);
    previous = now;
  }
  sleepMilliseconds(0);
  const std::uint64_t before = monotonicMilliseconds();
  sleepMilliseconds(20);
  EXPECT_GE(monotonicMilliseconds() - before, 20u);
}

TEST(ClockTest, ASignalDoesNotCutTheSleepShort) {
  std::uint64_t slept = 0;
  {
    posixprobe::AlarmStorm storm(2000);
    const std::uint64_t before = monotonicMilliseconds();
    sleepMilliseconds(30);
    slept = monotonicMilliseconds() - before;
  }
  ASSERT_GT(posixprobe::AlarmStorm::caught(), 0) << "the sleep was never interrupted";
  EXPECT_GE(slept, 30u);
}

// A fixed zone 5:30 east of UTC tells local time apart from UTC and from
// any whole-hour offset.
TEST(ClockTest, LocalTimeFollowsTheTimeZone) {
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

// The journal's stream is the one descriptor whose device and inode
// JOURNAL_STREAM names; any other descriptor, or a value that is not two
// decimal numbers, is no journal.
TEST(ProcessSetupTest, TellsTheJournalsStreamByItsDeviceAndInode) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  struct stat status {};
  ASSERT_EQ(::fstat(ends[1], &status), 0);
  const std::string named = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  const struct {
    std::string value;
    bool journal;
  } cases[] = {{named, true},        {named + "x", false},
               {named + ":", false}, {":" + std::to_string(status.st_ino), false},
               {"", false},          {std::to_string(status.st_dev) + ":", false},
               {"abc", false}};
  for (const auto& c : cases) {
    ::setenv("JOURNAL_STREAM", c.value.c_str(), 1);
    EXPECT_EQ(isJournalStream(ends[1]), c.journal) << c.value;
  }
  int other[2];
  ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
  ::setenv("JOURNAL_STREAM", named.c_str(), 1);
  EXPECT_FALSE(isJournalStream(other[1])) << "another pipe";
  ::close(other[0]);
  ::close(other[1]);
  EXPECT_FALSE(isJournalStream(-1));
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(isJournalStream(ends[1]));
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
