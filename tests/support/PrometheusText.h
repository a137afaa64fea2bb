// PrometheusText: a strict reader of Prometheus's text exposition format for
// the tests of the status listener: every line a HELP, a TYPE or a sample of
// the family announced just before it, names and labels as the format allows,
// counters named *_total, values that parse whole. Pure; a test reads one
// /metrics body with it and looks samples up by name and labels.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tolvane::prometheus {

struct Exposition {
  // "name" or "name{label=\"value\"}" (labels as written) to the value.
  std::map<std::string, double> samples;
  std::map<std::string, std::string> types;  // family name to its TYPE
  std::string error;                         // empty when the body is well-formed
  std::optional<double> value(const std::string& sample) const;
};

Exposition parse(const std::string& body);

}  // namespace tolvane::prometheus
