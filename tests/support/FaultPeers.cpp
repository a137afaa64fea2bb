/*
 * Puts a process and its TCP connections into awkward states on Linux, such as a small receive
 * window, a full accept queue, a lowered descriptor limit, a stopped process or a console pipe
 * without a reader. Other functions observe the results from outside, through /proc, poll and
 * ioctl, without help from the observed process. The waiting functions repeat such a check until
 * it holds or a steady-clock deadline passes. DescriptorSqueeze and ConsolePipeService undo their
 * effect on destruction, by restoring the limit and by killing and reaping the child.
 */
#include "tests/support/FaultPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/Loopback.h"

namespace tolvane {

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

// The descriptor numbers the process has open, as a table by number.
std::vector<bool> usedDescriptors(pid_t pid, bool* ok) {
  std::vector<bool> used;
  std::error_code error;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    // The table grows to the highest number seen: descriptors 0, 1 and 5 give six entries, with 2,
    // 3 and 4 false. If pid is the calling process, the descriptor that lists the folder is
    // counted too.
    if (fd >= static_cast<int>(used.size())) used.resize(static_cast<std::size_t>(fd) + 1);
    used[static_cast<std::size_t>(fd)] = true;
  }
  *ok = !error;
  return used;
}

// The state letter of /proc/<pid>/stat ('T' when stopped), or 0.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself contain spaces or ')', so the fields are
  // counted from the last one: "12 (a b) T 1" gives 'T'.
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

}  // namespace

loopback::Peer connectWithSmallWindow(std::uint16_t port, int receiveBuffer) {
  // The buffer size has to be set before connect, because the window the kernel offers during the
  // handshake depends on it.
  loopback::Peer peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  const sockaddr_in address = loopback::loopbackAddress(port);
  if (::connect(peer.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return loopback::Peer();
  return peer;
}

void halfClose(const loopback::Peer& peer) { ::shutdown(peer.fd(), SHUT_WR); }

bool waitUntilAcknowledged(const loopback::Peer& peer, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int unacknowledged = 0;
    // SIOCOUTQ counts bytes not yet sent as well as those sent but unacknowledged. Zero means the
    // other kernel has them, not that the application there has read them.
    if (::ioctl(peer.fd(), SIOCOUTQ, &unacknowledged) != 0) return false;
    if (unacknowledged == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool stillOpen(const loopback::Peer& peer) {
  // POLLRDHUP is reported only when asked for, POLLHUP and POLLERR in any case. A FIN from the
  // other side therefore counts as closed, even with data still unread.
  pollfd entry{peer.fd(), POLLRDHUP, 0};
  if (::poll(&entry, 1, 0) < 0) return false;
  return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// ---- FullListener ----

FullListener::FullListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback::loopbackAddress(0);
  socklen_t length = sizeof address;
  sockaddr_in bound{};
  // Binding to port 0 lets the kernel choose, so the number must be read back; port_ is set only
  // when all three calls succeed.
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd_, 0) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port_ = ntohs(bound.sin_port);
  }
}

FullListener::~FullListener() {
  if (fd_ >= 0) ::close(fd_);
}

loopback::Peer FullListener::accept(int timeoutMs) {
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) <= 0) return loopback::Peer();
  return loopback::Peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

// With a backlog of 0 the queue holds one finished handshake; the kernel
// drops every SYN that comes while it is there.
bool FullListener::fill() {
  // The kernel completes this handshake without an accept(), and that is what occupies the queue.
  // Calling accept() takes the connection out and makes room again.
  queued_ = loopback::connectTo(port_);
  return queued_.valid();
}

// ---- DescriptorSqueeze ----

DescriptorSqueeze::DescriptorSqueeze(pid_t pid, rlim_t limit) : pid_(pid) {
  rlimit old;
  if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &old) != 0) return;
  rlimit lowered = old;
  // Only the soft limit drops. With the hard limit untouched, raising it back needs no privilege;
  // descriptors already open stay open, and only new ones are refused.
  lowered.rlim_cur = limit;
  if (::prlimit(pid_, RLIMIT_NOFILE, &lowered, nullptr) != 0) return;
  saved_ = old;
}

DescriptorSqueeze::~DescriptorSqueeze() { restore(); }

bool DescriptorSqueeze::restore() {
  if (!saved_) return false;
  const bool restored = ::prlimit(pid_, RLIMIT_NOFILE, &*saved_, nullptr) == 0;
  // Forgetting the saved limit makes a second call return false and leaves the destructor nothing
  // to do.
  saved_.reset();
  return restored;
}

int lowestUnusedDescriptorOf(pid_t pid) {
  bool ok = false;
  const std::vector<bool> used = usedDescriptors(pid, &ok);
  if (!ok) return -1;
  // The kernel hands out the lowest free number: with 0, 1, 2 and 4 open this gives 3, and a soft
  // limit of 3 would make the next open fail. Without a gap the result is the table's size.
  std::size_t lowest = 0;
  while (lowest < used.size() && used[lowest]) ++lowest;
  return static_cast<int>(lowest);
}

// One line of /proc/net/tcp: "sl local rem st tx_queue:rx_queue ...", the
// addresses as hexadecimal "ADDR:PORT".
bool connectionIsDrained(const std::string& line, std::uint16_t port, bool* concerned) {
  char local[64], remote[64];
  unsigned state = 0;
  unsigned long tx = 0, rx = 0;
  *concerned = false;
  // The width 63 leaves room for the terminator. A line that does not parse counts as drained and
  // not concerned, so it cannot hold up the caller.
  if (std::sscanf(line.c_str(), " %*s %63s %63s %x %lx:%lx", local, remote, &state, &tx, &rx) != 5)
    return true;
  auto portOf = [](const char* address) {
    // The port is hexadecimal: ":1F90" gives 8080.
    const char* colon = std::strchr(address, ':');
    return colon == nullptr ? 0u : static_cast<unsigned>(std::strtoul(colon + 1, nullptr, 16));
  };
  constexpr unsigned kListen = 0x0A;
  // Either end may carry the port, since a loopback connection has a line for each of its sockets.
  // Listeners are left out because their rx_queue counts connections waiting for accept, not
  // bytes.
  if (state == kListen || (portOf(local) != port && portOf(remote) != port)) return true;
  *concerned = true;
  return tx == 0 && rx == 0;
}

bool waitUntilDrained(std::uint16_t port, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    bool drained = true;
    bool any = false;
    while (std::getline(table, line)) {
      bool concerned = false;
      // The call stands left of && so that it runs for every line; the other way round, one
      // undrained line would stop later ones from setting concerned.
      drained = connectionIsDrained(line, port, &concerned) && drained;
      any = any || concerned;
    }
    // Without a connection on the port there is nothing to call drained, so the wait goes on until
    // one shows up.
    if (drained && any) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

namespace {

// The ends and states of every IPv4 TCP socket, as /proc/net/tcp lists them.
struct TcpEntry {
  unsigned localPort = 0;
  unsigned remotePort = 0;
  unsigned state = 0;
};

std::vector<TcpEntry> tcpTable() {
  std::vector<TcpEntry> entries;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    TcpEntry entry;
    // Fields marked with * are skipped and not counted, hence 3. The ports are printed in host
    // order and compare directly with the ntohs results below.
    if (std::sscanf(line.c_str(), " %*s %*x:%x %*x:%x %x", &entry.localPort, &entry.remotePort,
                    &entry.state) == 3)
      entries.push_back(entry);
  }
  return entries;
}

std::uint16_t localPortOf(const loopback::Peer& peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(peer.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

std::uint16_t remotePortOf(const loopback::Peer& peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(peer.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

constexpr unsigned kEstablished = 0x01;
constexpr unsigned kSynSent = 0x02;

}  // namespace

bool connectUnderWay(std::uint16_t port) {
  for (const TcpEntry& entry : tcpTable()) {
    // In this state the SYN has gone out but is unanswered, as happens against a full accept
    // queue.
    if (entry.state == kSynSent && entry.remotePort == port) return true;
  }
  return false;
}

bool otherEndOpen(const loopback::Peer& peer) {
  const unsigned local = localPortOf(peer);
  const unsigned remote = remotePortOf(peer);
  if (local == 0 || remote == 0) return false;
  for (const TcpEntry& entry : tcpTable()) {
    // The other end's line has the ports swapped: for a peer going from 40000 to 5000 it is the
    // one from 5000 to 40000. An end that has already received a FIN is no longer established and
    // gives false.
    if (entry.localPort == remote && entry.remotePort == local) return entry.state == kEstablished;
  }
  return false;
}

int openDescriptorsOf(pid_t pid) {
  bool ok = false;
  const std::vector<bool> used = usedDescriptors(pid, &ok);
  if (!ok) return -1;
  int count = 0;
  for (const bool isUsed : used) count += isUsed ? 1 : 0;
  return count;
}

bool waitForOpenDescriptors(pid_t pid, int count, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // An unreadable process yields -1, which matches no real count, so the wait then runs to its
  // deadline.
  while (openDescriptorsOf(pid) != count) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string openFileLimitsOf(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(sizeof "Max open files" - 1));
    std::string soft, hard;
    fields >> soft >> hard;
    return soft + " " + hard;
  }
  return "";
}

long statusKilobytesOf(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The colon keeps a field from matching a longer name that starts the same way. strtol skips the
  // blanks and stops before the unit.
  const std::string head = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(head, 0) == 0) return std::strtol(line.c_str() + head.size(), nullptr, 10);
  }
  return -1;
}

// ---- PausedProcess ----

PausedProcess::PausedProcess(pid_t pid) : pid_(pid) {
  // kill() returns before the stop has taken effect, so the state is polled until 'T' appears.
  if (::kill(pid_, SIGSTOP) != 0) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(loopback::kPatience);
  while (processState(pid_) != 'T' && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopped_ = processState(pid_) == 'T';
}

void PausedProcess::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
  // Clearing the pid makes a second call harmless: it cannot signal a process that later got the
  // same number.
  pid_ = -1;
  stopped_ = false;
}

// ---- ConsolePipeService ----

ConsolePipeService::ConsolePipeService(const std::string& executable,
                                       const std::string& workingDirectory,
                                       const std::string& errorFile, bool closeReaderAtOnce) {
  int console[2];
  // Both ends close on exec, while the copies made by dup2 stay open. The child thus keeps no read
  // end, and closing reader_ really leaves its console without a reader.
  if (::pipe2(console, O_CLOEXEC) != 0) return;
  const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t child = ::fork();
  if (child == 0) {
    // Between fork and exec: only async-signal-safe calls.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::dup2(console[1], STDOUT_FILENO);
    if (error >= 0) ::dup2(error, STDERR_FILENO);
    // Exit code 126 tells a failed chdir from a failed exec, which gives 127. A relative
    // executable path is resolved from the new directory.
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    char* const arguments[] = {const_cast<char*>(executable.c_str()), nullptr};
    ::execv(arguments[0], arguments);
    ::_exit(127);
  }
  ::close(console[1]);
  if (error >= 0) ::close(error);
  // The parent's write end is closed above; otherwise read() would never report the end of the
  // output after the service exits.
  reader_ = console[0];
  if (closeReaderAtOnce) closeReader();
  pid_ = child > 0 ? child : -1;
}

ConsolePipeService::~ConsolePipeService() {
  closeReader();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool ConsolePipeService::readUntil(std::string_view text, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // console_ keeps all output read so far, so text split over two reads is found, and text seen by
  // an earlier call matches at once.
  while (console_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (reader_ < 0 || left <= 0) return false;
    pollfd entry{reader_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop head, which works out the remaining
    // time again.
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(reader_, buffer, sizeof buffer);
    if (count <= 0) return false;
    console_.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

void ConsolePipeService::closeReader() {
  if (reader_ >= 0) ::close(reader_);
  reader_ = -1;
}

bool ConsolePipeService::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t result;
  while ((result = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // waitpid has reaped the child here, so its number may be reused; clearing pid_ keeps the
  // destructor from killing a stranger. A result of 0 means it still runs.
  if (result == pid_) {
    pid_ = -1;
    return false;
  }
  return result == 0;
}

}  // namespace faults

}  // namespace tolvane
