/*
 * Forks and execs a program with its standard output and error on two pipes, then lets one thread
 * drain both into strings that waiting callers search. The mutex guards those strings and the flag
 * that marks their end, and the condition variable wakes the waiters on each change. The exit
 * status takes a separate path: reap collects it from the kernel and records it once. Teardown has
 * a fixed order: end the child, join the reader, then close the descriptors it was polling.
 */
#include "tests/support/ServiceProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeService(char* const* arguments, const char* workingDirectory, int outFd,
                                int errFd) {
  const int devNull = ::open("/dev/null", O_RDONLY);
  if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
  ::dup2(outFd, STDOUT_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  if (::chdir(workingDirectory) != 0) ::_exit(126);
  ::execv(arguments[0], arguments);
  // A failed exec shows up only in the child's error output and exit code 127; started() is true
  // by then.
  static const char kMessage[] = "ServiceProcess: exec failed\n";
  [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(127);
}

// The lowest descriptor number that the process has not open.
int lowestFreeDescriptor(pid_t pid) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  std::vector<bool> used;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd >= static_cast<int>(used.size())) used.resize(static_cast<std::size_t>(fd) + 1);
    used[static_cast<std::size_t>(fd)] = true;
  }
  if (error) return -1;
  int lowest = 0;
  while (lowest < static_cast<int>(used.size()) && used[static_cast<std::size_t>(lowest)]) ++lowest;
  return lowest;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& executable, const std::string& workingDirectory,
                               const std::vector<std::string>& arguments) {
  // Built before the fork: the child may only make async-signal-safe calls.
  std::vector<char*> argv{const_cast<char*>(executable.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec drops the child's original pipe ends at exec, while the copies dup2 puts on
  // descriptors 1 and 2 stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) becomeService(argv.data(), workingDirectory.c_str(), outPipe[1], errPipe[1]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // The parent's write ends are already closed here; left open, they would keep the reader from
  // ever seeing end of file. After a failed fork pid_ stays -1 and no reader starts.
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    closeIfOpen(outFd_);
    closeIfOpen(errFd_);
    return;
  }
  pid_ = child;
  reader_ = std::thread([this] { readOutputs(); });
}

ServiceProcess::~ServiceProcess() {
  // Killing comes first because the reader blocks in poll without a timeout until the pipes' write
  // ends are closed.
  kill();
  if (reader_.joinable()) reader_.join();
  closeIfOpen(outFd_);
  closeIfOpen(errFd_);
}

void ServiceProcess::readOutputs() {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  std::string* targets[2] = {&out_, &err_};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included: the bytes still in the pipe come out first,
      // and only then does read return 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      targets[i]->append(buffer, static_cast<std::size_t>(count));
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Also set after a poll error, so that waiters do not sit out their whole timeout.
  outputsEnded_ = true;
  changed_.notify_all();
}

std::size_t ServiceProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout,
                                          std::size_t from) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t found = std::string::npos;
  // The search runs before the first wait and again after each change, so text that came earlier,
  // or with the last bytes, is still found.
  changed_.wait_for(lock, timeout, [&] {
    if (out_.size() >= from) found = out_.find(text, from);
    return found != std::string::npos || outputsEnded_;
  });
  return found;
}

std::string ServiceProcess::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string ServiceProcess::errorOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

std::string ServiceProcess::readAllOutput(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return outputsEnded_; });
  return out_;
}

void ServiceProcess::reap(int options) {
  if (pid_ <= 0 || exitCode_) return;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &status, options);
  } while (result < 0 && errno == EINTR);
  // With WNOHANG waitpid returns 0 while the child runs, which leaves exitCode_ empty.
  if (result != pid_) return;
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A child ended by SIGKILL (9) gives 128 + 9 = 137.
    exitCode_ = 128 + WTERMSIG(status);
  }
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so a zero timeout still asks once.
    reap(WNOHANG);
    if (exitCode_ || pid_ <= 0 || Clock::now() >= deadline) return exitCode_;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ServiceProcess::kill() {
  // A pid of -1 must not reach ::kill, which would signal every process it may.
  if (pid_ <= 0) return;
  reap(WNOHANG);
  if (exitCode_) return;
  ::kill(pid_, SIGKILL);
  reap(0);
}

bool ServiceProcess::exhaustOpenFileLimit() {
  if (pid_ <= 0 || exitCode_) return false;
  const int lowest = lowestFreeDescriptor(pid_);
  if (lowest < 0) return false;
  rlimit old;
  if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &old) != 0) return false;
  rlimit lowered = old;
  // The limit is one above the highest number allowed: with 0, 1, 2 and 4 open the lowest free is
  // 3, and a limit of 3 refuses it. Only the soft limit changes, so it can be raised again without
  // privileges.
  lowered.rlim_cur = static_cast<rlim_t>(lowest);
  if (::prlimit(pid_, RLIMIT_NOFILE, &lowered, nullptr) != 0) return false;
  // Only the first call saves, so a repeated call does not replace the original limit with the
  // lowered one.
  if (!savedFileLimit_) savedFileLimit_ = old;
  return true;
}

bool ServiceProcess::restoreOpenFileLimit() {
  if (pid_ <= 0 || exitCode_ || !savedFileLimit_) return false;
  return ::prlimit(pid_, RLIMIT_NOFILE, &*savedFileLimit_, nullptr) == 0;
}

}  // namespace tolvane
