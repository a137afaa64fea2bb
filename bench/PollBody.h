// A poll body taken apart into its event lines, for the measurements that
// look for their own lines in what a web user received. Stateless; the views
// point into the body.
#pragma once

#include <string_view>
#include <vector>

namespace tolvane {

struct PollLine {
  int type = 0;  // the event's type digit; -1 for the closed tail "-1||"
  std::string_view first;
  std::string_view second;  // as the body carries it, still escaped
};

// The lines after the leading "0||"; nothing when the body does not start so.
std::vector<PollLine> pollLines(std::string_view body);

}  // namespace tolvane
