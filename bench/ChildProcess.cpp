/*
 * Starts another program in a process group of its own, with a pipe on its outputs if asked, and
 * later collects its exit code or kills it. When nothing could be started pid_ stays -1, and
 * waiting or signalling then does nothing. Once the child is reaped, reaped_ keeps its pid from
 * being used again, since the kernel may give that number to another process.
 */
#include "bench/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sstream>

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeChild(const std::vector<char*>& argv, int outFd, bool keepStandardError) {
  ::setpgid(0, 0);
  const int devNull = ::open("/dev/null", O_RDWR);
  if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
  const int target = outFd >= 0 ? outFd : devNull;
  if (target >= 0) {
    ::dup2(target, STDOUT_FILENO);
    if (!keepStandardError) ::dup2(target, STDERR_FILENO);
  }
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, bool captureOutput,
                           bool keepStandardError) {
  if (arguments.empty()) return;
  int pipeFds[2] = {-1, -1};
  // Close-on-exec leaves the program only the copies dup2 makes for its outputs. A further write
  // end in it would hold the pipe open after it closed those.
  if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  // Built before the fork, because the child must not allocate memory. execvp wants a null pointer
  // at the end.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) becomeChild(argv, pipeFds[1], keepStandardError);
  // While this side held a write end, read() would never report the end of the output and finish()
  // would run into its timeout.
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  outFd_ = pipeFds[0];
  if (child < 0) {
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
    return;
  }
  // Also from this side, so that a signal to the group cannot miss a child
  // that has not run its own setpgid yet.
  ::setpgid(child, child);
  pid_ = child;
}

ChildProcess::~ChildProcess() {
  kill();
  if (outFd_ >= 0) ::close(outFd_);
}

// One deadline covers both phases. The pipe is emptied first, because a child that fills it blocks
// in its write and would never exit.
std::optional<int> ChildProcess::finish(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (outFd_ >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill();
      return std::nullopt;
    }
    pollfd entry{outFd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(outFd_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // The end comes only when every process holding the write end has closed it, forked ones
    // included. A read error also moves on to the wait.
    if (count <= 0) {
      ::close(outFd_);
      outFd_ = -1;
      break;
    }
    output_.append(buffer, static_cast<std::size_t>(count));
  }
  for (;;) {
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Without WUNTRACED only ended children are reported, so this one died of a signal: SIGKILL,
      // 9, gives 137.
      return 128 + WTERMSIG(status);
    }
    if (result < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) {
      kill();
      return std::nullopt;
    }
    ::usleep(2000);
  }
}

void ChildProcess::stop() {
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGSTOP);
}

void ChildProcess::resume() {
  if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGCONT);
}

// SIGKILL also ends a group that stop() has halted, so the blocking wait returns. Only the direct
// child is reaped here.
void ChildProcess::kill() {
  if (pid_ <= 0 || reaped_) return;
  // The whole group: a server's worker processes go with their master.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

std::optional<std::string> findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    // An empty entry, as between the colons of "/bin::/usr/bin", means the current folder.
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Debian keeps servers in the sbin folders, which a user's PATH may lack.
  for (const char* sbin : {"/usr/sbin/", "/sbin/"}) {
    const std::string candidate = sbin + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace tolvane
