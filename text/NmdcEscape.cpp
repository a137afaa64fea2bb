// nmdcEscape and nmdcUnescape as three replaceAll passes each. Most chat lines
// hold none of the escaped characters, so both look first and return at once.
#include "text/NmdcEscape.h"

#include "text/Strings.h"

namespace tolvane {

void nmdcEscape(std::string& text) {
  if (text.find_first_of("&|$") == std::string::npos) {
    return;
  }
  // The ampersand goes first so that the ampersands of the entities that the
  // later passes insert are not escaped again.
  replaceAll(text, "&", "&amp;");
  replaceAll(text, "|", "&#124;");
  replaceAll(text, "$", "&#36;");
}

void nmdcUnescape(std::string& text) {
  // Every entity we undo starts with an ampersand.
  if (text.find('&') == std::string::npos) {
    return;
  }
  // The ampersand goes last so that an escaped entity text such as
  // "&amp;#124;" comes out as "&#124;" and is not unescaped once more.
  replaceAll(text, "&#36;", "$");
  replaceAll(text, "&#124;", "|");
  replaceAll(text, "&amp;", "&");
}

}  // namespace tolvane
