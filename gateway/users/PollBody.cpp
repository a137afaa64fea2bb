#include "gateway/users/PollBody.h"

#include <limits>

#include "text/Strings.h"

namespace tolvane {

namespace {

constexpr std::string_view kFirstLine = kOldFirstLine;
constexpr std::string_view kLiveFirstLine = "live|";

std::size_t decimalDigits(std::uint64_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

void appendDecimal(std::string& out, std::uint64_t n) {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) out += digits[--count];
}

bool isEscaped(char c) { return c == '\\' || c == '\n' || c == '\r'; }

std::size_t escapedSize(std::string_view text) {
  std::size_t size = text.size();
  for (const char c : text) size += isEscaped(c) ? 1 : 0;
  return size;
}

// escapePollText in one pass, straight into the body: the same bytes, as
// each escaped byte becomes a backslash and a letter of its own.
void appendEscaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!isEscaped(c)) continue;
    out.append(text, start, i - start);
    out += '\\';
    out += c == '\\' ? '\\' : (c == '\n' ? 'n' : 'r');
    start = i + 1;
  }
  out.append(text, start, std::string_view::npos);
}

// A line's bytes beyond its two texts: the type digit, two "|" and "\n".
constexpr std::size_t kLineFrame = 4;

}  // namespace

void escapePollText(std::string& text) {
  // Backslashes first: those that the later passes insert must stay single,
  // or an escaped line feed could not be told from a backslash before an n.
  replaceAll(text, "\\", "\\\\");
  replaceAll(text, "\n", "\\n");
  replaceAll(text, "\r", "\\r");
}

void appendLiveLine(std::string& out, const HubEvent& event, std::uint64_t number) {
  appendDecimal(out, number);
  out += '|';
  appendDecimal(out, static_cast<std::uint64_t>(event.type));
  out += '|';
  out += event.first.view();
  out += '|';
  appendEscaped(out, event.second.view());
  out += '\n';
}

void appendStreamFrame(std::string& out, const HubEvent& event, std::uint64_t number) {
  out += "id: ";
  appendDecimal(out, number);
  out += "\ndata: ";
  appendLiveLine(out, event, number);
  out += '\n';
}

std::size_t liveLineSize(const HubEvent& event, std::uint64_t number) {
  return decimalDigits(number) + 1 + decimalDigits(static_cast<std::uint64_t>(event.type)) + 1 +
         event.first.size() + 1 + escapedSize(event.second.view()) + 1;
}

void appendOldLine(std::string& out, const HubEvent& event) {
  // The old form never carries them: its pages know one digit per type.
  if (carriedByLiveRoutesOnly(event.type)) return;
  out += static_cast<char>('0' + static_cast<int>(event.type));
  out += '|';
  out += event.first.view();
  out += '|';
  appendEscaped(out, event.second.view());
  out += '\n';
}

std::size_t oldLineSize(const HubEvent& event) {
  if (carriedByLiveRoutesOnly(event.type)) return 0;
  return kLineFrame + event.first.size() + escapedSize(event.second.view());
}

void appendLiveFirstLine(std::string& out, std::uint64_t highest) {
  out += kLiveFirstLine;
  appendDecimal(out, highest);
  out += '\n';
}

std::size_t liveFirstLineSize(std::uint64_t highest) {
  return kLiveFirstLine.size() + decimalDigits(highest) + 1;
}

std::size_t pollBodySize(const std::deque<HubEvent>& events, bool hubClosed,
                         std::optional<LiveNumbering> live) {
  std::size_t size = kFirstLine.size();
  if (live) size = kLiveFirstLine.size() + decimalDigits(live->highest) + 1;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const HubEvent& event = events[i];
    // The old form never carries them: its pages know one digit per type.
    if (!live && carriedByLiveRoutesOnly(event.type)) continue;
    size += kLineFrame + event.first.size() + escapedSize(event.second.view());
    if (live) {
      // The number and its "|", and the type's digits past the one the
      // frame counts: the live form carries types of two digits.
      const std::size_t typeDigits = decimalDigits(static_cast<std::uint64_t>(event.type));
      size += decimalDigits(live->first + i) + 1 + (typeDigits - 1);
    }
  }
  if (hubClosed) size += kClosedHubLine.size();
  return size;
}

std::string pollBody(const std::deque<HubEvent>& events, bool hubClosed,
                     std::optional<LiveNumbering> live) {
  std::string body;
  body.reserve(pollBodySize(events, hubClosed, live));
  PollBodyWriter(hubClosed, live).writeSome(events, body, std::numeric_limits<std::size_t>::max());
  return body;
}

void PollBodyWriter::writeSome(const std::deque<HubEvent>& events, std::string& out,
                               std::size_t budget) {
  const std::size_t start = out.size();
  if (!started_) {
    if (live_) {
      out += kLiveFirstLine;
      appendDecimal(out, live_->highest);
      out += '\n';
    } else {
      out += kFirstLine;
    }
    started_ = true;
  }
  while (next_ < events.size() && out.size() - start < budget) {
    const HubEvent& event = events[next_];
    if (live_) {
      appendDecimal(out, live_->first + next_);
      out += '|';
      appendDecimal(out, static_cast<std::uint64_t>(event.type));
    } else if (carriedByLiveRoutesOnly(event.type)) {
      ++next_;
      continue;
    } else {
      out += static_cast<char>('0' + static_cast<int>(event.type));
    }
    ++next_;
    out += '|';
    out += event.first.view();
    out += '|';
    appendEscaped(out, event.second.view());
    out += '\n';
  }
  if (next_ < events.size() || done_) return;
  if (hubClosed_) out += kClosedHubLine;
  done_ = true;
}

}  // namespace tolvane
