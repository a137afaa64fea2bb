#include "bench/PollBody.h"

#include <charconv>

namespace tolvane {

std::vector<PollLine> pollLines(std::string_view body) {
  std::vector<PollLine> lines;
  constexpr std::string_view kHead = "0||\n";
  if (body.substr(0, kHead.size()) != kHead) return lines;
  std::size_t start = kHead.size();
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(start, end - start);
    start = end + 1;
    // "type|first|second": the first text is a nick, which never holds a
    // "|"; the second may, so only the first two bars split.
    const std::size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    const std::size_t secondBar = line.find('|', bar + 1);
    PollLine parsed;
    const auto [end2, error] = std::from_chars(line.data(), line.data() + bar, parsed.type);
    if (error != std::errc() || end2 != line.data() + bar) continue;
    if (secondBar == std::string_view::npos) {
      parsed.first = line.substr(bar + 1);
    } else {
      parsed.first = line.substr(bar + 1, secondBar - bar - 1);
      parsed.second = line.substr(secondBar + 1);
    }
    lines.push_back(parsed);
  }
  return lines;
}

}  // namespace tolvane
