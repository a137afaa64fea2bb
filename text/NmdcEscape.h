// The NMDC protocol's escaped form of message texts: "&" as "&amp;", "|" as
// "&#124;", "$" as "&#36;". Stateless; used by the hub client for chat lines
// and private messages going out and coming in.
#pragma once

#include <string>

namespace tolvane {

void nmdcEscape(std::string& text);
void nmdcUnescape(std::string& text);

}  // namespace tolvane
