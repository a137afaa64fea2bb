#include "tests/support/PtokaxHub.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/FreePort.h"
#include "tests/support/Loopback.h"

namespace tolvane {

namespace {

using namespace std::chrono_literals;

// The first build compiles the hub (well under a minute on this machine; a
// sanitized suite beside it slows it) and may install its Debian packages.
constexpr std::chrono::milliseconds kBuildPatience = 10min;

// Whether the hub's port is in LISTEN state on 127.0.0.1, read from the
// kernel's table: a connect to find out would count as a login attempt
// against the hub's limits on new connections from one address.
bool listensOn(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.substr(local.size() - 5) == wanted && state == "0A") return true;
  }
  return false;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace

std::string PtokaxHub::executable(const std::string& buildScript, const std::string& buildFolder,
                                  std::string& why) {
  static std::string built;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (buildScript.empty() || !std::ifstream(buildScript).good()) {
      failure =
          "the PtokaX build script was not found (looked for shared/hubs/ptokax/build.sh "
          "beside the source); configure with -DTOLVANE_PTOKAX_BUILD=PATH";
    } else {
      // Under a lock: the tests of one suite run as processes of their own,
      // at once, and the first build of one folder must not meet another.
      ServiceProcess build("/usr/bin/flock", ".",
                           {buildFolder + ".lock", "/bin/bash", buildScript, buildFolder});
      const std::string out = build.readAllOutput(kBuildPatience);
      const std::optional<int> code = build.waitForExit(kBuildPatience);
      std::string last = out;
      while (!last.empty() && last.back() == '\n') last.pop_back();
      last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
      if (code != 0 || last.empty()) {
        failure = "the PtokaX build failed: " + build.errorOutput();
      } else {
        built = last;
      }
    }
  }
  why = failure;
  return built;
}

PtokaxHub::PtokaxHub(const PtokaxOptions& options) {
  const std::string exe = executable(options.buildScript, options.buildFolder, why_);
  if (exe.empty()) return;
  port_ = pickFreePort();
  dir_.makeDirectory("cfg");
  dir_.makeDirectory("scripts");
  // Loopback only, no hub lists, no registration of new nicks.
  dir_.writeFile("cfg/Settings.pxt",
                 "HubName\t=\tPtokaX under test\nHubAddress\t=\t127.0.0.1\nIPv4Address\t=\t127.0."
                 "0.1\nIPv6Address\t=\t::1\nBindOnlySingleIp\t=\t1\nResolveToIp\t=\t0\nTCPPorts\t="
                 "\t" +
                     std::to_string(port_) +
                     "\nUDPPort\t=\t0\nAutoRegister\t=\t0\nRegisterServers\t=\t\n" +
                     options.settings);
  dir_.writeFile("cfg/RegisteredUsers.xml",
                 std::string("<RegisteredUsers><RegisteredUser><Nick>") + kOperator +
                     "</Nick><Password>" + kOperatorPassword +
                     "</Password><Profile>1</Profile></RegisteredUser></RegisteredUsers>");
  if (!options.script.empty()) {
    dir_.writeFile("scripts/tolvane.lua", readFile(options.script));
    dir_.writeFile("cfg/Scripts.pxt", "tolvane.lua\t=\t1\n");
  }
  process_ = std::make_unique<ServiceProcess>(exe, dir_.path(),
                                              std::vector<std::string>{"-c", dir_.path()});
  const auto deadline = std::chrono::steady_clock::now() + ServiceProcess::kPatience;
  while (!(listening_ = listensOn(port_)) && std::chrono::steady_clock::now() < deadline &&
         !process_->waitForExit(0ms).has_value()) {
    std::this_thread::sleep_for(20ms);
  }
  if (!listening_) why_ = "PtokaX did not listen on its port: " + process_->output();
}

}  // namespace tolvane
