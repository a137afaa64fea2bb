// The file-system calls the service makes: whether a folder exists, the
// settings file read whole at start, and a regular file opened beneath a
// folder, held as a descriptor whose bytes are read or sent from it. An
// OpenFile lives as long as the reply that sends it; the gateway's page
// files open one per request. Every file-system header stays behind this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

namespace platform {

// A file is its descriptor; kNoFile when there is none.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// What tells one version of a file from another, as fstat saw it when the
// file was opened: its inode, its size and the last change of its content
// (st_mtim, nanoseconds since 1970 UTC).
struct FileIdentity {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
};

// A regular file opened for reading, with its identity when it was opened.
// Owns its descriptor; move-only.
class OpenFile {
 public:
  OpenFile() = default;
  OpenFile(FileHandle handle, FileIdentity identity) : handle_(handle), identity_(identity) {}
  OpenFile(OpenFile&& other) noexcept;
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  bool isOpen() const { return handle_ != kNoFile; }
  FileHandle handle() const { return handle_; }
  std::uint64_t size() const { return identity_.size; }
  const FileIdentity& identity() const { return identity_; }
  void close();

 private:
  FileHandle handle_ = kNoFile;
  FileIdentity identity_;
};

// True when the path names a directory (links followed).
bool isDirectory(const std::string& path);
// The whole content of a file of any kind (links followed), read to its end
// and waited for: the settings file at start, before anything is served.
// 0, or the error number of the open or read that failed (see errorText).
int readWholeFile(const std::string& path, std::string& contents);

// Opens `relative` (elements split by "/", empty ones skipped) beneath
// `folder` (itself found as written, links followed) as a regular file. The
// file opened is the one checked: no element may be "..", and a symbolic
// link is followed only where it stays beneath the folder, checked by the
// kernel as it resolves (openat2 with RESOLVE_BENEATH), so a link swapped
// while the call runs cannot lead out. Where the kernel lacks openat2, falls
// back to openFileStepwise. Closed (not open) for anything else: a missing
// file, a folder, a FIFO or a device, a way out, no descriptor left.
OpenFile openFileBeneath(const std::string& folder, const std::string& relative);
// The same without openat2: each element opened from the last without
// following a link (O_NOFOLLOW) and checked with fstat, so no link is
// followed at all, not even one that stays inside.
OpenFile openFileStepwise(const std::string& folder, const std::string& relative);

// Up to `count` bytes from `offset` on; false on a read error. Fewer at the
// file's end.
bool readFileAt(const OpenFile& file, std::uint64_t offset, std::size_t count, std::string& out);

}  // namespace platform

}  // namespace tolvane
