// HubTexts: the operator list and topic of one hub address, held to their
// bounds with the notice that says so, cut at a whole nick or a whole
// character; and made once: the same line again is handed what was made,
// another line or encoding makes anew.
#include <gtest/gtest.h>

#include <string>

#include "hub/HubTexts.h"
#include "platform/TextEncoding.h"

using namespace tolvane;

namespace {

using Kind = HubTexts::Kind;

constexpr HubTextLimits kSmall{3, 16, 8};

const std::string kTooManyOperators =
    "The hub named more operators than this service keeps (3); the others are not shown as "
    "operators.";
const std::string kOperatorsTooLong =
    "The hub's operator list is longer than this service keeps (16 bytes); the others are not "
    "shown as operators.";
const std::string kTopicTooLong =
    "The hub's topic is longer than this service keeps (8 bytes); only its start is shown.";

std::string unknown(const std::string& line) {
  return "The server sent an unknown command: '" + line + "'.";
}

TEST(HubTexts, BoundsCutTheTextAndSaySo) {
  const struct {
    const char* what;
    Kind kind;
    std::string line;
    std::string text;
    std::string commandNotice;
    std::string cutNotice;
  } cases[] = {
      {"operators at the count", Kind::Operators, "$OpList a$$b$$c$$", "a b c", "", ""},
      {"one operator too many", Kind::Operators, "$OpList a$$b$$c$$d$$", "a b c", "",
       kTooManyOperators},
      // Pieces that are no nick do not count against the bound.
      {"bad pieces are not counted", Kind::Operators, "$OpList a$$x y$$$$b$$c$$", "a b c", "", ""},
      {"operators at the bytes", Kind::Operators, "$OpList abcdefg$$hijklmno$$", "abcdefg hijklmno",
       "", ""},
      {"cut at a whole nick", Kind::Operators, "$OpList abcdefg$$hijklmnop$$", "abcdefg", "",
       kOperatorsTooLong},
      {"one nick past the bytes", Kind::Operators, "$OpList " + std::string(17, 'n') + "$$", "", "",
       kOperatorsTooLong},
      // The bytes bound first: it is what the page is handed.
      {"both bounds", Kind::Operators, "$OpList aaaaaaaaaaaa$$bbbbbbbbb$$c$$d$$", "aaaaaaaaaaaa",
       "", kOperatorsTooLong},
      {"topic at the bound", Kind::Topic, "$HubTopic 12345678", "12345678",
       unknown("$HubTopic 12345678"), ""},
      {"topic cut", Kind::Topic, "$HubTopic 123456789", "12345678", unknown("$HubTopic 12345678"),
       kTopicTooLong},
      // Counted unescaped, as shown; the notice quotes the line as it came,
      // held to the same bound.
      {"escapes count as what they stand for", Kind::Topic, "$HubTopic a&#124;b&#124;c", "a|b|c",
       unknown("$HubTopic a&#124;b"), ""},
      // "é" is two bytes: one that would be split goes whole.
      {"cut at a whole character", Kind::Topic, "$HubTopic 1234567\xc3\xa9", "1234567",
       unknown("$HubTopic 1234567"), kTopicTooLong},
      {"a four-byte character", Kind::Topic, "$HubTopic 123456\xf0\x9f\x98\x80", "123456",
       unknown("$HubTopic 123456"), kTopicTooLong},
      // Without an encoding the bytes need not be UTF-8: the cut backs over
      // three continuation bytes at most.
      {"bytes that are no UTF-8", Kind::Topic, "$HubTopic " + std::string(12, '\x80'),
       std::string(5, '\x80'), unknown("$HubTopic " + std::string(5, '\x80')), kTopicTooLong},
      {"up to a zero byte", Kind::Topic, std::string("$HubTopic ab\0cdefghijk", 22), "ab",
       unknown("$HubTopic ab"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HubTexts texts(kSmall);
    const KeptHubText& kept = texts.keep(c.kind, c.line, nullptr);
    EXPECT_EQ(kept.text, c.text);
    EXPECT_EQ(kept.commandNotice, c.commandNotice);
    EXPECT_EQ(kept.cutNotice, c.cutNotice);
  }
}

// The bound is on the UTF-8 the page is handed, not on the hub's bytes.
TEST(HubTexts, BoundsCountTheConvertedText) {
  auto cp1251 = platform::TextEncoding::open("CP1251");
  ASSERT_NE(cp1251, nullptr);
  HubTexts texts(kSmall);
  // Пётр and Иван, four bytes each in windows-1251 and eight in UTF-8; both
  // are too long.
  const std::string petr = "\xcf\xb8\xf2\xf0";
  const std::string ivan = "\xc8\xe2\xe0\xed";
  const std::string utf8 = "\xd0\x9f\xd1\x91\xd1\x82\xd1\x80";
  const KeptHubText& operators =
      texts.keep(Kind::Operators, "$OpList " + petr + "$$" + ivan + "$$", cp1251.get());
  EXPECT_EQ(operators.text, utf8);
  EXPECT_EQ(operators.cutNotice, kOperatorsTooLong);
  const KeptHubText& topic = texts.keep(Kind::Topic, "$HubTopic " + petr + "!", cp1251.get());
  EXPECT_EQ(topic.text, utf8);
  EXPECT_EQ(topic.commandNotice, unknown("$HubTopic " + utf8));
  EXPECT_EQ(topic.cutNotice, kTopicTooLong);
}

TEST(HubTexts, TheSameLineIsMadeOnce) {
  auto cp1251 = platform::TextEncoding::open("CP1251");
  ASSERT_NE(cp1251, nullptr);
  HubTexts texts;
  const std::string list = "$OpList " + std::string(40, 'o') + "$$a b$$";
  const KeptHubText first = texts.keep(Kind::Operators, list, nullptr);
  EXPECT_EQ(first.invalidEntries, 1u);
  // The same bytes: the same texts, not equal copies.
  const KeptHubText again = texts.keep(Kind::Operators, list, nullptr);
  EXPECT_EQ(again.text.view().data(), first.text.view().data());
  // The topic is kept beside the list, not in its place.
  const KeptHubText topic = texts.keep(Kind::Topic, "$HubTopic hi", nullptr);
  EXPECT_EQ(texts.keep(Kind::Operators, list, nullptr).text.view().data(),
            first.text.view().data());
  EXPECT_EQ(texts.keep(Kind::Topic, "$HubTopic hi", nullptr).commandNotice.view().data(),
            topic.commandNotice.view().data());
  // Another line, or the same in another encoding, is made anew.
  EXPECT_EQ(texts.keep(Kind::Operators, "$OpList b$$", nullptr).text, std::string(40, 'o') + " b");
  EXPECT_EQ(texts.keep(Kind::Topic, "$HubTopic \xcf", cp1251.get()).text, "\xd0\x9f");
  EXPECT_EQ(texts.keep(Kind::Topic, "$HubTopic \xcf", nullptr).text, "\xcf");
  // What was handed out stays valid with its holders.
  EXPECT_EQ(first.text, std::string(40, 'o'));
  EXPECT_EQ(first.text.shares(), 2u);  // `first` and `again`
}

TEST(HubTexts, OperatorListPieces) {
  const struct {
    std::string list;
    std::string nicks;
    std::size_t invalid;
    bool more;
  } cases[] = {
      {"", "", 0, false},
      {"$$", "", 0, false},
      {"$$$$$$", "", 0, false},
      {"a$$b", "a b", 0, false},
      {"$$a$$$$b$$$$", "a b", 0, false},
      // "$$$" is a separator and a "$" that begins the next piece.
      {"a$$$b$$c$$", "a c", 1, false},
      {"a b$$ $$\t$$c\r$$d\n$$e", "\t e", 4, false},
      {"a$$b$$c$$d$$e$$", "a b c", 0, true},
      // The bad pieces past the last nick kept are not looked at.
      {"a$$b$$c$$d$$x y$$", "a b c", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const OperatorNicks parsed = parseOperatorList(c.list, 3);
    EXPECT_EQ(parsed.nicks, c.nicks);
    EXPECT_EQ(parsed.invalidEntries, c.invalid);
    EXPECT_EQ(parsed.more, c.more);
  }
}

}  // namespace
