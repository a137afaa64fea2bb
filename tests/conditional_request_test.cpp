// The header values a page file's reply depends on, as text: which
// If-None-Match values match an entity tag, which Accept-Encoding values take
// gzip (q-values included), HTTP dates both ways, and which of the two
// conditions decides.
#include <gtest/gtest.h>

#include <string>

#include "gateway/http/ConditionalRequest.h"

using namespace tolvane;

namespace {

TEST(ConditionalRequest, IfNoneMatchMatchesByTheWeakComparison) {
  const std::string tag = "\"1a-b-c\"";
  struct Case {
    const char* list;
    bool matches;
  };
  const Case cases[] = {
      {"\"1a-b-c\"", true},
      {"W/\"1a-b-c\"", true},  // weak against strong: same opaque text
      {"*", true},
      {" * ", true},
      {"\"x\", \"1a-b-c\"", true},
      {"\"x\",\"1a-b-c\"", true},
      {"\"x\" ,\t\"1a-b-c\" ", true},
      {",,\"1a-b-c\",", true},        // empty elements of a list are nothing
      {"\"a,b\", \"1a-b-c\"", true},  // a comma inside a tag is part of it
      {"\"1a-b-c-gz\"", false},
      {"\"1A-B-C\"", false},  // compared byte for byte
      {"1a-b-c", false},      // unquoted: no entity tag
      {"\"1a-b-c", false},
      {"w/\"1a-b-c\"", false},  // "W/" is upper case
      {"W/ \"1a-b-c\"", false},
      {"\"x\" \"1a-b-c\"", false},  // no comma: the list stops making sense
      {"\"x\", *", false},          // "*" only stands alone
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entityTagListMatches(c.list, tag), c.matches) << c.list;
  }
  EXPECT_TRUE(entityTagListMatches("\"1a-b-c\"", "W/\"1a-b-c\""));
}

TEST(ConditionalRequest, AcceptEncodingWeighsGzipByItsQValue) {
  struct Case {
    const char* acceptEncoding;
    int weight;  // -1: gzip not named, nor "*"
  };
  const Case cases[] = {
      {"gzip", 1000},
      {"gzip, deflate, br", 1000},  // a browser's
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", 800},
      {"GZip", 1000},
      {"x-gzip", 1000},
      {"deflate, gzip ; q=0.5", 500},
      {"gzip;Q=0.25", 250},
      {"gzip;q=0.001", 1},
      {"gzip;q=0", 0},
      {"gzip;q=0.0", 0},
      {"gzip;q=0.000", 0},
      {"gzip;q=0, *", 0},  // named: "*" does not speak for it
      {"*", 1000},
      {"*;q=0", 0},
      {"identity, *;q=0.5", 500},
      {"gzip;q=1", 1000},
      {"gzip;q=1.000", 1000},
      // Weights that are no q-values refuse.
      {"gzip;q=1.5", 0},
      {"gzip;q=2", 0},
      {"gzip;q=0.1234", 0},
      {"gzip;q=", 0},
      {"gzip;q=-1", 0},
      {"gzip;q=.5", 0},
      {"gzip;q = 0.5", 1000},  // no weight parameter at all
      {"gzip;level=9", 1000},
      {"gzip;q=0.5, gzip", 1000},  // the best of the two
      {"gzips", -1},
      {"xgzip", -1},
      {"x-deflate", -1},
      {"deflate, br", -1},
      {"identity", -1},
      {"", -1},
      {",", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acceptEncoding);
    EXPECT_EQ(codingWeight(c.acceptEncoding, "gzip").value_or(-1), c.weight);
    EXPECT_EQ((ConditionalRequest{"", "", c.acceptEncoding}.acceptsGzip()), c.weight > 0);
  }
  EXPECT_EQ(codingWeight("gzip, br;q=0.3", "br"), 300);
  EXPECT_EQ(codingWeight("x-br", "br"), std::nullopt);  // only gzip had an x- name
}

TEST(ConditionalRequest, HttpDatesBothWays) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // 2100 is no leap year
      {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(httpDate(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
  }
  // Outside four digits of years a date says the nearest it can.
  EXPECT_EQ(httpDate(-1), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(253402300800), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:60 GMT"), 784111800);  // a leap second

  for (const char* text : {
           "Sunday, 06-Nov-94 08:49:37 GMT",  // the obsolete forms
           "Sun Nov  6 08:49:37 1994",
           "Sun, 06 Nov 1994 08:49:37 UTC",
           "Sun, 06 nov 1994 08:49:37 GMT",
           "Xyz, 06 Nov 1994 08:49:37 GMT",
           "Sun, 6 Nov 1994 08:49:37 GMT",
           "Sun, 31 Nov 1994 08:49:37 GMT",
           "Sun, 29 Feb 1900 08:49:37 GMT",
           "Sun, 00 Nov 1994 08:49:37 GMT",
           "Sun, 06 Nov 1994 24:00:00 GMT",
           "Sun, 06 Nov 1994 08:60:00 GMT",
           "Sun, 06 Nov 1994 08:49:61 GMT",
           "Sun, 06 Nov 19x4 08:49:37 GMT",
           "Sun, 06 Nov 1994 08:49:37 GMT, Mon, 07 Nov 1994 08:49:37 GMT",  // two lines
           "",
       }) {
    EXPECT_EQ(parseHttpDate(text), std::nullopt) << text;
  }
}

TEST(ConditionalRequest, IfNoneMatchDecidesWhereSentElseIfModifiedSince) {
  const std::string tag = "\"t\"";
  const std::int64_t modified = 784111777;
  const std::string at = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* name;
    std::string ifNoneMatch;
    std::string ifModifiedSince;
    bool notModified;
  };
  const Case cases[] = {
      {"the tag", tag, "", true},
      {"the tag, an older date", tag, "Sat, 05 Nov 1994 08:49:37 GMT", true},
      {"another tag, the date", "\"u\"", at, false},
      {"the date", "", at, true},
      {"a later date", "", "Mon, 07 Nov 1994 00:00:00 GMT", true},
      {"a second earlier", "", "Sun, 06 Nov 1994 08:49:36 GMT", false},
      {"a date not understood", "", "yesterday", false},
      {"a blank If-None-Match counts as none", " ", at, true},
      {"neither", "", "", false},
  };
  for (const Case& c : cases) {
    const ConditionalRequest request{c.ifNoneMatch, c.ifModifiedSince, ""};
    EXPECT_EQ(request.notModified(tag, modified), c.notModified) << c.name;
  }
}

}  // namespace
