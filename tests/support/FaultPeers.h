// Peers and process conditions for the fault tests of the service: clients
// with a tiny receive window or a half-closed side, a hub address whose
// accept queue is full (connects to it hang), a child whose open-file limit
// is lowered while it runs, its descriptors and memory as /proc shows them,
// a child stopped and resumed, and the service run
// with a console pipe whose reader the test can close. Each object undoes
// what it did when destroyed; all waits take an upper bound.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/Loopback.h"

namespace tolvane {

namespace faults {

// Connects to 127.0.0.1:port with SO_RCVBUF set first, so that the window
// it advertises stays small and a large reply cannot be taken at once.
loopback::Peer connectWithSmallWindow(std::uint16_t port, int receiveBuffer = 4096);
// Ends the peer's sending side (a FIN); it can still read.
void halfClose(const loopback::Peer& peer);
// Waits until everything the peer sent has been acknowledged by the other
// side's system: a reset after it can no longer take those bytes back.
bool waitUntilAcknowledged(const loopback::Peer& peer, int timeoutMs = loopback::kPatience);
// Whether the peer's connection has neither ended nor broken yet: no FIN,
// no reset, no error pending.
bool stillOpen(const loopback::Peer& peer);

// A loopback listener with a backlog of 0 that the test accepts from by hand;
// once fill() has queued one connection that is never accepted, new SYNs are
// dropped, so a connect to it neither succeeds nor fails until it gives up.
class FullListener {
 public:
  FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener();

  std::uint16_t port() const { return port_; }
  loopback::Peer accept(int timeoutMs = loopback::kPatience);
  // Queues connections nobody accepts until the queue is full; false if the
  // first one could not be made.
  bool fill();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  loopback::Peer queued_;
};

// The soft open-file limit of a running process lowered to `limit`: the
// descriptors it holds at or above that number stay open and usable, but no
// new one is given a number at or above it. Restored by restore() or at the end.
class DescriptorSqueeze {
 public:
  DescriptorSqueeze(pid_t pid, rlim_t limit);
  DescriptorSqueeze(const DescriptorSqueeze&) = delete;
  DescriptorSqueeze& operator=(const DescriptorSqueeze&) = delete;
  ~DescriptorSqueeze();

  bool applied() const { return saved_.has_value(); }
  bool restore();

 private:
  pid_t pid_;
  std::optional<rlimit> saved_;
};

// The lowest descriptor number the process has not open; -1 if it cannot be read.
int lowestUnusedDescriptorOf(pid_t pid);
// How many descriptors the process holds now; -1 if it cannot be read.
int openDescriptorsOf(pid_t pid);
// Waits until the process holds exactly `count` descriptors.
bool waitForOpenDescriptors(pid_t pid, int count, int timeoutMs = loopback::kPatience);
// The soft and hard open-file limits of a running process, as
// /proc/<pid>/limits shows them ("Max open files  64  64  files").
std::string openFileLimitsOf(pid_t pid);
// A "kB" line of /proc/<pid>/status ("VmRSS", or "VmHWM" for the peak), in
// kilobytes; -1 if it cannot be read.
long statusKilobytesOf(pid_t pid, std::string_view field);

// Waits until every loopback TCP connection with an end on `port` has its
// bytes read by the receiving program: nothing waiting to be sent or read on
// either side (as /proc/net/tcp shows them). A hub's flood is then all in the
// service's hands.
bool waitUntilDrained(std::uint16_t port, int timeoutMs = loopback::kPatience);
// Whether a connect of this machine to 127.0.0.1:port is under way, sent
// and not yet answered (SYN-SENT in /proc/net/tcp): a connect to a
// FullListener that hangs shows here.
bool connectUnderWay(std::uint16_t port);
// Whether the program at the other end of the peer's loopback connection
// still holds it open (its socket established in /proc/net/tcp). One that
// closed with bytes still queued puts its end behind them, where the peer
// sees it only once it has read them all; this tells at once.
bool otherEndOpen(const loopback::Peer& peer);

// SIGSTOP until destroyed (or resume()), waiting until the process is stopped:
// whatever arrives meanwhile is waiting all at once when it goes on.
class PausedProcess {
 public:
  explicit PausedProcess(pid_t pid);
  PausedProcess(const PausedProcess&) = delete;
  PausedProcess& operator=(const PausedProcess&) = delete;
  ~PausedProcess() { resume(); }

  bool stopped() const { return stopped_; }
  void resume();

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// The service run with its standard output on a pipe that the test reads
// until it chooses to close its end; standard error goes to a file, read at
// the end. Killed and reaped when destroyed.
class ConsolePipeService {
 public:
  // closeReaderAtOnce: the read end is closed before the child runs, as
  // with "tolvane | head -c 0".
  ConsolePipeService(const std::string& executable, const std::string& workingDirectory,
                     const std::string& errorFile, bool closeReaderAtOnce);
  ConsolePipeService(const ConsolePipeService&) = delete;
  ConsolePipeService& operator=(const ConsolePipeService&) = delete;
  ~ConsolePipeService();

  bool started() const { return pid_ > 0; }
  // Reads the console until it holds `text`; false on time-out or end.
  bool readUntil(std::string_view text, int timeoutMs = loopback::kPatience);
  const std::string& console() const { return console_; }
  void closeReader();
  // The process still runs (it has not exited nor been killed).
  bool running();

 private:
  pid_t pid_ = -1;
  int reader_ = -1;
  std::string console_;
};

}  // namespace faults

}  // namespace tolvane
