// split, splitChar, replaceAll and percentDecode. All work on byte strings and
// compare bytes exactly; none of them reports errors.
#include "text/Strings.h"

#include <utility>

namespace tolvane {

namespace {

void splitAt(std::vector<std::string>& pieces, std::string_view text, std::string_view separator) {
  pieces.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return;
    }
    pieces.emplace_back(text.substr(start, found - start));
    // Resume behind the whole separator: occurrences never overlap.
    start = found + separator.size();
  }
}

// The value of one escape digit; any byte is accepted and converted by the
// same rule, which gives the usual value for hexadecimal digits of either case.
unsigned digitValue(unsigned char c) { return c >= 0x41 ? (c & 0xDFu) - 55u : c - 48u; }

}  // namespace

void split(std::vector<std::string>& pieces, std::string_view text, const char* separator) {
  splitAt(pieces, text, std::string_view(separator));
}

void splitChar(std::vector<std::string>& pieces, std::string_view text, char separator) {
  splitAt(pieces, text, std::string_view(&separator, 1));
}

void replaceAll(std::string& text, const char* search, const char* replacement) {
  const std::string_view searched(search);
  std::size_t found = text.find(searched);
  if (found == std::string::npos) {
    return;
  }

  // Built in one pass instead of an erase/insert per occurrence, which would
  // shift the rest of the text each time and be quadratic in the number of
  // occurrences. Searching on behind each occurrence in the original text is
  // the same as searching behind the inserted replacement in the changed one,
  // so inserted text is never searched.
  const std::string_view replacing(replacement);
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  while (found != std::string::npos) {
    result.append(text, start, found - start);
    result.append(replacing);
    start = found + searched.size();
    found = text.find(searched, start);
  }
  result.append(text, start, std::string::npos);
  text = std::move(result);
}

std::string percentDecode(std::string_view element) {
  // The first zero byte ends the element.
  const std::string_view input = upToZero(element);
  std::string output;
  output.reserve(input.size());
  std::size_t at = 0;
  while (at < input.size()) {
    const char c = input[at];
    if (c == '%' && input.size() - at >= 3) {
      const unsigned value = 16u * digitValue(static_cast<unsigned char>(input[at + 1])) +
                             digitValue(static_cast<unsigned char>(input[at + 2]));
      output.push_back(static_cast<char>(value & 0xFFu));
      at += 3;
    } else {
      // Includes a "%" with fewer than two bytes behind it: that tail
      // is copied unchanged.
      output.push_back(c);
      ++at;
    }
  }
  // An escape may have produced a zero byte; the text ends there.
  output.resize(upToZero(output).size());
  return output;
}

namespace {

char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace tolvane
