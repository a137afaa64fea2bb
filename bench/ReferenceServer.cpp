/*
 * Holds both halves of the reference measurement: the loop that serves in a child process, and the
 * parent's handle that starts, probes and ends that child. The constructor passes the port and the
 * idle count as text arguments and returns without waiting for the child to listen, so
 * waitUntilServing has to succeed before the port is used. The loop has no exit of its own once it
 * runs; the destructor's SIGKILL ends it.
 */
#include "bench/ReferenceServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/HttpClient.h"
#include "platform/Platform.h"

namespace {

using platform::SOCKET;

constexpr int kBacklog = 10;  // the service's listener takes the same
constexpr int kReceiveChunk = 4096;
// A reply of the size of an empty poll, with the service's fixed head.
constexpr char kReply[] =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Cache-Control: no-cache\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 4\r\n\r\n"
    "0||\n";

SOCKET listenOn(std::uint16_t port) {
  const SOCKET listener = platform::tcpSocket();
  if (listener == platform::INVALID_SOCKET) return listener;
  if (platform::bindIPv4Any(listener, platform::hostToNetworkShort(port)) != 0 ||
      platform::listen(listener, kBacklog) != 0) {
    platform::closesocket(listener);
    return platform::INVALID_SOCKET;
  }
  // The loop must get past accept when nobody is waiting, or the idle connections would not be
  // received from in that turn.
  platform::ioctlNonBlocking(listener, true);
  return listener;
}

// Connected pairs on loopback that never carry a byte; the client ends are
// what the loop receives from. Both ends stay open for the life of the process.
bool openIdleConnections(int count, std::vector<SOCKET>& received) {
  if (count == 0) return true;
  const SOCKET listener = platform::tcpSocket();
  // Port 0 lets the system pick a free port, which boundPort then reads back for the connects
  // below.
  if (listener == platform::INVALID_SOCKET || platform::bindIPv4Any(listener, 0) != 0 ||
      platform::listen(listener, count) != 0) {
    return false;
  }
  const std::uint16_t port = platform::boundPort(listener);
  std::uint32_t loopback = 0;
  platform::lookupHostIPv4("127.0.0.1", &loopback);
  for (int i = 0; i < count; ++i) {
    const SOCKET client = platform::tcpSocket();
    if (client == platform::INVALID_SOCKET ||
        platform::connectIPv4(client, loopback, platform::hostToNetworkShort(port)) != 0) {
      return false;
    }
    // One thread can do both ends, because connect completes through the listen queue before
    // accept is called. The server end is not stored and not closed, so the client end never sees
    // an end of stream.
    const SOCKET server = platform::accept(listener);
    if (server == platform::INVALID_SOCKET) return false;
    platform::ioctlNonBlocking(client, true);
    received.push_back(client);
  }
  platform::closesocket(listener);
  return true;
}

}  // namespace

int runReferenceServer(std::uint16_t port, int idleConnections) {
  const SOCKET listener = listenOn(port);
  std::vector<SOCKET> idle;
  if (listener == platform::INVALID_SOCKET || !openIdleConnections(idleConnections, idle)) return 1;
  char buffer[kReceiveChunk];
  for (;;) {
    // At most one connection is taken per turn, and serving it costs two sleeps of 1 ms, so the
    // loop cannot pass 500 requests per second.
    platform::Sleep(1);
    const SOCKET connection = platform::accept(listener);
    if (connection != platform::INVALID_SOCKET) {
      platform::ioctlNonBlocking(connection, true);
      // The service waits one sleep for the request before its first read.
      platform::Sleep(1);
      platform::recv(connection, buffer, kReceiveChunk, 0);
      // The array's closing NUL is left out; the body "0||\n" is the 4 bytes that Content-Length
      // promises.
      platform::send(connection, kReply, static_cast<int>(sizeof kReply - 1), 0);
      platform::closesocket(connection);
    }
    for (const SOCKET s : idle) platform::recv(s, buffer, kReceiveChunk, 0);
  }
}

ReferenceProcess::ReferenceProcess(const std::string& executable, std::uint16_t port,
                                   int idleConnections)
    : port_(port) {
  // Both texts are built before the fork because allocating memory is not async-signal-safe in the
  // child.
  const std::string portText = std::to_string(port);
  const std::string idleText = std::to_string(idleConnections);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
    }
    char* const arguments[] = {
        const_cast<char*>(executable.c_str()), const_cast<char*>(kReferenceServerFlag),
        const_cast<char*>(portText.c_str()), const_cast<char*>(idleText.c_str()), nullptr};
    ::execv(executable.c_str(), arguments);
    ::_exit(127);
  }
  // A failed fork leaves -1 here, which the other methods take as no child.
  pid_ = child;
}

ReferenceProcess::~ReferenceProcess() {
  // This check matters: kill with a pid of -1 would signal every process the caller may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Waiting again after an interrupting signal makes sure the child is reaped and leaves no
  // zombie.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool ReferenceProcess::waitUntilServing() const {
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The deadline is looked at between probes, so one slow probe can run past the five seconds.
  while (std::chrono::steady_clock::now() < deadline) {
    if (httpGet(port_, "/probe")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
