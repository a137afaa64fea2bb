/*
 * Parses the body of a live poll's reply and builds the request paths of the live routes.
 * parseLiveBody reads the head line, then takes each further line as the closed mark or an event;
 * one line that fits neither voids the whole body. acknowledgementAfter turns the result into the
 * ack for the next livePollPath.
 */
#include "bench/LiveBody.h"

#include <charconv>

namespace tolvane {

namespace {

constexpr std::string_view kHead = "live|";
constexpr std::string_view kClosed = "-1||";

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x" stops early, "-1" and an empty text do not parse, and a
  // value beyond 64 bits gives an error.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Takes the text up to the next "|" off `rest`; nothing when there is none.
std::optional<std::string_view> field(std::string_view& rest) {
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view taken = rest.substr(0, bar);
  rest.remove_prefix(bar + 1);
  return taken;
}

}  // namespace

std::optional<LiveBody> parseLiveBody(std::string_view body) {
  // The newline required at the end means that each find below hits one, so end is never npos.
  if (body.substr(0, kHead.size()) != kHead || body.empty() || body.back() != '\n') {
    return std::nullopt;
  }
  LiveBody parsed;
  std::size_t end = body.find('\n');
  const auto highest = number(body.substr(kHead.size(), end - kHead.size()));
  if (!highest) return std::nullopt;
  parsed.highest = *highest;
  for (std::size_t start = end + 1; start < body.size(); start = end + 1) {
    end = body.find('\n', start);
    std::string_view rest = body.substr(start, end - start);
    // Compared before the fields are taken, since number refuses "-1".
    if (rest == kClosed) {
      parsed.hubClosed = true;
      continue;
    }
    const auto numberText = field(rest);
    const auto typeText = field(rest);
    const auto first = field(rest);
    if (!numberText || !typeText || !first) return std::nullopt;
    const auto eventNumber = number(*numberText);
    const auto type = number(*typeText);
    if (!eventNumber || !type) return std::nullopt;
    // What follows the third bar is kept whole, further bars included: "11|2|hub|a|b" gives number
    // 11, type 2, "hub" and "a|b".
    parsed.lines.push_back(
        {*eventNumber, static_cast<int>(*type), std::string(*first), std::string(rest)});
  }
  return parsed;
}

std::uint64_t acknowledgementAfter(const LiveBody& body, std::uint64_t ack) {
  return body.lines.empty() ? ack : body.lines.back().number;
}

std::string livePollPath(const std::string& cid, std::uint64_t ack, std::uint64_t waitMs) {
  return "/live/" + cid + "/poll?ack=" + std::to_string(ack) + "&wait=" + std::to_string(waitMs);
}

std::string liveSayPath(const std::string& cid, std::uint64_t number, const std::string& text) {
  return "/live/" + cid + "/say/" + std::to_string(number) + "/" + text;
}

}  // namespace tolvane
