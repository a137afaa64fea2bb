// The request head reader as pure bytes: which heads yield a path and which
// headers, which never do, and that the answer is the same however the bytes
// are cut.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gateway/http/RequestHead.h"

using namespace tolvane;

using namespace std::string_literals;

namespace {

using State = RequestHead::State;

struct HeadCase {
  const char* name;
  std::string text;
  std::string path;  // empty: the head never completes
  State end = State::Complete;
};

const HeadCase kCases[] = {
    {"http 1.1", "GET /abc/x/Bob HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n", "/abc/x/Bob"},
    {"http 1.0", "GET /abc/x/Bob HTTP/1.0\r\n\r\n", "/abc/x/Bob"},
    {"query kept", "GET /abc?x=1&y=2 HTTP/1.1\r\n\r\n", "/abc?x=1&y=2"},
    {"escapes undecoded", "GET /abc/x/Hi%20there%7C+you HTTP/1.1\r\n\r\n",
     "/abc/x/Hi%20there%7C+you"},
    {"bytes after the head dropped", "GET /p HTTP/1.1\r\n\r\nbody bytes", "/p"},
    {"NUL inside the path", "GET /a\0b HTTP/1.1\r\n\r\n"s, "/a\0b"s},
    {"a long header", "GET /long HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", "/long"},
    {"GET inside the path", "GET /GET /x HTTP/1.1\r\n\r\n", "/GET /x"},
    {"sends nothing", "", "", State::Incomplete},
    {"no blank line", "GET /abc HTTP/1.1\r\nHost: h\r\n", "", State::Incomplete},
    {"empty path", "GET  HTTP/1.1\r\n\r\n", "", State::Incomplete},
    {"version overlaps the method", "GET HTTP/1.1 /abc HTTP/1.1\r\n\r\n", "", State::Incomplete},
    {"no version", "GET /abc HTTP/2\r\n\r\n", "", State::Incomplete},
    {"only the method so far", "GET", "", State::Incomplete},
    // The method is the head's first word, exactly "GET".
    {"another method", "POST /abc HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"GET not at the start", "xyGET /p HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"a longer method ending in GET", "XGET /abc/x/n HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"GET inside the path of a PUT", "PUT /GET /c/x/n HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"GET inside the query of a DELETE", "DELETE /x?GET /d/x/n HTTP/1.1\r\n\r\n", "",
     State::NotGet},
    {"a longer method starting with GET", "GETS /abc/x/n HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"lower case", "get /abc HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"HEAD", "HEAD /abc HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"a tab after the method", "GET\t/abc HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"a blank before the method", " GET /abc HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"an empty line before the method", "\r\nGET /abc HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"version before method", "X HTTP/1.0 GET /abc HTTP/1.1\r\n\r\n", "", State::NotGet},
    {"method only at the end", "\r\n\r\n HTTP/1.1 GET ", "", State::NotGet},
    {"NUL bytes and high bytes", "\0\xff\r\n\0\r\n\r\n\x80GET"s, "", State::NotGet},
    {"a wrong first byte only", "X", "", State::NotGet},
    // A body: a GET of the API has none, and one is refused rather than
    // read as the next request.
    {"Content-Length 0", "GET /z HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "/z"},
    {"Content-Length 00, twice",
     "GET /z HTTP/1.1\r\ncontent-length:00\r\nContent-Length: 0\r\n\r\n", "/z"},
    {"Content-Length 5", "GET /b HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "", State::WithBody},
    {"Content-Length in any case", "GET /b HTTP/1.1\r\ncOnTeNt-LeNgTh: 5\r\n\r\n", "",
     State::WithBody},
    {"Content-Length 0 then 5", "GET /b HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n",
     "", State::WithBody},
    {"Content-Length empty", "GET /b HTTP/1.1\r\nContent-Length:\r\n\r\n", "", State::WithBody},
    {"Content-Length as a list", "GET /b HTTP/1.1\r\nContent-Length: 0, 0\r\n\r\n", "",
     State::WithBody},
    {"Content-Length signed", "GET /b HTTP/1.1\r\nContent-Length: +0\r\n\r\n", "", State::WithBody},
    {"Transfer-Encoding chunked", "GET /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     "", State::WithBody},
    {"Transfer-Encoding of any value", "GET /b HTTP/1.0\r\ntransfer-encoding: identity\r\n\r\n", "",
     State::WithBody},
    {"Transfer-Encoding empty", "GET /b HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", "",
     State::WithBody},
    // Only header lines count: the same words in the path or a header's value do not.
    {"Content-Length in the path", "GET /Content-Length:%205 HTTP/1.1\r\n\r\n",
     "/Content-Length:%205"},
    {"Transfer-Encoding in a value", "GET /v HTTP/1.1\r\nX: Transfer-Encoding: chunked\r\n\r\n",
     "/v"},
};

std::string pathOf(const std::vector<std::string>& pieces, State* end = nullptr) {
  RequestHead head;
  for (const std::string& piece : pieces) head.append(piece);
  if (end != nullptr) *end = head.state();
  return head.state() == State::Complete ? head.path() : "";
}

TEST(RequestHead, YieldsThePathOfACompleteHeadWaitsOrRefusesAnotherMethod) {
  for (const HeadCase& c : kCases) {
    State end;
    EXPECT_EQ(pathOf({c.text}, &end), c.path) << c.name;
    EXPECT_EQ(end, c.end) << c.name;
  }
}

TEST(RequestHead, CutAtEveryOffsetGivesTheSameAnswer) {
  for (const HeadCase& c : kCases) {
    for (std::size_t cut = 1; cut < c.text.size(); ++cut) {
      State end;
      EXPECT_EQ(pathOf({c.text.substr(0, cut), c.text.substr(cut)}, &end), c.path)
          << c.name << " cut at " << cut;
      EXPECT_EQ(end, c.end) << c.name << " cut at " << cut;
    }
    std::vector<std::string> bytes;
    for (const char b : c.text) bytes.emplace_back(1, b);
    State end;
    EXPECT_EQ(pathOf(bytes, &end), c.path) << c.name << " byte by byte";
    EXPECT_EQ(end, c.end) << c.name << " byte by byte";
  }
}

// Another method is refused with its first byte that differs from "GET ",
// without waiting for the rest of the head.
TEST(RequestHead, AnotherMethodIsRefusedAtItsFirstDifferingByte) {
  for (const std::string opening : {"X", "GX", "GEX", "GETX", "GET\t"}) {
    RequestHead head;
    for (std::size_t i = 0; i + 1 < opening.size(); ++i)
      EXPECT_EQ(head.append(opening.substr(i, 1)), State::Incomplete) << opening;
    EXPECT_EQ(head.append(opening.substr(opening.size() - 1)), State::NotGet) << opening;
    EXPECT_EQ(head.append(" /abc HTTP/1.1\r\n\r\n"), State::NotGet) << opening;
  }
}

// The forwarding headers a complete head yields: only lines between the
// request line and the blank line, matched by their whole name.
struct HeaderCase {
  const char* name;
  std::string text;
  std::string forwardedFor;
  std::string realIp;
};

const HeaderCase kHeaderCases[] = {
    {"both", "GET /p HTTP/1.1\r\nX-Forwarded-For: 192.0.2.1\r\nX-Real-IP: 192.0.2.2\r\n\r\n",
     "192.0.2.1", "192.0.2.2"},
    {"none", "GET /p HTTP/1.1\r\nHost: h\r\n\r\n", "", ""},
    {"no header lines at all", "GET /p HTTP/1.0\r\n\r\n", "", ""},
    {"names in any case, blanks and tabs around values",
     "GET /p HTTP/1.1\r\nx-forwarded-FOR:\t 192.0.2.1 , 198.51.100.2 "
     "\t\r\nx-real-ip:192.0.2.3\r\n\r\n",
     "192.0.2.1 , 198.51.100.2", "192.0.2.3"},
    {"several lines of one name joined in order",
     "GET /p HTTP/1.1\r\nX-Forwarded-For: a\r\nHost: h\r\nX-Forwarded-For: b, c\r\n"
     "X-Real-IP: d\r\nX-Real-IP: e\r\n\r\n",
     "a,b, c", "d,e"},
    {"an empty value", "GET /p HTTP/1.1\r\nX-Real-IP:\r\nX-Forwarded-For:  \r\n\r\n", "", ""},
    {"only in the request line", "GET /X-Real-IP:%201 HTTP/1.1\r\n\r\n", "", ""},
    {"the name inside the path", "GET /a\r\nX-Real-IP: 1 HTTP/1.1\r\n\r\n", "", ""},
    {"only behind the blank line", "GET /p HTTP/1.1\r\n\r\nX-Real-IP: 1\r\n\r\n", "", ""},
    {"a blank line inside the path", "GET /p\r\n\r\nX-Real-IP: 1 HTTP/1.1\r\nX-Real-IP: 2\r\n\r\n",
     "", ""},
    {"names that are not quite the same",
     "GET /p HTTP/1.1\r\nX-Real-IP : 1\r\nX-Real-IPs: 2\r\nXX-Forwarded-For: 3\r\n"
     " X-Forwarded-For: 4\r\nX-Forwarded-For 5\r\n\r\n",
     "", ""},
    {"a value holding a colon", "GET /p HTTP/1.1\r\nX-Forwarded-For: 2001:db8::1\r\n\r\n",
     "2001:db8::1", ""},
};

// The text whole, cut once at every offset, and a byte at a time.
std::vector<std::vector<std::string>> everySplit(const std::string& text) {
  std::vector<std::vector<std::string>> splits = {{text}};
  for (std::size_t cut = 1; cut < text.size(); ++cut)
    splits.push_back({text.substr(0, cut), text.substr(cut)});
  splits.emplace_back();
  for (const char b : text) splits.back().emplace_back(1, b);
  return splits;
}

TEST(RequestHead, YieldsTheForwardingHeadersHoweverTheHeadIsCut) {
  for (const HeaderCase& c : kHeaderCases) {
    for (const std::vector<std::string>& pieces : everySplit(c.text)) {
      RequestHead head;
      for (const std::string& piece : pieces) head.append(piece);
      ASSERT_EQ(head.state(), State::Complete) << c.name;
      EXPECT_EQ(head.forwardedFor(), c.forwardedFor) << c.name << " in " << pieces.size();
      EXPECT_EQ(head.realIp(), c.realIp) << c.name << " in " << pieces.size();
    }
  }
}

// The headers a page file's reply depends on, taken the same way.
struct ConditionCase {
  const char* name;
  std::string text;
  std::string ifNoneMatch;
  std::string ifModifiedSince;
  std::string acceptEncoding;
};

const ConditionCase kConditionCases[] = {
    {"a browser's reload",
     "GET /app.js HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip, deflate, br\r\n"
     "If-None-Match: \"1-2-3\"\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
     "\"1-2-3\"", "Sun, 06 Nov 1994 08:49:37 GMT", "gzip, deflate, br"},
    {"names in any case, blanks and tabs around values",
     "GET / HTTP/1.1\r\nif-none-match:\t W/\"a\" \r\nACCEPT-ENCODING:gzip;q=0\r\n\r\n", "W/\"a\"",
     "", "gzip;q=0"},
    {"lists over several lines joined in order",
     "GET / HTTP/1.1\r\nIf-None-Match: \"a\"\r\nAccept-Encoding: br\r\n"
     "If-None-Match: \"b\", \"c\"\r\nAccept-Encoding: gzip\r\n\r\n",
     "\"a\",\"b\", \"c\"", "", "br,gzip"},
    {"none", "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n", "", "", ""},
    {"names that are not quite the same",
     "GET / HTTP/1.1\r\nIf-None-Matches: \"a\"\r\nX-Accept-Encoding: gzip\r\n"
     " If-Modified-Since: x\r\nAccept-Encoding gzip\r\n\r\n",
     "", "", ""},
    {"only behind the blank line", "GET / HTTP/1.1\r\n\r\nAccept-Encoding: gzip\r\n\r\n", "", "",
     ""},
};

TEST(RequestHead, YieldsTheConditionalHeadersHoweverTheHeadIsCut) {
  for (const ConditionCase& c : kConditionCases) {
    for (const std::vector<std::string>& pieces : everySplit(c.text)) {
      RequestHead head;
      for (const std::string& piece : pieces) head.append(piece);
      ASSERT_EQ(head.state(), State::Complete) << c.name;
      const ConditionalRequest conditions = head.conditions();
      EXPECT_EQ(conditions.ifNoneMatch, c.ifNoneMatch) << c.name << " in " << pieces.size();
      EXPECT_EQ(conditions.ifModifiedSince, c.ifModifiedSince) << c.name << " in " << pieces.size();
      EXPECT_EQ(conditions.acceptEncoding, c.acceptEncoding) << c.name << " in " << pieces.size();
    }
  }
}

// Whether the client may send another request on the connection, and what
// it sent behind the head: an HTTP/1.1 request line without "close" among
// the options of its Connection lines, however the head is cut.
struct KeepCase {
  const char* name;
  std::string text;
  bool keepAlive;
  std::string rest;
};

const KeepCase kKeepCases[] = {
    {"HTTP/1.1", "GET /p HTTP/1.1\r\nHost: h\r\n\r\n", true, ""},
    {"HTTP/1.0", "GET /p HTTP/1.0\r\n\r\n", false, ""},
    {"HTTP/1.0 asking to keep it", "GET /p HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, ""},
    {"close", "GET /p HTTP/1.1\r\nConnection: close\r\n\r\n", false, ""},
    {"close among options, any case", "GET /p HTTP/1.1\r\nconnection:  Upgrade, CLOSE \r\n\r\n",
     false, ""},
    {"close on a second line", "GET /p HTTP/1.1\r\nConnection: a\r\nConnection: close\r\n\r\n",
     false, ""},
    {"an option that only holds close", "GET /p HTTP/1.1\r\nConnection: closed, x-close\r\n\r\n",
     true, ""},
    {"close in another header", "GET /p HTTP/1.1\r\nX-Connection: close\r\n\r\n", true, ""},
    {"another version text", "GET /p HTTP/1.10\r\n\r\n", false, ""},
    {"a blank line inside the path", "GET /p\r\n\r\n HTTP/1.1\r\n\r\n", false, " HTTP/1.1\r\n\r\n"},
    {"the next requests behind it", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET /c", true,
     "GET /b HTTP/1.1\r\n\r\nGET /c"},
};

TEST(RequestHead, SaysWhetherTheClientKeepsTheConnectionHoweverTheHeadIsCut) {
  for (const KeepCase& c : kKeepCases) {
    for (std::size_t cut = 1; cut <= c.text.size(); ++cut) {
      RequestHead head;
      head.append(c.text.substr(0, cut));
      head.append(c.text.substr(cut));
      ASSERT_EQ(head.state(), State::Complete) << c.name;
      EXPECT_EQ(head.keepAlive(), c.keepAlive) << c.name << " cut at " << cut;
      // What came in the piece that completed it and behind; nothing once
      // complete, as it takes no more.
      const std::string rest = head.takeRest();
      EXPECT_TRUE(c.rest.size() >= rest.size() && c.rest.compare(0, rest.size(), rest) == 0)
          << c.name << " cut at " << cut;
    }
    RequestHead whole;
    whole.append(c.text);
    EXPECT_EQ(whole.takeRest(), c.rest) << c.name;
    EXPECT_EQ(whole.takeRest(), "") << "handed over once";
  }
}

// The path is that of the whole text: from the opening "GET " to the first
// " HTTP/1" of everything received, once the head's blank line is in.
std::string expectedPath(const std::string& text) {
  if (text.rfind("GET ", 0) != 0 || text.find("\r\n\r\n") == std::string::npos) return "";
  const auto h = text.find(" HTTP/1");
  if (h == std::string::npos || h <= 4) return "";
  return text.substr(4, h - 4);
}

TEST(RequestHead, RandomTokensInRandomPiecesGiveThePathOfTheWholeText) {
  const std::vector<std::string> tokens = {"GET ", " HTTP/1", "\r\n", "\r\n\r\n", "\r", "\n",
                                           "G",    "GE",      "T ",   " H",       "/",  "a",
                                           "%41",  " ",       "\0"s,  "\xff"};
  std::mt19937 random(20240917);
  for (int round = 0; round < 2000; ++round) {
    // Half of the heads open with the method, the others rarely do.
    std::string text = round % 2 == 0 ? "GET " : "";
    const int count = std::uniform_int_distribution<int>(0, 14)(random);
    for (int i = 0; i < count; ++i) text += tokens[random() % tokens.size()];
    std::vector<std::string> pieces(1);
    for (const char b : text) {
      if (random() % 3 == 0) pieces.emplace_back();
      pieces.back() += b;
    }
    EXPECT_EQ(pathOf(pieces), expectedPath(text)) << testing::PrintToString(text);
  }
}

TEST(RequestHead, AHeadThatGrowsPastTheCapIsRefusedAndTakesNoMore) {
  RequestHead head;
  const std::string noise(RequestHead::kMaxBytes / 4, 'x');
  EXPECT_EQ(head.append("GET /" + noise.substr(5)), RequestHead::State::Incomplete);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(head.append(noise), RequestHead::State::Incomplete);
  EXPECT_EQ(head.append("x"), RequestHead::State::TooLarge);
  EXPECT_EQ(head.append("GET /p HTTP/1.1\r\n\r\n"), RequestHead::State::TooLarge);
  // Right at the cap a complete head still counts.
  RequestHead full;
  const std::string line = "GET /p HTTP/1.1\r\nX: ";
  const std::string filler(RequestHead::kMaxBytes - line.size() - 4, 'y');
  EXPECT_EQ(full.append(line + filler + "\r\n\r\n"), RequestHead::State::Complete);
  EXPECT_EQ(full.path(), "/p");
}

// The cap holds however the head arrives: a 70 or 80 KiB head sent in one
// read or two is refused as one trickled in many, and one of the cap's
// length is answered however it is cut.
TEST(RequestHead, TheCapHoldsAtAnySplitOfTheHead) {
  const std::string line = "GET /p HTTP/1.1\r\nX: ";
  for (const std::size_t length :
       {RequestHead::kMaxBytes - 1, RequestHead::kMaxBytes, RequestHead::kMaxBytes + 1,
        std::size_t{70 * 1024}, std::size_t{80 * 1024}}) {
    const std::string text = line + std::string(length - line.size() - 4, 'y') + "\r\n\r\n";
    const State expected = length <= RequestHead::kMaxBytes ? State::Complete : State::TooLarge;
    std::vector<std::size_t> cuts{1,
                                  4,
                                  line.size(),
                                  RequestHead::kMaxBytes - 1,
                                  RequestHead::kMaxBytes,
                                  RequestHead::kMaxBytes + 1,
                                  text.size() - 4,
                                  text.size() - 1};
    for (std::size_t cut = 4096; cut < text.size(); cut += 4096) cuts.push_back(cut);
    State end;
    EXPECT_EQ(pathOf({text}, &end), expected == State::Complete ? "/p" : "") << length;
    EXPECT_EQ(end, expected) << length << " in one piece";
    for (const std::size_t cut : cuts) {
      if (cut >= text.size()) continue;
      pathOf({text.substr(0, cut), text.substr(cut)}, &end);
      EXPECT_EQ(end, expected) << length << " cut at " << cut;
    }
    // Behind a head of the cap's length the next request may follow in the
    // same read: only the head is measured.
    RequestHead withNext;
    withNext.append(text + "GET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(withNext.state(), expected) << length << " with the next request behind it";
  }
}

// A client may send its head a byte at a time, and each byte makes the head
// look for its blank line, and after it its version, again. Those searches
// resume where they stopped: searching everything received for every byte
// made one such client hold the loop for seconds. This checks the answers of
// such heads up to the cap; what they cost is for a benchmark to measure.
TEST(RequestHead, AHeadTrickledByteByByteIsAnsweredAtTheCap) {
  struct TrickleCase {
    const char* name;
    std::string opening;  // sent at once
    std::string filler;   // repeated a byte at a time until the cap or the end
    std::string closing;  // then sent a byte at a time
    std::string path;     // empty: too large
  };
  const std::size_t fill = RequestHead::kMaxBytes - 64;
  const TrickleCase cases[] = {
      {"near misses of the blank line", "GET /p HTTP/1.1", "\r\n\r", "", ""},
      {"near misses of the version", "GET /p\r\n\r\n", " HTTP/", "", ""},
      {"the version comes last", "GET /p\r\n\r\n", "G", " HTTP/1.1",
       "/p\r\n\r\n" + std::string(fill, 'G')},
      {"the blank line comes last", "GET /q HTTP/1.1", "\r\n\r", "\r\n\r\n", "/q"},
  };
  for (const TrickleCase& c : cases) {
    RequestHead head;
    head.append(c.opening);
    std::string rest;
    while (rest.size() < fill) rest += c.filler;
    rest.resize(c.path.empty() ? RequestHead::kMaxBytes : fill);
    rest += c.closing;
    for (const char b : rest) head.append(std::string_view(&b, 1));
    if (c.path.empty()) {
      EXPECT_EQ(head.state(), RequestHead::State::TooLarge) << c.name;
    } else {
      ASSERT_EQ(head.state(), RequestHead::State::Complete) << c.name;
      EXPECT_EQ(head.path(), c.path) << c.name;
    }
  }
}

}  // namespace
