// NginxReference: Debian's nginx as the yardstick for the request rate, run
// from a temporary prefix of its own (configuration, pid file, error log, temp
// folders) on a loopback port, with one worker, no keep-alive, no access log,
// answering every GET with the 4-byte body and the headers of the service's
// poll of a web user with nothing pending. Lives for one group of measurements.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace tolvane {

class NginxReference {
 public:
  explicit NginxReference(std::uint16_t port);

  // Empty once nginx answers the body as the service would; otherwise why not.
  const std::string& failure() const { return failure_; }
  std::uint16_t port() const { return port_; }

  // The process group of the master and its worker.
  pid_t group() const { return process_->pid(); }
  // The master and its worker, together.
  void stop() { process_->stop(); }
  void resume() { process_->resume(); }

 private:
  TempDir prefix_;
  std::uint16_t port_;
  std::unique_ptr<ChildProcess> process_;
  std::string failure_;
};

}  // namespace tolvane
