// Fuzz target of the live family's paths, by the rules a page writes them
// (written out here from the API, not from the code). The first input byte
// picks the mode. Any bytes behind "/live/": the parse gives a request or a
// reason, never both; a request names a CID with no "/" in it, and a send
// has a number from 1; the log form starts with the CID's tag and, when an
// element "pass" (any case) has another behind it, ends in "********". A
// request made from the input and written as a page writes it (its texts
// percent-escaped byte by byte, a poll's parameters in either order, among
// others): it parses back into that very request, and a password's log form
// holds none of its escaped text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Expect.h"
#include "gateway/api/LivePath.h"
#include "gateway/api/WebRequest.h"
#include "gateway/users/CidTag.h"
#include "text/Strings.h"

using namespace tolvane;

namespace {

const CidTag& tag() {
  static const CidTag made(SipKey{0x0123456789abcdefULL, 0xfedcba9876543210ULL});
  return made;
}

// Every byte as "%XX": what a page's encodeURIComponent would leave alone
// included, so no byte of the text can be read as anything but text.
std::string escaped(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// A text the page can send: any bytes but zero, which ends a decoded text.
std::string someText(FuzzedDataProvider& input, std::size_t most) {
  std::string text = input.ConsumeRandomLengthString(most);
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

void checkAnyPath(std::string_view path) {
  const LiveParse parse = parseLivePath(path);
  FUZZ_EXPECT(parse.ok == parse.reason.empty());
  if (parse.ok) {
    FUZZ_EXPECT(!parse.request.cid.empty());
    FUZZ_EXPECT(parse.request.cid.find('/') == std::string::npos);
    const LiveRequest::Kind kind = parse.request.kind;
    if (kind == LiveRequest::Kind::Say || kind == LiveRequest::Kind::Private ||
        kind == LiveRequest::Kind::Password)
      FUZZ_EXPECT(parse.request.sendNumber >= 1);
  }
  std::vector<std::string_view> elements;
  std::string_view rest = path.substr(kLivePrefix.size());
  for (;;) {
    const std::size_t slash = rest.find('/');
    elements.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::string shown = pathForLog(path, tag());
  FUZZ_EXPECT(shown.rfind(std::string(kLivePrefix) + tag().of(elements[0]), 0) == 0);
  bool masked = false;
  for (std::size_t i = 1; i + 1 < elements.size(); ++i)
    masked = masked || equalsIgnoringAsciiCase(elements[i], "pass");
  const std::string_view stars = "********";
  if (masked)
    FUZZ_EXPECT(shown.size() >= stars.size() &&
                shown.compare(shown.size() - stars.size(), stars.size(), stars) == 0);
}

void checkWrittenRequest(FuzzedDataProvider& input) {
  LiveRequest made;
  made.kind = static_cast<LiveRequest::Kind>(input.ConsumeIntegralInRange<int>(0, 4));
  made.cid = input.ConsumeRandomLengthString(40);
  for (char& c : made.cid) {
    if (c == '/') c = '_';
  }
  if (made.cid.empty()) made.cid = "c";
  std::string path = std::string(kLivePrefix) + made.cid;
  switch (made.kind) {
    case LiveRequest::Kind::Poll: {
      made.ack = input.ConsumeIntegralInRange<std::uint64_t>(0, 999999999999999999ULL);
      const bool withWait = input.ConsumeBool();
      if (withWait) made.waitMs = input.ConsumeIntegralInRange<std::uint64_t>(0, 60000);
      std::vector<std::string> pairs = {"ack=" + std::to_string(made.ack)};
      if (withWait) pairs.push_back("wait=" + std::to_string(made.waitMs));
      if (input.ConsumeBool()) pairs.push_back("t=" + std::to_string(input.ConsumeIntegral<int>()));
      if (input.ConsumeBool()) std::swap(pairs.front(), pairs.back());
      path += "/poll?";
      for (std::size_t i = 0; i < pairs.size(); ++i) path += (i == 0 ? "" : "&") + pairs[i];
      break;
    }
    case LiveRequest::Kind::Leave:
      path += "/leave";
      break;
    case LiveRequest::Kind::Join:  // not among the five made above
    case LiveRequest::Kind::Stream:
    case LiveRequest::Kind::Ack:
    case LiveRequest::Kind::Malformed:
      break;
    case LiveRequest::Kind::Say:
    case LiveRequest::Kind::Private:
    case LiveRequest::Kind::Password: {
      made.sendNumber = input.ConsumeIntegralInRange<std::uint64_t>(1, 999999999999999999ULL);
      const char* command = made.kind == LiveRequest::Kind::Say       ? "say"
                            : made.kind == LiveRequest::Kind::Private ? "pm"
                                                                      : "pass";
      path += std::string("/") + command + "/" + std::to_string(made.sendNumber) + "/";
      if (made.kind == LiveRequest::Kind::Private) {
        made.target = someText(input, 40);
        path += escaped(made.target) + "/";
      }
      made.text = someText(input, 200);
      // The last text may carry its "/" unescaped: it is the rest of the path.
      const bool plainSlashes = input.ConsumeBool() && made.text.find('%') == std::string::npos;
      if (plainSlashes) {
        for (const char c : made.text) path += c == '/' ? std::string("/") : escaped({&c, 1});
      } else {
        path += escaped(made.text);
      }
      break;
    }
  }
  const LiveParse parse = parseLivePath(path);
  FUZZ_EXPECT(parse.ok);
  FUZZ_EXPECT(parse.request.kind == made.kind);
  FUZZ_EXPECT(parse.request.cid == made.cid);
  FUZZ_EXPECT(parse.request.ack == made.ack);
  FUZZ_EXPECT(parse.request.waitMs == made.waitMs);
  FUZZ_EXPECT(parse.request.sendNumber == made.sendNumber);
  FUZZ_EXPECT(parse.request.target == made.target);
  FUZZ_EXPECT(parse.request.text == made.text);
  if (made.kind == LiveRequest::Kind::Password && !made.text.empty()) {
    const std::string shown = pathForLog(path, tag());
    const std::string written = escaped(made.text);
    FUZZ_EXPECT(shown.find(written) == std::string::npos);
    FUZZ_EXPECT(shown.find("/pass/" + std::to_string(made.sendNumber) + "/********") !=
                std::string::npos);
  }
  checkAnyPath(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    const std::string path =
        std::string(kLivePrefix) + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    checkAnyPath(path);
    return 0;
  }
  FuzzedDataProvider input(data + 1, size - 1);
  checkWrittenRequest(input);
  return 0;
}
