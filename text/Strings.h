// Byte-string operations that take request paths and protocol commands apart:
// splitting at a separator, replace-all, percent-decoding of path elements and
// the cut at a zero byte.
// Stateless; used by the gateway and the hub client. Positions count bytes and
// every comparison is exact.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Empties `pieces`, then appends every stretch of `text` between occurrences
// of `separator` (non-empty, NUL-terminated): always one more piece than
// occurrences found, searching on behind each whole separator.
void split(std::vector<std::string>& pieces, std::string_view text, const char* separator);
// The same as split with a one-character separator.
void splitChar(std::vector<std::string>& pieces, std::string_view text, char separator);
// Replaces every occurrence of `search` (non-empty) by `replacement`, left to
// right, never searching inside an inserted replacement.
void replaceAll(std::string& text, const char* search, const char* replacement);
// Decodes the %XX escapes of one path element; "+" stays "+". The result ends
// at the first zero byte that the input or an escape holds.
std::string percentDecode(std::string_view element);
// True when both texts have the same bytes with ASCII letters folded to one
// case; every other byte, a zero byte included, must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
// The text up to its first zero byte, all of it when it holds none: event
// texts, the wire and the settings file never hold one, so a text that does
// is kept up to it. Searched with find rather than memchr: an empty view may
// have no data at all, which memchr must never be given.
inline std::string_view upToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace tolvane
