// TextEncoding over glibc's iconv. A conversion never stops at bad input: the
// offending bytes are replaced and skipped, and iconv goes on behind them.
// "?" stands for a character the hub's encoding cannot hold, which assumes an
// encoding that holds ASCII, as every NMDC hub's does.
#include "platform/TextEncoding.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace tolvane {

namespace platform {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::string_view kQuestionMark = "?";

// iconv_open's failure value, (iconv_t)-1, is an integer cast to a pointer by
// its definition.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

// How many bytes to skip at an offending place of UTF-8 input: the whole
// sequence when it is complete (a character the encoding cannot hold), else
// the one byte (it is not UTF-8 at all).
std::size_t utf8SequenceAt(const char* at, std::size_t left) {
  const auto lead = static_cast<unsigned char>(at[0]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length > left) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(at[k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// How long the sequence of a character beyond U+10FFFF is, by its lead
// byte; 0 for every other lead (or no lead at all).
std::size_t beyondUnicodeLength(const std::string& utf8, std::size_t at) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  if (lead == 0xF4)
    return at + 1 < utf8.size() && static_cast<unsigned char>(utf8[at + 1]) >= 0x90 ? 4 : 0;
  if (lead >= 0xF5 && lead <= 0xF7) return 4;
  if (lead >= 0xF8 && lead <= 0xFB) return 5;
  if (lead >= 0xFC && lead <= 0xFD) return 6;
  return 0;
}

// glibc decodes UTF-8 and UCS-4 up to U+7FFFFFFF, as UTF-8 was once defined,
// and writes such values as UTF-8 of up to six bytes. They are no characters,
// and a web page takes them for invalid input: each becomes U+FFFD, as other
// invalid input does. Rejecting them in the decoder is not possible, and a
// second conversion to check would double the cost of every hub line.
void replaceBeyondUnicode(std::string& utf8) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t length = beyondUnicodeLength(utf8, at);
    if (length == 0) {
      ++at;
      continue;
    }
    out.append(utf8, copied, at - copied).append(kReplacementCharacter);
    at = copied = std::min(at + length, utf8.size());
  }
  if (copied == 0) return;
  out.append(utf8, copied, std::string::npos);
  utf8.swap(out);
}

enum class Direction { ToUtf8, FromUtf8 };

// glibc transliterates with the tables of the calling thread's character-type
// locale. The service never sets one, and the C locale's table knows no
// accented letters ("ő" would be "?"), so a conversion into the hub's
// encoding runs under C.UTF-8, whose table does ("ő" is "o"), as iconv does
// in any UTF-8 locale. Cyrillic, which the C locale's table spells in Latin
// letters, has no place in that table and becomes "?" in a Latin encoding;
// neither table reports what it lacks (each writes "?"), so the two cannot
// be combined. The locale is the conversion's own, set on the thread for the
// call: setting the process's would change how every other part reads bytes.
void* openTransliterationLocale() {
  return ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
}

// `locale` (a locale_t, or null for the thread's own) is the thread's
// character-type locale during the conversion.
std::string convert(iconv_t converter, std::string_view input, Direction direction,
                    void* locale = nullptr) {
  const locale_t previous = locale == nullptr ? static_cast<locale_t>(nullptr)
                                              : ::uselocale(static_cast<locale_t>(locale));
  std::string out(input.size() + input.size() / 2 + 16, '\0');
  std::size_t used = 0;
  // Back to the initial shift state, whatever an earlier call left.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);

  char* in = const_cast<char*>(input.data());  // iconv's signature; it does not write there
  std::size_t inLeft = input.size();
  for (;;) {
    char* at = out.data() + used;
    std::size_t outLeft = out.size() - used;
    // With the input used up, one more call writes what a stateful encoding
    // still owes (the shift back to its initial state).
    const bool flushing = inLeft == 0;
    const std::size_t result = flushing ? iconv(converter, nullptr, nullptr, &at, &outLeft)
                                        : iconv(converter, &in, &inLeft, &at, &outLeft);
    used = static_cast<std::size_t>(at - out.data());
    if (result != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      continue;
    }
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (a sequence invalid in the source, or a character the target
    // lacks) and EINVAL (the input ends inside a sequence) are replaced, and
    // the conversion goes on behind them. Nothing else can happen with a
    // converter that opened; should it, the output so far is kept.
    if (flushing || (errno != EILSEQ && errno != EINVAL)) break;
    const std::size_t skip = direction == Direction::ToUtf8 ? 1 : utf8SequenceAt(in, inLeft);
    const std::string_view replacement =
        direction == Direction::ToUtf8 ? kReplacementCharacter : kQuestionMark;
    if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
    out.replace(used, replacement.size(), replacement);
    used += replacement.size();
    in += skip;
    inLeft -= skip;
  }
  if (previous != nullptr) ::uselocale(previous);
  out.resize(used);
  if (direction == Direction::ToUtf8) replaceBeyondUnicode(out);
  return out;
}

}  // namespace

std::unique_ptr<TextEncoding> TextEncoding::open(const std::string& name) {
  if (name.empty()) return nullptr;
  const iconv_t toUtf8 = iconv_open("UTF-8", name.c_str());
  if (toUtf8 == kNoConverter) return nullptr;
  const iconv_t fromUtf8 = iconv_open((name + "//TRANSLIT").c_str(), "UTF-8");
  if (fromUtf8 == kNoConverter) {
    iconv_close(toUtf8);
    return nullptr;
  }
  return std::unique_ptr<TextEncoding>(
      new TextEncoding(toUtf8, fromUtf8, openTransliterationLocale()));
}

TextEncoding::~TextEncoding() {
  iconv_close(static_cast<iconv_t>(toUtf8_));
  iconv_close(static_cast<iconv_t>(fromUtf8_));
  if (locale_ != nullptr) ::freelocale(static_cast<locale_t>(locale_));
}

bool TextEncoding::keepsAscii() {
  // Backslash and tilde are left out: Shift_JIS reads those two bytes as yen
  // and overline, and Japanese hubs live with that; the protocol needs neither.
  std::string printable;
  for (char c = ' '; c < '~'; ++c) {
    if (c != '\\') printable += c;
  }
  return fromUtf8(printable) == printable && toUtf8(printable) == printable;
}

std::string TextEncoding::toUtf8(std::string_view bytes) {
  return convert(static_cast<iconv_t>(toUtf8_), bytes, Direction::ToUtf8);
}

std::string TextEncoding::fromUtf8(std::string_view utf8) {
  return convert(static_cast<iconv_t>(fromUtf8_), utf8, Direction::FromUtf8, locale_);
}

}  // namespace platform

}  // namespace tolvane
