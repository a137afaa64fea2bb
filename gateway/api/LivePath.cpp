#include "gateway/api/LivePath.h"

#include <algorithm>
#include <optional>

#include "text/Strings.h"

namespace tolvane {

namespace {

std::optional<std::uint64_t> parseNumber(std::string_view text) { return parseRequestNumber(text); }

// The next "/"-separated element of `rest`, taken off it.
std::string_view takeElement(std::string_view& rest) {
  const std::size_t slash = rest.find('/');
  const std::string_view element = rest.substr(0, slash);
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  return element;
}

LiveParse bad(std::string reason) {
  LiveParse parse;
  parse.reason = std::move(reason);
  return parse;
}

// The query of a poll, an ack or a stream; a stream's ack may be missing.
LiveParse parsePoll(LiveParse parse, std::string_view query) {
  bool ackSeen = false;
  std::string_view ackText;
  std::string_view waitText;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    if (name == "ack") {
      ackSeen = true;
      ackText = value;
    } else if (name == "wait") {
      waitText = value;
    }
  }
  const bool stream = parse.request.kind == LiveRequest::Kind::Stream;
  if (!ackSeen && !stream) return bad("ack missing");
  const std::optional<std::uint64_t> ack = parseNumber(ackText);
  if (ackSeen && !ack) return bad("ack not a number");
  parse.request.ack = ack.value_or(0);
  parse.request.ackGiven = ackSeen;
  // A wait the service cannot read asks for nothing: the poll is answered at
  // once, which no client can mistake for a lost reply. A run of digits too
  // long to read is a huge wait, bounded like any other.
  bool digitsOnly = !waitText.empty();
  for (const char c : waitText) digitsOnly = digitsOnly && c >= '0' && c <= '9';
  if (digitsOnly) parse.request.waitMs = parseNumber(waitText).value_or(UINT64_MAX);
  parse.ok = true;
  return parse;
}

}  // namespace

bool isLivePath(std::string_view path) { return path.substr(0, kLivePrefix.size()) == kLivePrefix; }

LiveParse parseLivePath(std::string_view path) {
  if (!isLivePath(path)) return bad("not a live request");
  std::string_view rest = path.substr(kLivePrefix.size());
  LiveParse parse;
  parse.request.cid = std::string(takeElement(rest));
  if (parse.request.cid.empty()) return bad("CID missing");
  const std::string_view commandElement = takeElement(rest);
  const std::size_t question = commandElement.find('?');
  const std::string_view command = commandElement.substr(0, question);
  const bool queried = isCommandWord(command, "poll") || isCommandWord(command, "stream") ||
                       isCommandWord(command, "ack");
  if (queried && rest.empty()) {
    parse.request.kind = isCommandWord(command, "poll")     ? LiveRequest::Kind::Poll
                         : isCommandWord(command, "stream") ? LiveRequest::Kind::Stream
                                                            : LiveRequest::Kind::Ack;
    return parsePoll(std::move(parse), question == std::string_view::npos
                                           ? std::string_view()
                                           : commandElement.substr(question + 1));
  }
  if (question != std::string_view::npos) return bad("unknown request");
  if (isCommandWord(command, "leave") && rest.empty()) {
    parse.request.kind = LiveRequest::Kind::Leave;
    parse.ok = true;
    return parse;
  }
  if (isCommandWord(command, "join")) {
    if (rest.empty()) return bad("unknown request");
    parse.request.kind = LiveRequest::Kind::Join;
    parse.request.text = percentDecode(rest);
    parse.ok = true;
    return parse;
  }
  std::size_t texts = 0;
  if (isCommandWord(command, "say")) {
    parse.request.kind = LiveRequest::Kind::Say;
    texts = 1;
  } else if (isCommandWord(command, "pm")) {
    parse.request.kind = LiveRequest::Kind::Private;
    texts = 2;
  } else if (isCommandWord(command, "pass")) {
    parse.request.kind = LiveRequest::Kind::Password;
    texts = 1;
  } else {
    return bad("unknown request");
  }
  const bool textFollows = rest.find('/') != std::string_view::npos;
  const std::optional<std::uint64_t> number = parseNumber(takeElement(rest));
  if (!number || *number == 0) return bad("send number not a number from 1");
  if (!textFollows) return bad("unknown request");
  parse.request.sendNumber = *number;
  if (texts == 2) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return bad("unknown request");
    parse.request.target = percentDecode(takeElement(rest));
  }
  parse.request.text = percentDecode(rest);
  parse.ok = true;
  return parse;
}

}  // namespace tolvane
