// The hub-encoding converter with the C library's real tables: windows-1252
// and windows-1251 byte for byte both ways, bytes invalid in the hub's
// encoding, characters it lacks, invalid UTF-8 from the web side, long texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/TextEncoding.h"
#include "text/Utf8.h"

using namespace tolvane;

using namespace std::string_literals;
using platform::TextEncoding;

namespace {

const std::string kFffd = "\xef\xbf\xbd";

TEST(TextEncodingTest, KnownAndUnknownNames) {
  for (const char* name : {"CP1252", "CP1251", "UTF-8", "WINDOWS-1252", "ISO-8859-1"}) {
    EXPECT_TRUE(TextEncoding::isKnown(name)) << name;
  }
  for (const char* name : {"", "NO-SUCH-ENCODING", "CP99999"}) {
    EXPECT_FALSE(TextEncoding::isKnown(name)) << name;
    EXPECT_EQ(TextEncoding::open(name), nullptr) << name;
  }
}

TEST(TextEncodingTest, TextRoundTripsBetweenHubBytesAndUtf8) {
  const struct {
    const char* encoding;
    std::string hub;
    std::string utf8;
  } cases[] = {
      {"CP1252", "caf\xe9 \x80 \x93q\x94 na\xefve",
       "caf\xc3\xa9 \xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d na\xc3\xafve"},
      {"CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0! \x88",
       "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80! \xe2\x82\xac"},
      {"UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"CP1252", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    auto encoding = TextEncoding::open(c.encoding);
    ASSERT_NE(encoding, nullptr);
    EXPECT_EQ(encoding->toUtf8(c.hub), c.utf8);
    EXPECT_EQ(encoding->fromUtf8(c.utf8), c.hub);
  }
}

// Every single byte: valid UTF-8 on the web side, and back to the same byte
// unless the encoding leaves it undefined, in which case it is U+FFFD.
TEST(TextEncodingTest, EverySingleByteConvertsToValidUtf8AndBack) {
  const struct {
    const char* encoding;
    std::set<int> undefined;
  } cases[] = {
      {"CP1252", {0x81, 0x8d, 0x8f, 0x90, 0x9d}},
      {"CP1251", {0x98}},
  };
  for (const auto& c : cases) {
    auto encoding = TextEncoding::open(c.encoding);
    ASSERT_NE(encoding, nullptr);
    for (int byte = 0; byte < 256; ++byte) {
      SCOPED_TRACE(std::string(c.encoding) + " byte " + std::to_string(byte));
      const std::string hub(1, static_cast<char>(byte));
      const std::string utf8 = encoding->toUtf8(hub);
      EXPECT_TRUE(isValidUtf8(utf8));
      if (c.undefined.count(byte) > 0) {
        EXPECT_EQ(utf8, kFffd);
      } else {
        EXPECT_EQ(encoding->fromUtf8(utf8), hub);
      }
    }
  }
}

TEST(TextEncodingTest, BytesInvalidInTheHubsEncodingBecomeReplacementCharacters) {
  auto cp1252 = TextEncoding::open("CP1252");
  auto utf8 = TextEncoding::open("UTF-8");
  ASSERT_NE(cp1252, nullptr);
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(cp1252->toUtf8("a\x81z\x9d"), "a" + kFffd + "z" + kFffd);
  const struct {
    std::string hub;
    std::string web;
  } cases[] = {
      {"a\xc0\xafz", "a" + kFffd + kFffd + "z"},  // overlong
      {"a\xffz", "a" + kFffd + "z"},
      {"ab\xe2\x82", "ab" + kFffd + kFffd},  // cut short at the end
      {"\xe2\x82"
       "caf\xc3\xa9",
       kFffd + kFffd + "caf\xc3\xa9"},
      {"a\0b"s, "a\0b"s},
      // The old, longer UTF-8 beyond U+10FFFF, which the C library decodes:
      // four, five and six bytes, each sequence one U+FFFD; U+10FFFF stays.
      {"a\xf4\x90\x80\x80"
       "b\xf5\x8a\x8a\x8a\xf8\x88\x80\x80\x80\xfc\x84\x80\x80\x80\x80"
       "c\xf4\x8f\xbf\xbf",
       "a" + kFffd + "b" + kFffd + kFffd + kFffd + "c\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    const std::string web = utf8->toUtf8(c.hub);
    EXPECT_EQ(web, c.web) << testing::PrintToString(c.hub);
    EXPECT_TRUE(isValidUtf8(web));
  }
  // A surrogate is not UTF-8 either; however it is replaced, it is not kept.
  EXPECT_TRUE(isValidUtf8(utf8->toUtf8("x\xed\xa0\x80y")));
  // UCS-4 holds 31-bit values too.
  auto ucs4 = TextEncoding::open("UCS-4");
  ASSERT_NE(ucs4, nullptr);
  EXPECT_EQ(ucs4->toUtf8("\0\x11\0\0\0\0\0A\x7f\xff\xff\xff"s), kFffd + "A" + kFffd);
}

TEST(TextEncodingTest, CharactersTheHubsEncodingLacksAreTransliteratedOrQuestionMarks) {
  auto cp1252 = TextEncoding::open("CP1252");
  auto cp1251 = TextEncoding::open("CP1251");
  ASSERT_NE(cp1252, nullptr);
  ASSERT_NE(cp1251, nullptr);
  // CJK and emoji have no transliteration into either.
  EXPECT_EQ(cp1252->fromUtf8("a\xe4\xb8\xad"
                             "b\xf0\x9f\x98\x80"
                             "c"),
            "a?b?c");
  EXPECT_EQ(cp1251->fromUtf8("a\xe4\xb8\xad"
                             "b"),
            "a?b");
  // Latin letters with accents the encoding lacks lose their accents, in a
  // process that never set a locale of its own (the C locale's table alone
  // would make them "?"): ő, č and ł into windows-1252, é into windows-1251.
  EXPECT_EQ(cp1252->fromUtf8("\xc5\x91 \xc4\x8d \xc5\x82"), "o c l");
  EXPECT_EQ(cp1251->fromUtf8("caf\xc3\xa9"), "cafe");
  // Cyrillic into windows-1252: the C library's transliteration, or "?".
  EXPECT_THAT(cp1252->fromUtf8("\xd0\x96"), testing::AnyOf("ZH", "Zh", "?"));
}

TEST(TextEncodingTest, InvalidUtf8FromTheWebSideBecomesQuestionMarks) {
  auto cp1252 = TextEncoding::open("CP1252");
  ASSERT_NE(cp1252, nullptr);
  EXPECT_EQ(cp1252->fromUtf8("a\xffz"), "a?z");
  EXPECT_EQ(cp1252->fromUtf8("a\xc3"), "a?");
  EXPECT_EQ(cp1252->fromUtf8("\x80\x80"
                             "caf\xc3\xa9"),
            "??caf\xe9");
}

// Far longer than the first output buffer, and the converter reused: each
// call starts afresh.
TEST(TextEncodingTest, LongTextsAndReuse) {
  auto cp1251 = TextEncoding::open("CP1251");
  ASSERT_NE(cp1251, nullptr);
  std::string hub;
  std::string web;
  for (int i = 0; i < 50000; ++i) {
    hub += "\xc6z";
    web += "\xd0\x96z";
  }
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(cp1251->toUtf8(hub) == web);
    EXPECT_TRUE(cp1251->fromUtf8(web) == hub);
    EXPECT_EQ(cp1251->fromUtf8("\xe2\x82"), "??");  // one per byte of a cut sequence
  }
}

}  // namespace
