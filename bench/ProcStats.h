// What the kernel reports about a running process, read from /proc: resident
// memory (VmRSS, and its peak VmHWM), CPU time used and open descriptors.
// Stateless; the measurements and the soak read the service's process with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace tolvane {

// VmRSS of /proc/PID/status in bytes.
std::optional<std::size_t> residentBytes(pid_t pid);
// VmHWM: the most the process has ever had resident, in bytes.
std::optional<std::size_t> peakResidentBytes(pid_t pid);
// The CPU time of all the process's threads in seconds: the scheduler's run
// time (/proc/PID/task/*/schedstat), or utime plus stime of /proc/PID/stat
// (clock-tick resolution) where the kernel keeps no run time.
std::optional<double> cpuSeconds(pid_t pid);
// utime plus stime of every process in the process group, in seconds.
double groupCpuSeconds(pid_t group);
// The entries of /proc/PID/fd.
std::optional<std::size_t> openDescriptors(pid_t pid);
// CPU time each process used over the same `window`, as a percentage of one core.
std::vector<std::optional<double>> cpuPercentOver(const std::vector<pid_t>& pids,
                                                  std::chrono::milliseconds window);

}  // namespace tolvane
