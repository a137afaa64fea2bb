#include "platform/ProcessSetup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tolvane {

namespace platform {

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

std::uint64_t raiseOpenFileLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Adopted only on success, so a refused raise returns the old soft limit: soft 1024, hard 4096
    // gives 4096, or 1024 if refused.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

// A copy of a descriptor at the table's last slot makes the kernel size the
// table for it; both are closed at once, the table's size stays. A table
// past kReservedDescriptorTable (512 KiB of the kernel's memory) is left to
// grow as it is used: its doublings are few and far apart.
void reserveDescriptorTable(std::uint64_t count) {
  count = std::min(count, kReservedDescriptorTable);
  if (count == 0) return;
  const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (any < 0) return;
  const int last = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (last >= 0) ::close(last);
  ::close(any);
}

std::uint64_t openDescriptorCount() {
  // Linux (6.2 on) gives the folder's size as the number of open descriptors,
  // counted from the process's table of them: one call, whatever the number.
  // Counting each open and close in the service instead was rejected: every
  // file, socket and the resolver's own would need a hook, and one missed
  // would drift unseen. Older kernels say 0 here and are read entry by entry.
  struct stat folderStat {};
  if (::stat("/proc/self/fd", &folderStat) == 0 && folderStat.st_size > 0)
    return static_cast<std::uint64_t>(folderStat.st_size);
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  std::uint64_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  // The folder's own descriptor was among them.
  return count > 0 ? count - 1 : 0;
}

namespace {

void writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A closed or broken console loses the line, nothing more.
      return;
    }
  }
}

}  // namespace

void writeConsole(std::string_view bytes) { writeAll(STDOUT_FILENO, bytes); }

void writeErrorOutput(std::string_view bytes) { writeAll(STDERR_FILENO, bytes); }

bool isJournalStream(int descriptor) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  // Both numbers decimal, as the manager writes them.
  char* end = nullptr;
  errno = 0;
  const unsigned long long device = std::strtoull(named, &end, 10);
  if (end == named || *end != ':' || errno != 0) return false;
  const char* inodeText = end + 1;
  const unsigned long long inode = std::strtoull(inodeText, &end, 10);
  if (end == inodeText || *end != '\0' || errno != 0) return false;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

bool standardOutputIsJournal() { return isJournalStream(STDOUT_FILENO); }

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint64_t processId() { return static_cast<std::uint64_t>(::getpid()); }

int changeFolder(const std::string& folder) { return ::chdir(folder.c_str()) == 0 ? 0 : errno; }

}  // namespace platform

}  // namespace tolvane
