// formatString: printf-style formatting into a new text of any length. The hub
// client builds every protocol text with variable content through it. Keeps no
// state; the caller owns the result.
#pragma once

#include <string>

namespace tolvane {

// The complete formatted output, up to its first zero byte; the empty text
// when the format is absent (null).
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tolvane
