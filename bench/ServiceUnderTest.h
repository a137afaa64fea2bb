// ServiceUnderTest: the built service run as a child process in a temporary
// working directory with its own tolvane.ini, pointed at a hub on loopback,
// plus the few web requests the benchmark makes of it. Its console output goes
// to a pipe that ServiceProcess drains, as under a service manager. Lives for
// one group of measurements; destroying it kills the process and removes the
// folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ServiceProcess.h"
#include "tests/support/TempDir.h"

namespace tolvane {

struct ServiceConfig {
  std::uint16_t hubPort = 0;  // on 127.0.0.1
  // By default web users are kept for an hour of silence, so none is
  // dropped while the benchmark runs.
  int hubTimeoutMs = 3600000;
  int webTimeoutMs = 5000;
  // Serve the status port (on 127.0.0.1), for the figures the service counts itself.
  bool statusPort = false;
};

class ServiceUnderTest {
 public:
  ServiceUnderTest(const std::string& executable, const ServiceConfig& config);
  // Shows what the service wrote to standard error, if anything (a
  // sanitizer's report, say): the figures of such a run are suspect.
  ~ServiceUnderTest();
  ServiceUnderTest(const ServiceUnderTest&) = delete;
  ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

  // True once the service said it listens and did not say it could not.
  bool serving() const { return serving_; }
  std::uint16_t webPort() const { return webPort_; }
  // 0 unless the configuration asked for the status port.
  std::uint16_t statusPort() const { return statusPort_; }
  pid_t pid() const { return process_->pid(); }
  // Everything the service has written to its console so far.
  std::string output() const { return process_->output(); }

  // The request that creates a web user; true when the service answered "0||".
  bool createWebUser(const std::string& cid, const std::string& nick);
  // Creates cidPrefix0, cidPrefix1, ... with nicks nickPrefix0, ...; the
  // CIDs made, or nothing when one creation failed.
  std::optional<std::vector<std::string>> createWebUsers(const std::string& cidPrefix,
                                                         const std::string& nickPrefix,
                                                         std::size_t count);
  // One poll of the web user; its body, or nothing when it got no reply.
  std::optional<std::string> poll(const std::string& cid);
  // Polls every web user until it has received its login notice and
  // `expectedJoins` join events and a poll found nothing pending: from then on
  // its hub client's queue and its pending list are empty. False when that
  // did not happen within `patienceSeconds`.
  bool drainWebUsers(const std::vector<std::string>& cids, std::size_t expectedJoins,
                     int patienceSeconds = 120);
  // Polls every web user until a poll finds nothing pending (what others'
  // logins brought it since its own drain); false when one got no reply or
  // did not empty within `patienceSeconds`.
  bool emptyWebUsers(const std::vector<std::string>& cids, int patienceSeconds = 120);
  // One sample of the status port's /metrics ("name" or "name{label=\"value\"}");
  // nothing without the status port or the sample.
  std::optional<double> metric(const std::string& sample);

 private:
  TempDir directory_;
  std::uint16_t webPort_ = 0;
  std::uint16_t statusPort_ = 0;
  std::unique_ptr<ServiceProcess> process_;
  bool serving_ = false;
};

}  // namespace tolvane
