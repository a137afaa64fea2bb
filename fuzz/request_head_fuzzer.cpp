// Fuzz target of RequestHead, the reader of a web connection's request head.
// The input is all that a client sends, fed whole, byte by byte and in random
// pieces (one input in sixteen repeated past the cap). However it is cut, the
// head must end as its definition says, with the same path and the same
// header values it keeps (forwarding, conditional, Accept-Encoding) and the
// same answer to whether the connection may be kept, and the same refusal
// of a head that announces a body or completes past the cap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Expect.h"
#include "fuzz/Pieces.h"
#include "gateway/http/RequestHead.h"

using namespace tolvane;

namespace {

struct Outcome {
  RequestHead::State state = RequestHead::State::Incomplete;
  std::string path;
  bool operator==(const Outcome&) const = default;
};

Outcome outcomeOf(const RequestHead& head) {
  Outcome outcome{head.state(), ""};
  if (outcome.state == RequestHead::State::Complete) outcome.path = head.path();
  return outcome;
}

// The definition, over everything the client sent: the head is not a GET
// once a byte of its first four differs from "GET "; it is complete once
// what has arrived opens with "GET " and holds a blank line and, behind the
// method, " HTTP/1" (first occurrences each); and too large once more than
// the cap arrived without being either, or it became complete past the cap;
// complete, it announces a body when a header line (behind the version's line,
// before the blank line) is a Content-Length other than zeros or any
// Transfer-Encoding. A head looks at what has arrived only between pieces,
// so `ends` lists where the pieces end.
bool lowerEquals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool announcesBody(std::string_view text, std::size_t version, std::size_t blank) {
  if (blank < version) return false;
  const std::string_view lines = text.substr(0, blank + 2);
  for (std::size_t at = lines.find("\r\n", version) + 2; at < lines.size();) {
    const std::size_t end = lines.find("\r\n", at);
    const std::string_view line = lines.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (lowerEquals(line.substr(0, colon), "transfer-encoding")) return true;
    if (lowerEquals(line.substr(0, colon), "content-length") &&
        (value.empty() || value.find_first_not_of('0') != std::string_view::npos))
      return true;
  }
  return false;
}

Outcome expected(std::string_view text, const std::vector<std::size_t>& ends) {
  constexpr std::string_view kMethod = "GET ";
  std::size_t differsAt = SIZE_MAX;
  for (std::size_t i = 0; i < kMethod.size() && i < text.size(); ++i) {
    if (text[i] != kMethod[i]) {
      differsAt = i;
      break;
    }
  }
  const std::size_t blank = text.find("\r\n\r\n");
  const std::size_t version = text.find(" HTTP/1");
  std::size_t completeAt = SIZE_MAX;
  if (text.substr(0, 4) == kMethod && blank != std::string_view::npos &&
      version != std::string_view::npos && version > kMethod.size()) {
    completeAt = std::max(blank + 4, version + 7);
  }
  for (const std::size_t end : ends) {
    if (end > differsAt) return Outcome{RequestHead::State::NotGet, ""};
    if (end >= completeAt) {
      if (completeAt > RequestHead::kMaxBytes) return Outcome{RequestHead::State::TooLarge, ""};
      if (announcesBody(text, version, blank)) return Outcome{RequestHead::State::WithBody, ""};
      return Outcome{RequestHead::State::Complete, std::string(text.substr(4, version - 4))};
    }
    if (end > RequestHead::kMaxBytes) return Outcome{RequestHead::State::TooLarge, ""};
  }
  return Outcome{};
}

// The header values of a complete head, which must not depend on the cut
// either; nothing for a head that is not complete.
using Forwarding = std::optional<std::vector<std::string>>;

Forwarding checkPieces(std::string_view text, const std::vector<std::string_view>& pieces) {
  RequestHead head;
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  for (const std::string_view piece : pieces) {
    const RequestHead::State before = head.state();
    const RequestHead::State now = head.append(piece);
    FUZZ_EXPECT(now == head.state());
    // Once it has ended, a head takes nothing more.
    if (before != RequestHead::State::Incomplete) FUZZ_EXPECT(now == before);
    at += piece.size();
    ends.push_back(at);
  }
  FUZZ_EXPECT(outcomeOf(head) == expected(text, ends));
  if (head.state() != RequestHead::State::Complete) return std::nullopt;
  return std::vector<std::string>{head.forwardedFor(),   head.realIp(),
                                  head.ifNoneMatch(),    head.ifModifiedSince(),
                                  head.acceptEncoding(), head.keepAlive() ? "keep" : "close"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t hash = hashOf(input);
  std::string repeated;
  if (hash % 16 == 0 && size > 0) {
    while (repeated.size() <= RequestHead::kMaxBytes) repeated.append(input);
  }
  const std::string_view text = repeated.empty() ? input : std::string_view(repeated);

  const Forwarding whole = checkPieces(text, {text});
  const Forwarding random = checkPieces(text, randomPieces(text, hash));
  if (whole && random) FUZZ_EXPECT(*whole == *random);
  if (repeated.empty()) {
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
    const Forwarding byByte = checkPieces(text, bytes);
    if (whole && byByte) FUZZ_EXPECT(*whole == *byByte);
  }
  return 0;
}
