// The recipe group: what idle visitors cost behind the nginx recipe, on
// today's polling every 500 ms and on held live polls, measured side by side
// by bench/recipe_idle.sh (nginx, three instances, the demo hub and node's
// visitors over HTTPS on loopback); this reads its results into the table.
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "bench/ChildProcess.h"
#include "bench/Measurements.h"
#include "tests/support/TempDir.h"

namespace tolvane {

namespace {

// Polling must cost at least this many times the CPU of held polls: 200 ms/s against 10 ms/s is
// exactly 20 and passes.
constexpr double kMinimumRatio = 20;
// The script's rounds take under a minute each, the joins and their
// settling a few minutes at most.
constexpr std::chrono::minutes kScriptPatience{30};

using Results = std::map<std::string, std::string>;

// Each line is split at its first space only, so a value may hold spaces itself. Lines without a
// space are skipped, a repeated key keeps its last value, and a file that cannot be opened gives
// an empty map.
Results readResults(const std::string& path) {
  Results results;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    results[line.substr(0, space)] = line.substr(space + 1);
  }
  return results;
}

// A missing key gives -1, which no real cost or count can be, while text that is not a number
// gives 0. A missing failure count therefore fails the test for exactly 0 in the ratio's verdict.
double number(const Results& results, const std::string& key) {
  const auto found = results.find(key);
  return found == results.end() ? -1 : std::atof(found->second.c_str());
}

struct KindCost {
  double nginx = 0;      // ms of CPU per second
  double instances = 0;  // ms of CPU per second, the three together
  double requests = 0;   // per second
  double failures = 0;
  double total() const { return nginx + instances; }
};

// The values fill KindCost by position, so their order must follow its fields. For "poll" the
// first key read is "poll_nginx_ms_per_s".
KindCost costOf(const Results& results, const std::string& kind) {
  return {number(results, kind + "_nginx_ms_per_s"), number(results, kind + "_instances_ms_per_s"),
          number(results, kind + "_requests_per_s"), number(results, kind + "_failures")};
}

std::string costCell(const KindCost& cost) {
  return cell("%.2f ms/s (nginx %.2f, instances %.2f)", cost.total(), cost.nginx, cost.instances);
}

std::string perRequestCell(const KindCost& cost) {
  std::string text = cell("%.1f requests/s", cost.requests);
  if (cost.requests > 0) {
    // Milliseconds per second divided by requests per second are milliseconds per request, and 1e3
    // makes them microseconds: 20 ms/s at 40 requests/s is 500 us. The check above keeps out a
    // division by zero and the -1 of a missing rate.
    text += cell("; per request nginx %.0f us, instances %.0f us", cost.nginx / cost.requests * 1e3,
                 cost.instances / cost.requests * 1e3);
  }
  if (cost.failures > 0) text += cell("; %.0f failed", cost.failures);
  return text;
}

}  // namespace

void measureRecipe(const BenchOptions& options, ResultTable& table, Notes& notes) {
  const std::size_t visitors = options.recipeVisitors;
  const std::string pollName =
      cell("Recipe, %zu idle visitors polling every 500 ms: nginx + instances CPU", visitors);
  const std::string liveName =
      cell("Recipe, %zu idle visitors holding live polls: nginx + instances CPU", visitors);
  const std::string ratioName =
      cell("Recipe, %zu idle visitors: CPU polling / held polls", visitors);
  const std::string target = cell(">= %.0fx lower", kMinimumRatio);
  std::string missing;
  // All tools are looked for before anything starts, so the reason names every missing one
  // together.
  for (const char* tool : {"nginx", "node", "openssl", "curl", "bash"}) {
    if (findProgram(tool)) continue;
    if (!missing.empty()) missing += ", ";
    missing += tool;
  }
  if (!missing.empty()) {
    const std::string why =
        missing + " not installed (apt-get install nginx-light nodejs openssl curl)";
    progress(options, "the recipe's rows skipped: " + why);
    // A missing tool skips the rows and does not fail them; all three are still entered, so the
    // table keeps its shape.
    table.addSkipped(pollName, why, "");
    table.addSkipped(liveName, why, "");
    table.addSkipped(ratioName, why, target);
    return;
  }
  // Declared before the script's process, the folder is destroyed after it and outlasts the
  // reading of the results.
  TempDir folder;
  const std::string resultsPath = folder.path() + "/results";
  progress(options, cell("the recipe with %zu idle visitors of each kind, %d round%s", visitors,
                         options.recipeRounds, options.recipeRounds == 1 ? "" : "s"));
  ChildProcess script(
      {"bash", std::string(TOLVANE_SOURCE_DIR) + "/bench/recipe_idle.sh", options.serviceExecutable,
       TOLVANE_DEMO_HUB_EXE, std::string(TOLVANE_SOURCE_DIR) + "/deploy/nginx/tolvane.conf",
       resultsPath, "--visitors", std::to_string(visitors), "--rounds",
       std::to_string(options.recipeRounds), "--wait", std::to_string(options.liveWaitMs)},
      false, true);
  const std::optional<int> exit = script.finish(kScriptPatience);
  const Results results = readResults(resultsPath);
  // A clean exit is not enough: both kinds must have left their request rate, or the ratio would
  // be made from -1 values.
  if (!exit || *exit != 0 || results.count("live_requests_per_s") == 0 ||
      results.count("poll_requests_per_s") == 0) {
    table.addFailure(ratioName, exit ? cell("bench/recipe_idle.sh ended with %d", *exit)
                                     : "bench/recipe_idle.sh did not end in time");
    return;
  }
  const KindCost poll = costOf(results, "poll");
  const KindCost live = costOf(results, "live");
  // The figures before any visitor came are only shown beside the ratio; they are not subtracted
  // from either side.
  const KindCost none = costOf(results, "none");
  table.add({pollName, costCell(poll), perRequestCell(poll), "", std::nullopt});
  table.add({liveName, costCell(live), perRequestCell(live), "", std::nullopt});
  // When the held polls show no positive cost the ratio becomes 0, which fails the target where a
  // division would have given infinity or nonsense.
  const double ratio = live.total() > 0 ? poll.total() / live.total() : 0;
  table.add({ratioName, cell("%.0fx lower", ratio),
             cell("before any visitor came: %s", costCell(none).c_str()), target,
             ratio >= kMinimumRatio && poll.failures == 0 && live.failures == 0});
  // These values only describe the run, so a missing one prints as "?" and fails nothing. The
  // lookup with at() comes only after count() has found the key, so it cannot throw.
  notes.push_back(cell(
      "The recipe's rows: %s with %s workers, three instances, the demo hub; %s visitors of each "
      "kind, each an HTTP/2 connection over TLS from a loopback address of its own (node), "
      "measured in %s rounds, in all %s s polling and %s s holding (2 s of settling before each "
      "slice left out), and for %s s before any visitor came. The polling visitors are stopped "
      "(SIGSTOP) while the holding ones are measured; the holding ones run throughout, so their "
      "own cost, from their slices, is taken out of the polling figures. CPU is the "
      "scheduler's "
      "run time of nginx (master and workers) and "
      "of the three instances, per second of wall time. Polling goes to the recipe's group "
      "without keep-alive, a new connection to an instance per request; the live polls to its "
      "group with kept connections.",
      results.count("nginx_version") ? results.at("nginx_version").c_str() : "nginx",
      results.count("nginx_workers") ? results.at("nginx_workers").c_str() : "?",
      results.count("visitors") ? results.at("visitors").c_str() : "?",
      results.count("rounds") ? results.at("rounds").c_str() : "?",
      results.count("poll_seconds") ? results.at("poll_seconds").c_str() : "?",
      results.count("live_seconds") ? results.at("live_seconds").c_str() : "?",
      results.count("none_seconds") ? results.at("none_seconds").c_str() : "?"));
}

}  // namespace tolvane
