// ServiceProcess: the built service (or demo hub) run as a child process for an
// end-to-end test, in a directory the test chooses, its standard output and error
// collected through pipes by a reader thread (so the child never blocks on a full
// pipe). It lives until the test kills it or the object is destroyed, which reaps it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvane {

class ServiceProcess {
 public:
  // Generous upper bound for "this line appears eventually" waits: a slow or
  // sanitized build on a busy machine must not fail a test.
  static constexpr std::chrono::milliseconds kPatience{30000};

  // Starts the executable with the arguments (the service takes none) in
  // workingDirectory; standard input is /dev/null. For tests named "*e2e*"
  // the macros TOLVANE_EXE and TOLVANE_DEMO_HUB_EXE hold the paths of the
  // built service and the built demo hub.
  ServiceProcess(const std::string& executable, const std::string& workingDirectory,
                 const std::vector<std::string>& arguments = {});
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until the standard output holds `text` at byte `from` or later and
  // returns its position; std::string::npos when the timeout passes or the
  // output ends without it.
  std::size_t waitForOutput(std::string_view text, std::chrono::milliseconds timeout = kPatience,
                            std::size_t from = 0);
  // What the child has written so far.
  std::string output() const;
  std::string errorOutput() const;
  // Waits until the child's output has ended (it exited or was killed) and
  // returns all of its standard output.
  std::string readAllOutput(std::chrono::milliseconds timeout = kPatience);

  // The exit code once the child has ended within the timeout (128 plus the
  // signal's number for a child ended by a signal); nothing while it runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kPatience);
  // Ends the child at once (SIGKILL) and reaps it; nothing if it has ended.
  void kill();

  // Lowers the child's limit of open descriptors to its lowest free
  // descriptor number, so that the next descriptor it asks for (the next
  // accepted connection, say) fails with "too many open files" until
  // restoreOpenFileLimit. False when the limit could not be changed.
  bool exhaustOpenFileLimit();
  bool restoreOpenFileLimit();

 private:
  void readOutputs();
  void reap(int options);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::optional<int> exitCode_;
  std::optional<rlimit> savedFileLimit_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;
  std::string err_;
  bool outputsEnded_ = false;
  std::thread reader_;
};

}  // namespace tolvane
