/*
 * Checks a metrics page in the Prometheus text format line by line and collects its types and
 * samples. A TYPE line opens a family, and the samples after it must carry that family's name
 * until the next TYPE line. parse stops at the first line that breaks a rule and puts its number
 * and text into error; what was read before it stays in the result.
 */
#include "tests/support/PrometheusText.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>

namespace tolvane::prometheus {

namespace {

bool isNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
bool isNameChar(char c) { return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

bool isMetricName(const std::string& name) {
  if (name.empty() || !isNameStart(name[0])) return false;
  for (char c : name) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

// `{a="x",b="y"}`: label names as the format allows, values in quotes with
// only \\, \" and \n escaped. Returns the position after "}" or npos.
std::size_t skipLabels(const std::string& line, std::size_t at) {
  // A sample without labels is fine: the position comes back unchanged, 2 for "up 1".
  if (at >= line.size() || line[at] != '{') return at;
  ++at;
  while (at < line.size() && line[at] != '}') {
    const std::size_t nameStart = at;
    while (at < line.size() && isNameChar(line[at]) && line[at] != ':') ++at;
    if (at == nameStart || line.compare(at, 2, "=\"") != 0) return std::string::npos;
    at += 2;
    while (at < line.size() && line[at] != '"') {
      if (line[at] == '\\') {
        if (at + 1 >= line.size() || std::string("\\\"n").find(line[at + 1]) == std::string::npos)
          return std::string::npos;
        ++at;
      }
      ++at;
    }
    if (at >= line.size()) return std::string::npos;
    ++at;  // the closing quote
    if (at < line.size() && line[at] == ',') ++at;
  }
  return at < line.size() ? at + 1 : std::string::npos;
}

bool parseValue(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The number must fill the whole text, so "5 1700" fails, and with it a sample that carries a
  // timestamp.
  return end == text.c_str() + text.size();
}

}  // namespace

std::optional<double> Exposition::value(const std::string& sample) const {
  const auto found = samples.find(sample);
  if (found == samples.end()) return std::nullopt;
  return found->second;
}

Exposition parse(const std::string& body) {
  Exposition out;
  if (body.empty() || body.back() != '\n') {
    out.error = "the body does not end in a line feed";
    return out;
  }
  std::istringstream lines(body);
  std::string line;
  std::string family;  // of the latest TYPE line
  std::set<std::string> helped;
  int number = 0;
  // Used as "return fail(...), out": the error is written first, then the comma operator makes out
  // the returned value.
  const auto fail = [&](const std::string& why) {
    out.error = "line " + std::to_string(number) + ": " + why + ": " + line;
  };
  while (std::getline(lines, line)) {
    ++number;
    if (line.rfind("# HELP ", 0) == 0) {
      // In "# HELP up Text" the next space is at 9, so 9 - 7 = 2 characters give "up"; with no
      // space, the rest of the line is taken.
      const std::string name = line.substr(7, line.find(' ', 7) - 7);
      if (!isMetricName(name) || !helped.insert(name).second) return fail("bad HELP"), out;
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name, type, extra;
      words >> name >> type;
      // A third word is refused here; a missing type leaves type empty and fails the next test.
      if (!isMetricName(name) || out.types.count(name) != 0 || (words >> extra)) {
        return fail("bad TYPE"), out;
      }
      if (type != "counter" && type != "gauge" && type != "histogram" && type != "summary" &&
          type != "untyped") {
        return fail("unknown type"), out;
      }
      // Short names must be caught first: size() - 6 would wrap round and compare would throw.
      if (type == "counter" && name.size() < 6) return fail("counter without _total"), out;
      if (type == "counter" && name.compare(name.size() - 6, 6, "_total") != 0)
        return fail("counter without _total"), out;
      family = name;
      out.types[name] = type;
      continue;
    }
    if (line.empty() || line[0] == '#') return fail("stray line"), out;
    std::size_t at = 0;
    while (at < line.size() && isNameChar(line[at])) ++at;
    const std::string name = line.substr(0, at);
    // family is empty until the first TYPE line, so a sample before it fails too.
    if (!isMetricName(name) || name != family) return fail("sample outside its family"), out;
    const std::size_t afterLabels = skipLabels(line, at);
    if (afterLabels == std::string::npos || afterLabels >= line.size() || line[afterLabels] != ' ')
      return fail("bad labels"), out;
    double value = 0;
    if (!parseValue(line.substr(afterLabels + 1), value)) return fail("bad value"), out;
    // The labels are part of the key exactly as written, so value() needs the same order and
    // spelling.
    const std::string key = line.substr(0, afterLabels);
    if (!out.samples.emplace(key, value).second) return fail("repeated sample"), out;
  }
  return out;
}

}  // namespace tolvane::prometheus
