// UTF-8 validity of byte strings: the web side of the hub-encoding conversion
// speaks only well-formed UTF-8. Stateless; the gateway checks what a web user
// sends with it, and tests check what the conversion puts out.
#pragma once

#include <string_view>

namespace tolvane {

// True when the bytes are well-formed UTF-8: shortest forms only, no UTF-16
// surrogates (U+D800 to U+DFFF), nothing above U+10FFFF. The empty text is valid.
bool isValidUtf8(std::string_view bytes);

}  // namespace tolvane
