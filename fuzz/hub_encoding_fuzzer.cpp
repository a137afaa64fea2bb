// Fuzz target of the hub-encoding conversion: platform::TextEncoding on its
// own and lent to a hub session, for encodings an operator may configure
// (single-byte, multi-byte, and some that cannot carry the protocol at all).
// Whatever the hub sends becomes valid UTF-8; whatever valid UTF-8 a web user
// sends converts, and each chat line, private message and password makes
// exactly one command. Single-byte encodings convert byte by byte and back;
// ASCII stays ASCII where the encoding holds it. The input is the hub's bytes
// (a backslash-ended string), then the web user's text, made valid UTF-8 here;
// the encoding is picked by the input's last byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/Expect.h"
#include "hub/NmdcSession.h"
#include "platform/TextEncoding.h"
#include "text/Utf8.h"

using namespace tolvane;

namespace {

enum class Kind {
  SingleByte,  // one byte per character, ASCII as it is
  AsciiSafe,   // multi-byte, ASCII as it is
  Other,       // ASCII changed (Shift_JIS's yen sign), shifted, or not bytes at all
};

struct Encoding {
  const char* name;
  Kind kind;
};

constexpr Encoding kEncodings[] = {
    {"CP1252", Kind::SingleByte},     {"CP1251", Kind::SingleByte},
    {"CP1250", Kind::SingleByte},     {"ISO-8859-1", Kind::SingleByte},
    {"ISO-8859-2", Kind::SingleByte}, {"KOI8-R", Kind::SingleByte},
    {"CP866", Kind::SingleByte},      {"CP437", Kind::SingleByte},
    {"UTF-8", Kind::AsciiSafe},       {"CP932", Kind::AsciiSafe},
    {"GB18030", Kind::AsciiSafe},     {"BIG5", Kind::AsciiSafe},
    {"EUC-JP", Kind::AsciiSafe},      {"EUC-KR", Kind::AsciiSafe},
    {"SHIFT_JIS", Kind::Other},       {"ISO-2022-JP", Kind::Other},
    {"UTF-16", Kind::Other},          {"UTF-7", Kind::Other},
};
constexpr std::size_t kEncodingCount = sizeof kEncodings / sizeof kEncodings[0];

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Opened once: opening loads the C library's tables.
platform::TextEncoding& converter(std::size_t index) {
  static std::unique_ptr<platform::TextEncoding> opened[kEncodingCount];
  if (opened[index] == nullptr)
    opened[index] = platform::TextEncoding::open(kEncodings[index].name);
  FUZZ_EXPECT(opened[index] != nullptr);
  return *opened[index];
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Valid UTF-8 made of any bytes: a byte below 0x80 is itself; a higher one
// and the two behind it make a character from a range its low bits pick,
// the scripts of real hubs first (Latin, Cyrillic, punctuation, kana, CJK).
std::string validUtf8(std::string_view raw) {
  struct Range {
    std::uint32_t first, count;
  };
  constexpr Range kRanges[] = {{0x80, 0x780},    {0x400, 0x100},     {0x2000, 0x200},
                               {0x3000, 0x100},  {0x4E00, 0x5200},   {0x800, 0xD000},
                               {0xE000, 0x2000}, {0x10000, 0x100000}};
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto lead = static_cast<unsigned char>(raw[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      continue;
    }
    std::uint32_t value = 0;
    for (int k = 0; k < 2 && i + 1 < raw.size(); ++k)
      value = (value << 8) | static_cast<unsigned char>(raw[++i]);
    const Range& range = kRanges[lead & 7];
    appendUtf8(out, range.first + value % range.count);  // no range holds a surrogate
  }
  return out;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void checkConverter(const Encoding& encoding, platform::TextEncoding& converter,
                    std::string_view hubBytes, const std::string& webText,
                    std::string_view rawWebBytes) {
  const std::string fromHub = converter.toUtf8(hubBytes);
  FUZZ_EXPECT(isValidUtf8(fromHub));
  // Valid UTF-8 and bytes that are not: either way, something the hub can take.
  const std::string toHub = converter.fromUtf8(webText);
  FUZZ_EXPECT(isValidUtf8(converter.toUtf8(toHub)));
  converter.fromUtf8(rawWebBytes);

  if (encoding.kind != Kind::Other) {
    if (isAscii(hubBytes)) FUZZ_EXPECT(fromHub == hubBytes);
    if (isAscii(webText)) FUZZ_EXPECT(toHub == webText);
  }
  if (encoding.kind == Kind::SingleByte) {
    // Byte by byte; back again, every byte the encoding leaves undefined
    // (U+FFFD on the web side) as "?".
    std::string byteByByte;
    std::string back;
    for (const char c : hubBytes) {
      const std::string one = converter.toUtf8(std::string_view(&c, 1));
      byteByByte += one;
      back += one == kReplacement ? '?' : c;
    }
    FUZZ_EXPECT(fromHub == byteByByte);
    FUZZ_EXPECT(converter.fromUtf8(fromHub) == back);
  }
  if (std::string_view(encoding.name) == "UTF-8") {
    FUZZ_EXPECT(toHub == webText);
    if (isValidUtf8(hubBytes)) FUZZ_EXPECT(fromHub == hubBytes);
  }
}

// What the gateway admits as a nick: UTF-8 whose hub bytes hold nothing that
// ends, starts or breaks a command.
bool isAdmissibleNick(platform::TextEncoding& converter, const std::string& nick) {
  return !nick.empty() && converter.fromUtf8(nick).find_first_of(std::string_view("|$\r\n\0", 5)) ==
                              std::string::npos;
}

// What one call put out: nothing (the output is closed) or exactly one
// command, which the wire can carry.
void checkOneCommand(std::string& output, std::size_t before) {
  const std::string_view added = std::string_view(output).substr(before);
  if (!added.empty()) {
    FUZZ_EXPECT(added.back() == '|');
    FUZZ_EXPECT(std::count(added.begin(), added.end(), '|') == 1);
    FUZZ_EXPECT(added.find('\0') == std::string_view::npos);
  }
  output.clear();
}

void checkSession(platform::TextEncoding& converter, std::string_view hubBytes,
                  const std::string& webText) {
  // The nick and a private message's target: pieces of the web user's text.
  const std::string nick = webText.substr(0, std::min<std::size_t>(webText.size(), 24));
  const std::string target = webText.substr(nick.size() / 2, 24);
  NmdcSession session(isAdmissibleNick(converter, nick) ? nick : "alice", 0, {}, &converter);
  session.setWireTraces(false);
  session.receive(hubBytes);
  session.receive("|$GetPass|");
  for (const HubEvent& event : session.events()) {
    FUZZ_EXPECT(isValidUtf8(event.first));
    FUZZ_EXPECT(isValidUtf8(event.second));
  }
  session.output().clear();

  session.say(webText);
  checkOneCommand(session.output(), 0);
  if (isAdmissibleNick(converter, target)) {
    session.sendPrivate(target, webText);
    checkOneCommand(session.output(), 0);
  }
  if (session.sendPassword(webText)) checkOneCommand(session.output(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t index = input.ConsumeIntegralInRange<std::size_t>(0, kEncodingCount - 1);
  const std::string hubBytes = input.ConsumeRandomLengthString(4096);
  const std::string rawWebBytes = input.ConsumeRemainingBytesAsString();
  const std::string webText = validUtf8(rawWebBytes);

  platform::TextEncoding& encoding = converter(index);
  checkConverter(kEncodings[index], encoding, hubBytes, webText, rawWebBytes);
  checkSession(encoding, hubBytes, webText);
  return 0;
}
