// The benchmark's entry: reads the few options, raises the open-file limit
// (the service inherits it and needs more than 1024 descriptors for a
// thousand web users), runs the three groups of measurements and prints the
// table. Started with --reference-server it is the reference loop instead.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/Measurements.h"
#include "bench/ReferenceServer.h"
#include "tests/support/FakeHub.h"

namespace {

// A thousand web users take a hub connection each in the service, and the
// in-process turn measurement holds both ends of a thousand connections.
constexpr std::size_t kOpenFiles = 8192;

void printUsage(const char* program) {
  std::printf(
      "Usage: %s [--quick] [--only GROUP] [--exe PATH]\n"
      "  --quick       shorter windows and fewer samples (under a minute)\n"
      "  --only GROUP  run one group: requests, turn or memory\n"
      "  --exe PATH    the service executable to measure (default: the one built with this)\n",
      program);
}

std::string ownExecutable() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  return std::string(path, static_cast<std::size_t>(length));
}

// 0 to run, 1 for a usage error, 2 for --help.
int parseOptions(int argc, char** argv, BenchOptions& options, std::string& group) {
  options.serviceExecutable = TOLVANE_EXE;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--quick") {
      options.makeQuick();
    } else if (argument == "--only" && i + 1 < argc) {
      group = argv[++i];
      if (group != "requests" && group != "turn" && group != "memory") {
        std::fprintf(stderr, "unknown group '%s'\n", group.c_str());
        return 1;
      }
    } else if (argument == "--exe" && i + 1 < argc) {
      // The service runs in a folder of its own, so a relative path would not reach it.
      std::error_code error;
      options.serviceExecutable = std::filesystem::absolute(argv[++i], error).string();
    } else if (argument == "--help" || argument == "-h") {
      printUsage(argv[0]);
      return 2;
    } else {
      std::fprintf(stderr, "unknown option '%s'\n", argument.c_str());
      printUsage(argv[0]);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kReferenceServerFlag) == 0) {
    return runReferenceServer(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  BenchOptions options;
  std::string group;  // empty: all of them
  const int parsed = parseOptions(argc, argv, options, group);
  if (parsed != 0) return parsed == 2 ? 0 : 1;
  options.selfExecutable = ownExecutable();
  if (::access(options.serviceExecutable.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "cannot run the service at %s\n", options.serviceExecutable.c_str());
    return 1;
  }
  if (!FakeHub::raiseOpenFileLimit(kOpenFiles)) {
    std::fprintf(stderr,
                 "warning: the open-file limit is below %zu; the runs with many web users "
                 "may fail\n",
                 kOpenFiles);
  }

  std::printf("Tolvane benchmark%s: %s\n\n", options.quick ? " (quick)" : "",
              options.serviceExecutable.c_str());
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  std::printf(
      "Note: built for debugging or with sanitizers, so its figures say little.\n\n");
#endif
  std::fflush(stdout);
  ResultTable table;
  Notes notes;
  if (group.empty() || group == "requests") measureRequests(options, table, notes);
  if (group.empty() || group == "turn") measureTurnCost(options, table, notes);
  if (group.empty() || group == "memory") measureMemory(options, table, notes);

  table.print(stdout);
  std::printf("\n");
  for (const std::string& note : notes) std::printf("- %s\n", note.c_str());
  const bool passed = table.allPassed();
  std::printf("\n%s\n", passed ? "All targets met." : "Some targets were missed.");
  return passed ? 0 : 1;
}
