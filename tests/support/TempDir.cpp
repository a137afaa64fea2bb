/*
 * Makes a uniquely named directory with mkdtemp and keeps its path as the only state, from which
 * the other methods build theirs; failures to create or write are reported as non-fatal test
 * failures, so the test runs on.
 */
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace tolvane {

TempDir::TempDir() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "tolvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary directory from " << pattern;
    return;
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::pathOf(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempDir::writeFile(std::string_view name, std::string_view bytes) const {
  std::ofstream file(pathOf(name), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) ADD_FAILURE() << "cannot write " << pathOf(name);
}

void TempDir::makeDirectory(std::string_view name) const {
  std::error_code error;
  // A directory that already exists is no error, but a missing parent is: only the last level is
  // created.
  std::filesystem::create_directory(pathOf(name), error);
  if (error) ADD_FAILURE() << "cannot create " << pathOf(name) << ": " << error.message();
}

}  // namespace tolvane
