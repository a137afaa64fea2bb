// nmdcEscape and nmdcUnescape: the escape table, the order of the passes that
// keeps entity texts intact, and the round trip over random byte strings.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "text/NmdcEscape.h"

using namespace tolvane;

using namespace std::string_literals;

namespace {

struct EscapeCase {
  std::string plain;
  std::string escaped;
};

// Each pair is escaped one way and unescaped the other.
const EscapeCase escapeCases[] = {
    {"", ""},
    {"hello world", "hello world"},
    {"a|b$c&d", "a&#124;b&#36;c&amp;d"},
    {"&", "&amp;"},
    {"&&||$$", "&amp;&amp;&#124;&#124;&#36;&#36;"},
    {"&#124;", "&amp;#124;"},
    {"&#36;", "&amp;#36;"},
    {"&amp;", "&amp;amp;"},
    {"<nick> hi|", "<nick> hi&#124;"},
    {"\0|\xff"s, "\0&#124;\xff"s},
};

TEST(NmdcEscape, EscapesEachTableEntry) {
  for (const EscapeCase& c : escapeCases) {
    std::string text = c.plain;
    nmdcEscape(text);
    EXPECT_EQ(text, c.escaped) << "plain \"" << c.plain << "\"";
  }
}

TEST(NmdcUnescape, UnescapesEachTableEntry) {
  for (const EscapeCase& c : escapeCases) {
    std::string text = c.escaped;
    nmdcUnescape(text);
    EXPECT_EQ(text, c.plain) << "escaped \"" << c.escaped << "\"";
  }
}

TEST(NmdcUnescape, LeavesOtherEntitiesAlone) {
  const std::string cases[][2] = {
      {"&lt;b&gt; &#37; &#x24; &AMP;", "&lt;b&gt; &#37; &#x24; &AMP;"},
      {"&#124", "&#124"},
      {"&&#36;", "&$"},
      {"&amp;amp;", "&amp;"},
  };
  for (const auto& c : cases) {
    std::string text = c[0];
    nmdcUnescape(text);
    EXPECT_EQ(text, c[1]) << "escaped \"" << c[0] << "\"";
  }
}

TEST(NmdcEscape, EscapeThenUnescapeGivesTheTextBack) {
  // Random bytes mixed with the pieces that entities are made of, so that
  // texts which already look like escapes come up often.
  const std::string pieces[] = {"&", "|", "$", "#", "36;", "124;", "amp;", "&#", "&amp"};
  std::mt19937 random(7340033);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    for (auto count = random() % 24; count > 0; --count) {
      if (random() % 2) {
        text += pieces[random() % std::size(pieces)];
      } else {
        text += static_cast<char>(random() % 256);
      }
    }
    std::string roundTrip = text;
    nmdcEscape(roundTrip);
    EXPECT_EQ(roundTrip.find_first_of("|$"), std::string::npos) << text;
    nmdcUnescape(roundTrip);
    ASSERT_EQ(roundTrip, text);
  }
}

}  // namespace
