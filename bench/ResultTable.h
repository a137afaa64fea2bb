// ResultTable: the benchmark's report, one row per measurement with the
// service's figure, the figure it is compared with (the reference loop or a
// platform cost measured in the same run), the target and the verdict. Filled
// as the measurements finish and printed once at the end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct ResultRow {
  std::string measurement;
  std::string service;
  std::string comparedWith;  // empty when there is nothing to compare with
  std::string target;        // empty for figures reported without a target
  std::optional<bool> passed;
  bool skipped = false;  // a tool it needs is missing; neither met nor missed
};

class ResultTable {
 public:
  void add(ResultRow row) { rows_.push_back(std::move(row)); }
  // A measurement that could not be made counts as failed.
  void addFailure(const std::string& measurement, const std::string& why);
  // A measurement left out because this machine lacks what it needs (nginx,
  // wrk): shown with the reason and the target, and it fails nothing.
  void addSkipped(const std::string& measurement, const std::string& why,
                  const std::string& target);
  bool allPassed() const;
  std::size_t skippedCount() const;
  // Fixed-width columns, as Markdown table rows so that it pastes as it is.
  void print(std::FILE* out) const;

 private:
  std::vector<ResultRow> rows_;
};

// printf-style formatting into a std::string, for the table's cells.
std::string cell(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tolvane
