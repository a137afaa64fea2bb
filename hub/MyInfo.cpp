// parseMyInfo, which takes "$ALL nick description$ $connection$e-mail$share$"
// apart at its dollar signs.
#include "hub/MyInfo.h"

#include <cstdlib>
#include <vector>

#include "text/Strings.h"

namespace tolvane {

namespace {

// "$ALL nick description$ $connection$e-mail$share$" falls apart at "$" into
// these seven fields.
constexpr std::size_t kMyInfoFields = 7;
constexpr std::size_t kAllField = 1;
constexpr std::size_t kShareField = 5;

// The decimal value of the share field with strtoll's reading: leading white
// space, an optional sign, digits; no digits give 0 and a value beyond the
// range its nearest bound.
std::int64_t readShare(const std::string& field) {
  return static_cast<std::int64_t>(std::strtoll(field.c_str(), nullptr, 10));
}

}  // namespace

ParsedMyInfo parseMyInfo(std::string_view text) {
  ParsedMyInfo parsed;
  std::vector<std::string> fields;
  split(fields, upToZero(text), "$");
  if (fields.size() != kMyInfoFields) {
    parsed.wellFormed = false;
    return parsed;
  }

  const std::string& all = fields[kAllField];
  std::vector<std::string> words;
  split(words, all, " ");
  if (words.size() < 3) {
    parsed.wellFormed = false;
  } else {
    parsed.fields.nick = words[1];
    // The description is everything behind the nick's blank, its own blanks
    // and the client tag included; a blank right behind the nick's blank (an
    // empty third word) means there is none.
    if (!words[2].empty()) {
      parsed.fields.description = all.substr(words[0].size() + words[1].size() + 2);
    }
  }
  parsed.fields.share = readShare(fields[kShareField]);
  return parsed;
}

}  // namespace tolvane
