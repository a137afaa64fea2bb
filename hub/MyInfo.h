// MyInfo: the fields of a hub user's information ("$MyINFO $ALL nick
// description$ $connection$e-mail$share$"), taken apart by parseMyInfo, which
// keeps no state and reports malformed input in its result. The session reads
// the nick from it; the roster keeps the information's text as it came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

struct MyInfoFields {
  std::string nick;
  std::string description;  // the description with its client tag
  std::int64_t share = 0;   // bytes shared
};

struct ParsedMyInfo {
  MyInfoFields fields;
  // False for malformed information: the fields then hold an empty nick and
  // description (the share is still read when the fields allow it).
  bool wellFormed = true;
};

// Parses the text of a "$MyINFO" command behind its name and blank, up to
// its first zero byte.
ParsedMyInfo parseMyInfo(std::string_view text);

}  // namespace tolvane
