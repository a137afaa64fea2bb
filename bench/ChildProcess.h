// ChildProcess: another program the benchmark runs beside the service (the
// reference web server, the load generator), started in a process group of
// its own so that one signal stops, resumes or ends it with every process it
// forked. Its standard output and error are collected when asked for. The
// group is killed and reaped when the object is destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

class ChildProcess {
 public:
  // arguments[0] is the program, looked up in PATH when it holds no "/".
  // Without captureOutput both outputs go to /dev/null. With
  // keepStandardError the child's standard error is this process's (for a
  // script's progress lines), whatever captureOutput says.
  ChildProcess(const std::vector<std::string>& arguments, bool captureOutput,
               bool keepStandardError = false);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads the outputs until the child closes them, then reaps it. The exit
  // code (128 plus the signal for a signalled child), or nothing when it did
  // not end within the timeout (it is killed then).
  std::optional<int> finish(std::chrono::milliseconds timeout);
  const std::string& output() const { return output_; }

  // SIGSTOP and SIGCONT to the whole group.
  void stop();
  void resume();
  void kill();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// The program's path if it can be run: the name as it is when it holds a
// "/", otherwise the first match in PATH.
std::optional<std::string> findProgram(const std::string& name);

}  // namespace tolvane
