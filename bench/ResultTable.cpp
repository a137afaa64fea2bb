/*
 * Keeps the rows in the order they were added and prints them in two passes, the first finding the
 * widest text of each column and the second padding to it. Both passes take their text from
 * cellsOf, so the widths always fit what is printed. A row's passed value has three states, and an
 * empty one means there is no verdict.
 */
#include "bench/ResultTable.h"

#include <algorithm>
#include <array>
#include <cstdarg>

namespace tolvane {

namespace {

constexpr std::size_t kColumns = 5;

std::string verdict(const ResultRow& row) {
  // Tested first, because a skipped row has no passed value either and would come out as "-".
  if (row.skipped) return "SKIP";
  if (!row.passed) return "-";
  return *row.passed ? "PASS" : "FAIL";
}

std::array<std::string, kColumns> cellsOf(const ResultRow& row) {
  return {row.measurement, row.service, row.comparedWith.empty() ? "-" : row.comparedWith,
          row.target.empty() ? "-" : row.target, verdict(row)};
}

void printLine(std::FILE* out, const std::array<std::string, kColumns>& cells,
               const std::array<std::size_t, kColumns>& widths) {
  std::fputs("|", out);
  for (std::size_t c = 0; c < kColumns; ++c) {
    std::fprintf(out, " %-*s |", static_cast<int>(widths[c]), cells[c].c_str());
  }
  std::fputs("\n", out);
}

}  // namespace

std::string cell(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf uses up its argument list, so the second needs a copy.
  va_copy(again, arguments);
  // With no buffer this only measures: "%d" with 42 gives 2, the closing NUL not counted. The
  // second call is therefore given one byte more, which lands on the string's own terminator.
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

void ResultTable::addFailure(const std::string& measurement, const std::string& why) {
  // The false is what makes allPassed fail for a measurement that was not made.
  rows_.push_back(ResultRow{measurement, "not measured: " + why, "", "", false});
}

void ResultTable::addSkipped(const std::string& measurement, const std::string& why,
                             const std::string& target) {
  ResultRow row{measurement, "skipped: " + why, "", target, std::nullopt};
  row.skipped = true;
  rows_.push_back(std::move(row));
}

std::size_t ResultTable::skippedCount() const {
  return static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const ResultRow& row) { return row.skipped; }));
}

bool ResultTable::allPassed() const {
  // An empty optional does not equal false, so skipped rows and rows without a target fail
  // nothing, and an empty table passes.
  return std::none_of(rows_.begin(), rows_.end(),
                      [](const ResultRow& row) { return row.passed == false; });
}

void ResultTable::print(std::FILE* out) const {
  const std::array<std::string, kColumns> head = {"Measurement", "Service", "Compared with",
                                                  "Target", "Result"};
  std::array<std::size_t, kColumns> widths{};
  // Starting from the headings keeps a column at least as wide as its title.
  for (std::size_t c = 0; c < kColumns; ++c) widths[c] = head[c].size();
  for (const ResultRow& row : rows_) {
    const auto cells = cellsOf(row);
    for (std::size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], cells[c].size());
  }
  printLine(out, head, widths);
  std::array<std::string, kColumns> rule;
  for (std::size_t c = 0; c < kColumns; ++c) rule[c] = std::string(widths[c], '-');
  printLine(out, rule, widths);
  for (const ResultRow& row : rows_) printLine(out, cellsOf(row), widths);
}

}  // namespace tolvane
