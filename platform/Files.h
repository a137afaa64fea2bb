// The file-system calls the service makes: resolving a path to its canonical
// form and reading a whole regular file. Stateless; the gateway's page files
// use them per request. Every file-system header stays behind this file.
#pragma once

#include <string>

namespace tolvane {

namespace platform {

// The absolute path with every symbolic link, "." and ".." resolved, as
// realpath gives it; false when the path does not exist or cannot be read.
bool canonicalPath(const std::string& path, std::string& resolved);
// True when the path names a directory (links followed).
bool isDirectory(const std::string& path);
// True when the path names a regular file (links followed).
bool isRegularFile(const std::string& path);
// The whole content of a regular file (links followed); false for a missing
// file, a directory, a device or any other kind of file, and on read errors.
bool readRegularFile(const std::string& path, std::string& contents);
// The whole content of a file of any kind (links followed), read to its end
// and waited for: the settings file at start, before anything is served.
// 0, or the error number of the open or read that failed (see errorText).
int readWholeFile(const std::string& path, std::string& contents);

}  // namespace platform

}  // namespace tolvane
