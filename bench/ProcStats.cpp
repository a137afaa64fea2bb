#include "bench/ProcStats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tolvane {

namespace {

std::string procPath(pid_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

}  // namespace

namespace {

// A "Name:   123 kB" line of /proc/PID/status in bytes.
std::optional<std::size_t> statusBytes(pid_t pid, const std::string& name) {
  std::ifstream status(procPath(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream fields(line.substr(name.size()));
    std::size_t kilobytes = 0;
    if (fields >> kilobytes) return kilobytes * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> residentBytes(pid_t pid) { return statusBytes(pid, "VmRSS:"); }

std::optional<std::size_t> peakResidentBytes(pid_t pid) { return statusBytes(pid, "VmHWM:"); }

namespace {

// The nanoseconds every thread of the process has run, from the first field
// of each /proc/PID/task/TID/schedstat; nothing when the kernel keeps no
// such figures.
std::optional<double> scheduledSeconds(pid_t pid) {
  std::error_code error;
  double total = 0;
  bool any = false;
  for (std::filesystem::directory_iterator entry(procPath(pid, "task"), error), end;
       !error && entry != end; entry.increment(error)) {
    std::ifstream file(entry->path() / "schedstat");
    unsigned long long nanoseconds = 0;
    if (!(file >> nanoseconds)) continue;
    total += static_cast<double>(nanoseconds) / 1e9;
    any = true;
  }
  if (error || !any) return std::nullopt;
  return total;
}

}  // namespace

std::optional<double> cpuSeconds(pid_t pid) {
  // The scheduler's own count is exact to the nanosecond; utime and stime
  // move in clock ticks (10 ms), too coarse for an idle service over seconds.
  if (const std::optional<double> scheduled = scheduledSeconds(pid)) return scheduled;
  std::ifstream file(procPath(pid, "stat"));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks; the fields after its
  // closing parenthesis start with the third, the state.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int number = 3; number <= 13; ++number) fields >> field;
  if (!(fields >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace {

// The fields of /proc/PID/stat after the command name: state, ppid, pgrp, ...
std::optional<std::vector<std::string>> statFields(pid_t pid) {
  std::ifstream file(procPath(pid, "stat"));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream stream(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; stream >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

double groupCpuSeconds(pid_t group) {
  double total = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const auto fields = statFields(pid);
    // pgrp is the third field after the name; utime and stime the 12th and 13th.
    if (!fields || fields->size() < 13 || std::stol((*fields)[2]) != group) continue;
    total += static_cast<double>(std::stoull((*fields)[11]) + std::stoull((*fields)[12])) /
             static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return total;
}

std::optional<std::size_t> openDescriptors(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator entry(procPath(pid, "fd"), error), end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  if (error) return std::nullopt;
  return count;
}

std::vector<std::optional<double>> cpuPercentOver(const std::vector<pid_t>& pids,
                                                  std::chrono::milliseconds window) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::optional<double>> before;
  for (const pid_t pid : pids) before.push_back(cpuSeconds(pid));
  std::this_thread::sleep_for(window);
  std::vector<std::optional<double>> percent;
  const auto end = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const std::optional<double> after = cpuSeconds(pids[i]);
    const double elapsed = std::chrono::duration<double>(end - start).count();
    if (before[i] && after) {
      percent.push_back((*after - *before[i]) / elapsed * 100.0);
    } else {
      percent.push_back(std::nullopt);
    }
  }
  return percent;
}

}  // namespace tolvane
