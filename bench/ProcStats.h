// What the kernel reports about a running process, read from /proc: resident
// memory (VmRSS) and CPU time used (user plus system). Stateless; the memory
// and idle-CPU measurements read the service's child process with it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

// VmRSS of /proc/PID/status in bytes.
std::optional<std::size_t> residentBytes(pid_t pid);
// utime plus stime of /proc/PID/stat in seconds (clock-tick resolution).
std::optional<double> cpuSeconds(pid_t pid);
// CPU time each process used over the same `window`, as a percentage of one core.
std::vector<std::optional<double>> cpuPercentOver(const std::vector<pid_t>& pids,
                                                  std::chrono::milliseconds window);
