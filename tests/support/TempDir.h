// TempDir: a fresh, empty directory under the system's temporary folder for
// one test, removed with everything in it when the object is destroyed. End-
// to-end tests run the service with it as the working directory.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // The path of a file or folder inside the directory.
  std::string pathOf(std::string_view name) const;
  // Creates or replaces the file with exactly these bytes.
  void writeFile(std::string_view name, std::string_view bytes) const;
  void makeDirectory(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace tolvane
