// Fuzz target of the text utilities, each held to a property rather than to
// examples: the protocol escape undoes, percent-decoding reads nothing past
// its input (an exact-size heap copy, so that AddressSanitizer sees any byte
// beyond), a lock's key and a console-safe text hold none of the bytes they
// must not, a split joins back. The input is a separator of up to 8 bytes
// (libFuzzer's backslash-ended string) and the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Expect.h"
#include "log/ConsoleLog.h"
#include "text/FormatString.h"
#include "text/LockToKey.h"
#include "text/NmdcEscape.h"
#include "text/Strings.h"

using namespace tolvane;

namespace {

void checkNmdcEscape(const std::string& text) {
  std::string escaped = text;
  nmdcEscape(escaped);
  // What goes into a command can neither end it nor start another.
  FUZZ_EXPECT(escaped.find_first_of("|$") == std::string::npos);
  std::string back = escaped;
  nmdcUnescape(back);
  FUZZ_EXPECT(back == text);
}

void checkPercentDecode(std::string_view text) {
  // Read from a copy of exactly the text's size, not from the fuzzer's buffer.
  const std::unique_ptr<char[]> copy(new char[text.size()]);
  text.copy(copy.get(), text.size());
  const std::string decoded = percentDecode(std::string_view(copy.get(), text.size()));
  const std::string_view untilZero = text.substr(0, text.find('\0'));
  FUZZ_EXPECT(decoded.size() <= untilZero.size());
  FUZZ_EXPECT(decoded.find('\0') == std::string::npos);
  if (untilZero.find('%') == std::string_view::npos) FUZZ_EXPECT(decoded == untilZero);
}

void checkLockToKey(std::string_view lock) {
  const std::string key = lockToKey(lock);
  FUZZ_EXPECT(key.find_first_of(std::string_view("|$\0", 3)) == std::string::npos);
  FUZZ_EXPECT(key.empty() == (lock.empty() || lock[0] == '\0'));
}

// No C0 control and no 0x7F at all; no C1 control either: no C2 80 to C2 9F,
// and every byte 0x80 to 0x9F continues a well-formed multi-byte sequence
// (its lead 0xC3 or above, or 0xC2 only before 0xA0 to 0xBF).
// What is shown stays within its bound, the cut said with the whole length;
// a text within the bound is shown whole, as a larger bound shows it.
void checkConsoleSafe(std::string_view text) {
  const std::size_t bound = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
  const std::string cut = consoleSafe(text, bound);
  const std::string whole = consoleSafe(text, SIZE_MAX);
  const std::string tail = "... (" + std::to_string(text.size()) + " bytes)";
  if (whole.size() <= bound) {
    FUZZ_EXPECT(cut == whole);
  } else {
    FUZZ_EXPECT(cut.size() <= bound + tail.size());
    FUZZ_EXPECT(cut.size() >= tail.size() &&
                cut.compare(cut.size() - tail.size(), tail.size(), tail) == 0);
    FUZZ_EXPECT(whole.compare(0, cut.size() - tail.size(), cut, 0, cut.size() - tail.size()) == 0);
  }
  const std::string safe = whole;
  for (std::size_t i = 0; i < safe.size(); ++i) {
    const auto byte = static_cast<unsigned char>(safe[i]);
    FUZZ_EXPECT(byte >= 0x20 && byte != 0x7F);
    if (byte == 0xC2 && i + 1 < safe.size()) {
      const auto next = static_cast<unsigned char>(safe[i + 1]);
      FUZZ_EXPECT(next < 0x80 || next > 0x9F);
    }
    if (byte >= 0x80 && byte <= 0x9F) {
      // A continuation byte: something before it opened a sequence.
      FUZZ_EXPECT(i > 0 && static_cast<unsigned char>(safe[i - 1]) >= 0x80);
    }
  }
}

void checkSplit(std::string_view text, const std::string& separator) {
  if (separator.empty() || separator.find('\0') != std::string::npos) return;
  std::vector<std::string> pieces;
  split(pieces, text, separator.c_str());
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  FUZZ_EXPECT(joined == text);
  if (separator.size() == 1) {
    std::vector<std::string> byChar;
    splitChar(byChar, text, separator[0]);
    FUZZ_EXPECT(byChar == pieces);
  }
  // The separator is searched on behind each whole one: a piece holds none.
  for (const std::string& piece : pieces) FUZZ_EXPECT(piece.find(separator) == std::string::npos);
}

void checkCaseFolding(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  FUZZ_EXPECT(equalsIgnoringAsciiCase(text, upper));
  FUZZ_EXPECT(!equalsIgnoringAsciiCase(text, text + "x"));
}

void checkFormatString(const std::string& text) {
  FUZZ_EXPECT(formatString("%s", text.c_str()) == text.substr(0, text.find('\0')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string separator = input.ConsumeRandomLengthString(8);
  const std::string text = input.ConsumeRemainingBytesAsString();

  checkNmdcEscape(text);
  checkPercentDecode(text);
  checkLockToKey(text);
  checkConsoleSafe(text);
  checkSplit(text, separator);
  checkCaseFolding(text);
  checkFormatString(text);
  return 0;
}
