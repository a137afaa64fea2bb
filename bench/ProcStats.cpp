#include "bench/ProcStats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string procPath(pid_t pid, const char* file) {
  return "/proc/" + std::to_string(pid) + "/" + file;
}

}  // namespace

std::optional<std::size_t> residentBytes(pid_t pid) {
  std::ifstream status(procPath(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::size_t kilobytes = 0;
    if (fields >> kilobytes) return kilobytes * 1024;
  }
  return std::nullopt;
}

std::optional<double> cpuSeconds(pid_t pid) {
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
