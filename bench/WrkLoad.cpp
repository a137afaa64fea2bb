/*
 * Runs wrk as a child process and turns its printed report into a WrkResult. The report is read
 * only after wrk has ended with exit code 0; the totals come first, as without them the run counts
 * as failed. Error counts are then looked up by their labels, and one that is not found stays 0. A
 * caller must look at `failure` before using the figures.
 */
#include "bench/WrkLoad.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "bench/ChildProcess.h"

namespace tolvane {

namespace {

// The number behind `label` in wrk's report, or nothing.
std::optional<double> numberAfter(const std::string& report, const std::string& label) {
  // Takes the first place the label occurs. strtod skips blanks and stops at the unit, so "3.10s"
  // gives 3.1.
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return std::nullopt;
  const char* start = report.c_str() + at + label.size();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  // No number was read behind the label, which is not the same as a 0.
  if (end == start) return std::nullopt;
  return value;
}

// "  26048 requests in 3.10s, 3.23MB read": the count and the seconds.
bool readTotals(const std::string& report, WrkResult& result) {
  const std::size_t at = report.find(" requests in ");
  if (at == std::string::npos) return false;
  // Goes back to the start of the line, where the count stands; strtoull skips its indent.
  std::size_t start = report.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  result.requests = std::strtoull(report.c_str() + start, nullptr, 10);
  const std::optional<double> seconds = numberAfter(report.substr(at), " requests in ");
  // A time of 0 is refused, so that a rate can be divided by it.
  if (!seconds || *seconds <= 0) return false;
  result.seconds = *seconds;
  // wrk prints "ms" or "m" when a run lasts under a second or over a minute;
  // the slices here last seconds.
  const std::size_t unit = at + std::string(" requests in ").size();
  const std::size_t unitEnd = report.find(',', unit);
  const std::string text = report.substr(unit, unitEnd - unit);
  // "950.00ms" becomes 0.95 s. The size check keeps the subtraction from wrapping below zero.
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "ms") == 0) result.seconds /= 1000;
  return true;
}

}  // namespace

WrkResult runWrk(std::uint16_t port, const std::string& path, int threads, int connections,
                 std::chrono::seconds duration) {
  WrkResult result;
  const std::optional<std::string> wrk = findProgram("wrk");
  if (!wrk) {
    result.failure = "wrk is not installed (apt-get install wrk)";
    return result;
  }
  ChildProcess run({*wrk, "-t" + std::to_string(threads), "-c" + std::to_string(connections),
                    "-d" + std::to_string(duration.count()) + "s", "-H", "Connection: close",
                    "http://127.0.0.1:" + std::to_string(port) + path},
                   true);
  // wrk gets 30 s beyond its own duration to finish; no exit code counts as a failure.
  const std::optional<int> exitCode = run.finish(duration + std::chrono::seconds(30));
  const std::string& report = run.output();
  if (!exitCode || *exitCode != 0 || !readTotals(report, result)) {
    result.failure = "wrk failed: " + report.substr(0, 200);
    return result;
  }
  if (report.find("Socket errors:") != std::string::npos) {
    result.connectErrors =
        static_cast<std::uint64_t>(numberAfter(report, "Socket errors: connect ").value_or(0));
    // The comma in the label keeps it apart from "3.23MB read" in the totals.
    result.readErrors = static_cast<std::uint64_t>(numberAfter(report, ", read ").value_or(0));
    result.writeErrors = static_cast<std::uint64_t>(numberAfter(report, ", write ").value_or(0));
    result.timeouts = static_cast<std::uint64_t>(numberAfter(report, ", timeout ").value_or(0));
  }
  result.non2xx =
      static_cast<std::uint64_t>(numberAfter(report, "Non-2xx or 3xx responses: ").value_or(0));
  return result;
}

}  // namespace tolvane
