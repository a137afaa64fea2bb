// Fuzz target of the poll body: any list of events, turned into the body a
// web user is answered with, parses back into that very list, by the rules a
// front-end reads it with (written out here from the API, not from the code):
// every line ends with "\n"; the first is "0||"; an event line is its type
// digit, "|", the first text up to the next "|", "|", then the second text
// with "\\", "\n" and "\r" undone; "-1||" last says the hub connection is
// closed; the types only the live routes carry are left out. The first
// text is not escaped, so the events made here hold in it only what the
// service can put there: nicks and trace tags never hold "|", CR or LF (the
// hub session refuses such nicks). Its size is told right beforehand, and
// the body made piece by piece is the same bytes. The live form, made from a
// LiveEvents that took the events in batches and had some acknowledged, is
// the size the list keeps and the bytes the events make on their own, also
// when more events come and all are acknowledged while it is being written;
// an empty one is the head and the closed tail alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/Expect.h"
#include "gateway/users/LiveEvents.h"
#include "gateway/users/PollBody.h"

using namespace tolvane;

namespace {

struct Parsed {
  std::deque<HubEvent> events;
  bool hubClosed = false;
};

std::optional<std::string> unescapeSecond(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<Parsed> parseBody(std::string_view body) {
  Parsed parsed;
  bool first = true;
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // a line without its end
    const std::string_view line = body.substr(0, end);
    body.remove_prefix(end + 1);
    if (parsed.hubClosed) return std::nullopt;  // nothing follows the closed tail
    if (first) {
      if (line != "0||") return std::nullopt;
      first = false;
      continue;
    }
    if (line == "-1||") {
      parsed.hubClosed = true;
      continue;
    }
    if (line.size() < 2 || line[0] < '0' || line[0] > '9' || line[1] != '|') return std::nullopt;
    const std::string_view texts = line.substr(2);
    const std::size_t bar = texts.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    std::optional<std::string> second = unescapeSecond(texts.substr(bar + 1));
    if (!second) return std::nullopt;
    parsed.events.push_back(HubEvent{static_cast<HubEventType>(line[0] - '0'),
                                     std::string(texts.substr(0, bar)), std::move(*second)});
  }
  if (first) return std::nullopt;
  return parsed;
}

// A first text as the service makes them: anything but "|", CR and LF.
std::string firstText(FuzzedDataProvider& input) {
  std::string text = input.ConsumeRandomLengthString(64);
  for (char& c : text) {
    if (c == '|' || c == '\r' || c == '\n') c = '_';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool hubClosed = input.ConsumeBool();
  std::deque<HubEvent> events;
  while (input.remaining_bytes() > 0 && events.size() < 256) {
    HubEvent event;
    event.type = static_cast<HubEventType>(input.ConsumeIntegralInRange<int>(0, 10));
    event.first = firstText(input);
    event.second = input.ConsumeRandomLengthString(256);
    events.push_back(std::move(event));
  }

  const std::string body = pollBody(events, hubClosed);
  FUZZ_EXPECT(pollBodySize(events, hubClosed) == body.size());
  // Made piece by piece, as a reply across turns makes it: the same bytes.
  const std::size_t budget = 1 + size % 97;
  PollBodyWriter writer(hubClosed);
  std::string pieces;
  while (!writer.done()) writer.writeSome(events, pieces, budget);
  FUZZ_EXPECT(pieces == body);

  // The types only the live routes carry are not in it.
  std::deque<HubEvent> shown;
  for (const HubEvent& event : events) {
    if (!carriedByLiveRoutesOnly(event.type)) shown.push_back(event);
  }
  const std::optional<Parsed> parsed = parseBody(body);
  FUZZ_EXPECT(parsed.has_value());
  FUZZ_EXPECT(parsed->hubClosed == hubClosed);
  FUZZ_EXPECT(parsed->events.size() == shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    FUZZ_EXPECT(parsed->events[i].type == shown[i].type);
    FUZZ_EXPECT(parsed->events[i].first == shown[i].first);
    FUZZ_EXPECT(parsed->events[i].second == shown[i].second);
  }

  LiveEvents live;
  std::size_t added = 0;
  for (std::size_t batch = 1 + size % 7; added < events.size(); batch = batch * 2 + 1) {
    std::deque<HubEvent> some;
    for (; added < events.size() && some.size() < batch; ++added) some.push_back(events[added]);
    live.add(std::move(some));
    if (added % 3 == 0) live.acknowledge(live.highestGiven() / 2 + live.lastAcknowledged() / 2);
  }
  const std::string expected = pollBody(live.copyWaiting(), hubClosed, live.numbering());
  const std::uint64_t expectedHighest = live.highestGiven();
  LiveBodyWriter reply = live.reply(hubClosed);
  FUZZ_EXPECT(reply.size() == expected.size());
  std::string livePieces;
  while (!reply.done()) reply.writeSome(livePieces, budget);
  FUZZ_EXPECT(livePieces == expected);

  // A reply in flight holds its own links: the events that come after it
  // was made and an acknowledgement of everything (the next poll's) change
  // none of its bytes. The body with `empty` is its head and tail alone.
  LiveBodyWriter held = live.reply(hubClosed);
  LiveBodyWriter none = live.reply(hubClosed, /*empty=*/true);
  std::string heldPieces;
  held.writeSome(heldPieces, budget);
  std::deque<HubEvent> later(events.begin(), events.begin() + static_cast<long>(events.size() / 2));
  live.add(std::move(later));
  live.acknowledge(live.highestGiven());
  while (!held.done()) held.writeSome(heldPieces, budget);
  FUZZ_EXPECT(heldPieces == expected);
  FUZZ_EXPECT(live.size() == 0 && live.oldest() == nullptr);
  const std::string empty = pollBody({}, hubClosed, LiveNumbering{expectedHighest, 0});
  std::string nonePieces;
  while (!none.done()) none.writeSome(nonePieces, budget);
  FUZZ_EXPECT(none.size() == nonePieces.size());
  FUZZ_EXPECT(nonePieces == empty);
  return 0;
}
