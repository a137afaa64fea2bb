/*
 * Swaps descriptor 1 for an unlinked temporary file, so that direct writes are caught as well as
 * stdio, which is flushed before each switch and each read.
 */
#include "tests/support/ConsoleCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tolvane {

ConsoleCapture::ConsoleCapture() {
  // Text still buffered from before the capture would otherwise end up in the file.
  std::fflush(stdout);
  std::string path = (std::filesystem::temp_directory_path() / "tolvane-console-XXXXXX").string();
  file_ = ::mkstemp(path.data());
  if (file_ < 0) return;
  ::unlink(path.c_str());
  saved_ = ::dup(STDOUT_FILENO);
  if (saved_ < 0 || ::dup2(file_, STDOUT_FILENO) < 0) {
    ::close(file_);
    file_ = -1;
  }
}

ConsoleCapture::~ConsoleCapture() {
  std::fflush(stdout);
  if (saved_ >= 0) {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  if (file_ < 0) return;
  // Printed only after descriptor 1 has been put back, or the log would go into the file again.
  if (testing::Test::HasFailure()) {
    const std::string caught = text();
    std::fprintf(stdout, "---- console of the loop under test ----\n%s----\n", caught.c_str());
    std::fflush(stdout);
  }
  ::close(file_);
}

std::string ConsoleCapture::text() const {
  std::fflush(stdout);
  std::string all;
  if (file_ < 0) return all;
  char buffer[65536];
  // pread leaves alone the file position that file_ shares with descriptor 1, where the next
  // output goes.
  off_t at = 0;
  for (;;) {
    const ssize_t count = ::pread(file_, buffer, sizeof buffer, at);
    if (count <= 0) break;
    all.append(buffer, static_cast<std::size_t>(count));
    at += count;
  }
  return all;
}

}  // namespace tolvane
