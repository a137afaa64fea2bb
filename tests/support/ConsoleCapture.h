// ConsoleCapture: standard output sent to a temporary file while it lives,
// so that a test which runs the service's turn loop in its own process can
// read the console log it wrote. Restored when destroyed; what was caught is
// then printed after all if the test failed, so a failure shows its log.
#pragma once

#include <string>

namespace tolvane {

class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  bool capturing() const { return file_ >= 0; }
  // Everything written to standard output since the capture began.
  std::string text() const;

 private:
  int saved_ = -1;  // the real standard output
  int file_ = -1;
};

}  // namespace tolvane
