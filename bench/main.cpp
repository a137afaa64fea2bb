// The benchmark's entry: reads the few options, raises the open-file limit
// (the fake hub holds one connection per web user), runs the groups of
// measurements, or the soak, and prints the table.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/JoinBurst.h"
#include "bench/Measurements.h"
#include "bench/PipelinedCrowd.h"
#include "bench/SoakRun.h"
#include "tests/support/FakeHub.h"

using namespace tolvane;

namespace {

// Ten thousand idle web users hold a fake hub connection each in this
// process; with live polls a web connection each too, and the service,
// which inherits the limit and raises its own to the hard one, needs as
// many (below that, the live group holds as many polls as fit). The soak
// needs one per web user too, and room for its clients' connections.
constexpr std::size_t kOpenFiles = 12000;
constexpr std::size_t kOpenFilesForHeldPolls = 24000;
constexpr std::size_t kSoakOpenFilesPerUser = 2;

const char* const kGroups[] = {"requests", "latency",  "logflood",   "connect", "idle",  "memory",
                               "live",     "livecost", "pipelining", "recipe",  "stream"};

void printUsage(const char* program) {
  std::printf(
      "Usage: %s [--quick] [--only GROUP] [--exe PATH] [--before PATH]\n"
      "       %s --soak [--minutes M | --quick] [--users N] [--exe PATH]\n"
      "  --quick       shorter windows and fewer samples (about a minute); with --soak a\n"
      "                soak of 30 s (under a minute in all)\n"
      "  --only GROUP  run one group: requests, latency, connect, idle, memory, live,\n"
      "                livecost, pipelining, recipe or stream; or logflood, the log-flood\n"
      "                row of latency alone\n"
      "  --exe PATH    the service executable to measure (default: the one built with this)\n"
      "  --before PATH another build whose memory rows of the hub's users are measured\n"
      "                in the same run and shown beside them\n"
      "  --soak        1000 web users chatting, joining and leaving; every line checked\n"
      "  --minutes M   how long the soak's traffic lasts (default 10)\n"
      "  --users N     web users logged in at any time during the soak (default 1000)\n",
      program, program);
}

// Raises the open-file limit, the hard one too where this process may (as
// root): the service started from here inherits it.
bool raiseOpenFiles(std::size_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_max != RLIM_INFINITY &&
      limit.rlim_max < count) {
    rlimit raised{count, count};
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  return FakeHub::raiseOpenFileLimit(count);
}

bool isGroup(const std::string& name) {
  for (const char* group : kGroups) {
    if (name == group) return true;
  }
  return false;
}

// 0 to run, 1 for a usage error, 2 for --help.
int parseOptions(int argc, char** argv, BenchOptions& options, std::string& group,
                 SoakOptions& soak) {
  options.serviceExecutable = TOLVANE_EXE;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--quick") {
      options.makeQuick();
      soak.quick = true;
    } else if (argument == "--soak") {
      soak.enabled = true;
    } else if (argument == "--minutes" && i + 1 < argc) {
      soak.minutes = std::atof(argv[++i]);
      if (soak.minutes <= 0) {
        std::fprintf(stderr, "--minutes wants a positive number\n");
        return 1;
      }
    } else if (argument == "--users" && i + 1 < argc) {
      const long users = std::atol(argv[++i]);
      if (users < 2) {
        std::fprintf(stderr, "--users wants a number of at least 2\n");
        return 1;
      }
      soak.users = static_cast<std::size_t>(users);
    } else if (argument == "--only" && i + 1 < argc) {
      group = argv[++i];
      if (!isGroup(group)) {
        std::fprintf(stderr, "unknown group '%s'\n", group.c_str());
        return 1;
      }
    } else if (argument == "--before" && i + 1 < argc) {
      std::error_code error;
      options.beforeExecutable = std::filesystem::absolute(argv[++i], error).string();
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
  BenchOptions options;
  SoakOptions soak;
  std::string group;  // empty: all of them
  const int parsed = parseOptions(argc, argv, options, group, soak);
  if (parsed != 0) return parsed == 2 ? 0 : 1;
  if (::access(options.serviceExecutable.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "cannot run the service at %s\n", options.serviceExecutable.c_str());
    return 1;
  }
  const std::size_t openFiles =
      soak.enabled ? std::max(kOpenFiles, soak.users * kSoakOpenFilesPerUser) : kOpenFiles;
  if (!raiseOpenFiles(std::max(openFiles, kOpenFilesForHeldPolls)) && !raiseOpenFiles(openFiles)) {
    std::fprintf(
        stderr,
        "warning: the open-file limit is below %zu (raise the hard limit, ulimit -Hn); the runs "
        "with many web users may fail\n",
        openFiles);
  }

  std::printf("Tolvane %s%s: %s\n\n", soak.enabled ? "soak" : "benchmark",
              options.quick ? " (quick)" : "", options.serviceExecutable.c_str());
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  std::printf("Note: built for debugging or with sanitizers, so its figures say little.\n\n");
#endif
  std::fflush(stdout);
  ResultTable table;
  Notes notes;
  if (soak.enabled) {
    soak.serviceExecutable = options.serviceExecutable;
    runSoak(soak, table, notes);
  } else {
    if (group.empty() || group == "requests") measureRequestRate(options, table, notes);
    if (group.empty() || group == "latency") {
      measurePollLatency(options, table, notes);
      measureStalledConsole(options, table, notes);
    }
    if (group.empty() || group == "latency" || group == "logflood") {
      measureLogFlood(options, table, notes);
    }
    if (group.empty() || group == "connect") measureHangingConnect(options, table, notes);
    if (group.empty() || group == "idle") measureIdleCpu(options, table, notes);
    if (group.empty() || group == "memory") measureMemory(options, table, notes);
    if (group.empty() || group == "live") measureLive(options, table, notes);
    if (group.empty() || group == "pipelining") {
      measurePipelinedCrowd(options, table, notes);
      measureJoinBurst(options, table, notes);
    }
    if (group.empty() || group == "livecost") measureLiveCosts(options, table, notes);
    if (group.empty() || group == "recipe") measureRecipe(options, table, notes);
    if (group.empty() || group == "stream") measureStreamDelivery(options, table, notes);
  }

  table.print(stdout);
  std::printf("\n");
  for (const std::string& note : notes) std::printf("- %s\n", note.c_str());
  const bool passed = table.allPassed();
  const std::size_t skipped = table.skippedCount();
  if (!passed) {
    std::printf("\nSome targets were missed.\n");
  } else if (skipped > 0) {
    std::printf("\nAll targets measured were met; %zu measurement%s skipped.\n", skipped,
                skipped == 1 ? " was" : "s were");
  } else {
    std::printf("\nAll targets met.\n");
  }
  return passed ? 0 : 1;
}
