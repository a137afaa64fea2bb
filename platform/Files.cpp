// POSIX implementation of the file calls, with Linux's openat2 where the
// kernel has it (5.6 on).
#include "platform/Files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

namespace platform {

namespace {

// O_NONBLOCK: opening a FIFO must not hang the service's one thread; what
// was opened is checked to be a regular file before anything is read.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The non-empty elements of `relative`; false when one is "..", which
// could only lead up.
bool elementsOf(const std::string& relative, std::vector<std::string_view>& elements) {
  std::string_view rest = relative;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") return false;
    elements.push_back(element);
  }
  return !elements.empty();
}

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

int openFolder(const std::string& folder) {
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The regular file behind `fd` (which it takes), or a closed one.
OpenFile regularFileOf(int fd) {
  Descriptor file(fd);
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  FileIdentity identity;
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return OpenFile(file.release(), identity);
}

// The file through openat2; -1 with errno ENOSYS where the kernel (or the C
// library's headers) lack it.
int openBeneathByKernel(int folder, const std::string& path) {
#ifdef SYS_openat2
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(kFileFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the lookup; the kernel asks to retry.
    if (fd < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return static_cast<int>(fd);
  }
#else
  (void)folder;
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoFile)),
      identity_(std::exchange(other.identity_, {})) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoFile);
    identity_ = std::exchange(other.identity_, {});
  }
  return *this;
}

OpenFile::~OpenFile() { close(); }

void OpenFile::close() {
  if (handle_ == kNoFile) return;
  ::close(handle_);
  handle_ = kNoFile;
  identity_ = {};
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int readWholeFile(const std::string& path, std::string& contents) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Read in chunks until the end rather than trusting the size the file
  // reports: for a directory or a device that size means nothing.
  std::string data;
  char buffer[4096];
  int error = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      data.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  ::close(fd);
  if (error == 0) contents = std::move(data);
  return error;
}

OpenFile openFileBeneath(const std::string& folder, const std::string& relative) {
  std::vector<std::string_view> elements;
  if (!elementsOf(relative, elements)) return {};
  std::string path;
  for (const std::string_view element : elements) {
    if (!path.empty()) path += '/';
    path += element;
  }
  const Descriptor root(openFolder(folder));
  if (root.get() < 0) return {};
  const int fd = openBeneathByKernel(root.get(), path);
  if (fd < 0 && errno == ENOSYS) return openFileStepwise(folder, relative);
  return regularFileOf(fd);
}

OpenFile openFileStepwise(const std::string& folder, const std::string& relative) {
  std::vector<std::string_view> elements;
  if (!elementsOf(relative, elements)) return {};
  Descriptor at(openFolder(folder));
  for (std::size_t i = 0; at.get() >= 0 && i < elements.size(); ++i) {
    const std::string name(elements[i]);
    if (i + 1 == elements.size()) {
      return regularFileOf(::openat(at.get(), name.c_str(), kFileFlags | O_NOFOLLOW));
    }
    Descriptor next(
        ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // With O_PATH a link itself could be opened: only a real folder goes on.
    struct stat info {};
    if (next.get() < 0 || ::fstat(next.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    at.reset(next.release());
  }
  return {};
}

bool readFileAt(const OpenFile& file, std::uint64_t offset, std::size_t count, std::string& out) {
  out.clear();
  char buffer[65536];
  while (out.size() < count) {
    const std::size_t want = std::min(sizeof buffer, count - out.size());
    const ssize_t got = ::pread(file.handle(), buffer, want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace platform

}  // namespace tolvane
