// split, splitChar, replaceAll, percentDecode and upToZero over tables of cases, plus
// replaceAll checked against the plain erase/insert-per-occurrence algorithm.
#include "text/Strings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace tolvane;

using namespace std::string_literals;
using Pieces = std::vector<std::string>;

namespace {

// The text is a std::string so that a case can hold zero bytes, written with the ""s suffix. The
// separator is a plain C string and so cannot contain one.
struct SplitCase {
  std::string text;
  const char* separator;
  Pieces expected;
};

// Every occurrence of the separator ends a piece and empty pieces are kept, so n separators give n
// + 1 pieces and an empty text gives one empty piece. A separator of two characters is matched
// from the left without overlap: "$$$" at "$$" matches at 0, which leaves "" before it and "$"
// behind it.
const SplitCase splitCases[] = {
    {"", "/", {""}},
    {"/", "/", {"", ""}},
    {"/cid/nick", "/", {"", "cid", "nick"}},
    {"a b ", " ", {"a", "b", ""}},
    {"a  b", " ", {"a", "", "b"}},
    {"no separator", "|", {"no separator"}},
    {"$$$", "$$", {"", "$"}},
    {"$$$$", "$$", {"", "", ""}},
    {"alice$$bob$$", "$$", {"alice", "bob", ""}},
    {"a$b$$c", "$$", {"a$b", "c"}},
    {"x\0y\0"s, "y", {"x\0"s, "\0"s}},
    {"\xff\x80|\xfe"s, "|", {"\xff\x80"s, "\xfe"s}},
};

TEST(Split, TableOfCases) {
  Pieces pieces;
  for (const SplitCase& c : splitCases) {
    split(pieces, c.text, c.separator);
    EXPECT_EQ(pieces, c.expected) << "text \"" << c.text << "\" at \"" << c.separator << "\"";
  }
}

// Callers may hand the same list in again and again, so pieces of an earlier call must not stay in
// front of the new ones.
TEST(Split, EmptiesTheListFirst) {
  Pieces pieces = {"left", "over"};
  split(pieces, "a/b", "/");
  EXPECT_EQ(pieces, (Pieces{"a", "b"}));
  splitChar(pieces, "c", '/');
  EXPECT_EQ(pieces, (Pieces{"c"}));
}

TEST(SplitChar, SameAsSplitForOneCharacterSeparators) {
  const std::string texts[] = {"",      " ",           "  ",     " a",     "a ",
                               "a b c", "$Hello nick", "|x||y|", "\0 \0"s, "abc"};
  const char separators[] = {' ', '|', '\0', 'a'};
  for (const std::string& text : texts) {
    for (char separator : separators) {
      Pieces bySplitChar;
      splitChar(bySplitChar, text, separator);
      if (separator == '\0') {
        // split cannot take a NUL separator; check the count instead.
        std::size_t zeros = 0;
        for (char c : text) {
          zeros += c == '\0';
        }
        // The text "\0 \0" holds two zero bytes, for example, and must give three pieces.
        EXPECT_EQ(bySplitChar.size(), zeros + 1);
        continue;
      }
      // split wants a C string, so the one character gets a terminating zero behind it.
      const char asText[] = {separator, '\0'};
      Pieces bySplit;
      split(bySplit, text, asText);
      EXPECT_EQ(bySplitChar, bySplit) << "text \"" << text << "\" at '" << separator << "'";
    }
  }
}

struct ReplaceCase {
  std::string text;
  const char* search;
  const char* replacement;
  std::string expected;
};

// The text is scanned once from the left, and what was inserted is not searched again. "aaaa" with
// "aa" by "a" gives "aa": a second pass would shrink it to "a". "aaa" with "aa" by "b" gives "ba",
// since the match at 0 uses up the first two characters.
const ReplaceCase replaceCases[] = {
    {"", "&", "&amp;", ""},
    {"plain text", "&", "&amp;", "plain text"},
    {"&&", "&", "&amp;", "&amp;&amp;"},
    {"a\\b\\\\c", "\\", "\\\\", "a\\\\b\\\\\\\\c"},
    {"x|y|z", "|", "", "xyz"},
    {"|||", "|", "", ""},
    {"aaa", "aa", "b", "ba"},
    {"aaaa", "aa", "a", "aa"},
    {"abab", "ab", "abab", "abababab"},
    {"&", "&", "&", "&"},
    {"Case CASE case", "case", "x", "Case CASE x"},
    {"head&#36;tail", "&#36;", "$", "head$tail"},
    {"\0&\0"s, "&", "+", "\0+\0"s},
};

TEST(ReplaceAll, TableOfCases) {
  for (const ReplaceCase& c : replaceCases) {
    // replaceAll changes its argument in place, and the table is const, so each case works on a
    // copy.
    std::string text = c.text;
    replaceAll(text, c.search, c.replacement);
    EXPECT_EQ(text, c.expected) << "\"" << c.search << "\" by \"" << c.replacement << "\" in \""
                                << c.text << "\"";
  }
}

// Replace, then search again right behind the inserted replacement.
std::string replaceInPlace(std::string text, const std::string& search, const std::string& with) {
  std::size_t at = text.find(search);
  while (at != std::string::npos) {
    text.replace(at, search.size(), with);
    // Searching on from behind the insertion keeps the loop finite: with "&" by "&amp;" a search
    // from the same place would find the inserted "&" forever.
    at = text.find(search, at + with.size());
  }
  return text;
}

TEST(ReplaceAll, AgreesWithReplacingInPlaceOnRandomTexts) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(20240601);
  // With only four characters, matches, neighbouring matches and overlapping ones such as "aaa"
  // for "aa" come up often, even in texts of 0 to 39 characters.
  const std::string alphabet = "ab&;";
  const char* searches[] = {"a", "ab", "aa", "&", "a&a"};
  const char* replacements[] = {"", "a", "aa", "ba", "&amp;", "xyz"};
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) {
      c = alphabet[random() % alphabet.size()];
    }
    for (const char* search : searches) {
      for (const char* replacement : replacements) {
        std::string changed = text;
        replaceAll(changed, search, replacement);
        ASSERT_EQ(changed, replaceInPlace(text, search, replacement))
            << "\"" << search << "\" by \"" << replacement << "\" in \"" << text << "\"";
      }
    }
  }
}

// The text grows from 100,000 to 300,000 bytes over 50,000 matches. An algorithm that moves the
// whole tail for each match would do quadratic work here.
TEST(ReplaceAll, ManyOccurrencesInALongText) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 50000; ++i) {
    text += "x&";
    expected += "x&amp;";
  }
  replaceAll(text, "&", "&amp;");
  EXPECT_EQ(text, expected);
}

struct DecodeCase {
  std::string element;
  std::string expected;
};

// A zero byte ends the result, whether it stands in the element or comes from "%00", and "+" stays
// a plus. The results for other bytes fit letters counted on from A as 10 with the sum cut to one
// byte: G is 16, so "%G1" is 16 * 16 + 1 = 257, kept as 1. In "%%41" the first "%" takes "%4" as
// its two digits and leaves the "1".
const DecodeCase decodeCases[] = {
    {"", ""},
    {"plain-nick", "plain-nick"},
    {"a+b", "a+b"},
    {"hello%20world", "hello world"},
    {"%2f%2F", "//"},
    {"%c3%A9", "\xc3\xa9"},
    {"%ff%FF", "\xff\xff"},
    {"%25", "%"},
    {"%2B", "+"},
    {"ab%00cd", "ab"},
    {"%00", ""},
    {"ab\0%41"s, "ab"},
    // Bytes that are no hexadecimal digits are converted by the same rule.
    {"%G1", "\x01"},
    {"%G0", ""},
    {"%zz", "S"},
    {"%/0", "\xf0"},
    // Fewer than two bytes behind a "%": the tail is copied unchanged.
    {"%", "%"},
    {"abc%", "abc%"},
    {"abc%4", "abc%4"},
    {"%4\0%41"s, "%4"},
    {"%41%", "A%"},
    {"%%41", "T1"},
};

TEST(PercentDecode, TableOfCases) {
  for (const DecodeCase& c : decodeCases) {
    EXPECT_EQ(percentDecode(c.element), c.expected) << "element \"" << c.element << "\"";
  }
}

TEST(PercentDecode, UpperAndLowerCaseDigitsAgree) {
  const char* digits = "0123456789abcdef";
  for (int high = 0; high < 16; ++high) {
    for (int low = 0; low < 16; ++low) {
      std::string lower = "x%";
      lower += digits[high];
      lower += digits[low];
      std::string upper = lower;
      for (char& c : upper) {
        if (c >= 'a' && c <= 'f') {
          c = static_cast<char>(c - 'a' + 'A');
        }
      }
      // The pair "00" decodes to a zero byte, which ends the result, so only the "x" in front of
      // it remains.
      const std::string expected =
          high == 0 && low == 0 ? "x"s : "x"s + static_cast<char>(high * 16 + low);
      EXPECT_EQ(percentDecode(lower), expected) << lower;
      EXPECT_EQ(percentDecode(upper), expected) << upper;
    }
  }
}

TEST(PercentDecode, TailDoesNotReachBeyondTheElement) {
  // A view into a longer text: the bytes behind it must not be decoded.
  const std::string whole = "nick%4142";
  // The view ends after "%4". A decoder that looked one byte further would find "41" and return
  // "nickA".
  EXPECT_EQ(percentDecode(std::string_view(whole).substr(0, 6)), "nick%4");
  EXPECT_EQ(percentDecode(std::string_view(whole).substr(0, 5)), "nick%");
}

TEST(UpToZero, KeepsTheTextUpToItsFirstZeroByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},    {"abc", "abc"},       {"a\0b"s, "a"},
      {"\0"s, ""}, {"ab\0\0c\0"s, "ab"}, {"\xff\x80\0\xfe"s, "\xff\x80"s},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(upToZero(text), expected) << text;
  // A view without data, and one whose zero byte lies only behind its end.
  EXPECT_EQ(upToZero(std::string_view()), "");
  const std::string whole = "nick\0more"s;
  // The zero byte is at index 4 and the view ends at index 3, so the end of the view must stop the
  // search first.
  EXPECT_EQ(upToZero(std::string_view(whole).substr(0, 3)), "nic");
}

}  // namespace
