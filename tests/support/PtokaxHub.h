// PtokaxHub: the real PtokaX hub for end-to-end tests, built once per test
// process from the shared source by its build script and run in a folder of
// its own on a free loopback port, with one registered operator and the
// companion script or none. Lives as long as the test's object; destroying
// it ends the hub.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/ServiceProcess.h"
#include "tests/support/TempDir.h"

namespace tolvane {

struct PtokaxOptions {
  // The hub's build script (shared/hubs/ptokax/build.sh) and the folder it
  // builds into.
  std::string buildScript;
  std::string buildFolder;
  // The companion script's file to run (empty: no script).
  std::string script;
  // Further "Name\t=\tValue\n" lines of cfg/Settings.pxt.
  std::string settings;
};

class PtokaxHub {
 public:
  // The hub's executable, built on the first call; empty, with `why` said,
  // when it cannot be built (the build script missing or failing).
  static std::string executable(const std::string& buildScript, const std::string& buildFolder,
                                std::string& why);

  // Starts the hub and waits until it listens; see running() and why().
  explicit PtokaxHub(const PtokaxOptions& options);
  PtokaxHub(const PtokaxHub&) = delete;
  PtokaxHub& operator=(const PtokaxHub&) = delete;

  bool running() const { return listening_; }
  const std::string& why() const { return why_; }
  std::uint16_t port() const { return port_; }
  // What the hub printed, for a failing test's message.
  std::string output() const { return process_ ? process_->output() : std::string(); }

  static constexpr const char* kOperator = "op";
  static constexpr const char* kOperatorPassword = "pw";

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ServiceProcess> process_;
  bool listening_ = false;
  std::string why_;
};

}  // namespace tolvane
