#include "log/ConsoleLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/Clock.h"
#include "platform/ProcessSetup.h"

namespace tolvane {

namespace {

void appendFormatted(std::string& out, const char* format, va_list arguments) {
  char small[512];
  va_list copy;
  va_copy(copy, arguments);
  const int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return;
  if (static_cast<std::size_t>(needed) < sizeof small) {
    out.append(small, static_cast<std::size_t>(needed));
    return;
  }
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(out.data() + start, static_cast<std::size_t>(needed) + 1, format, arguments);
  out.resize(start + static_cast<std::size_t>(needed));
}

}  // namespace

std::string timePrefix() {
  const platform::LocalTimeOfDay now = platform::localTimeOfDay();
  char text[16];
  std::snprintf(text, sizeof text, "[%02d:%02d]", now.hour, now.minute);
  return text;
}

void appendForJournal(std::string& out, std::string_view lines, LogPriority priority) {
  const char prefix[] = {'<', static_cast<char>('0' + static_cast<int>(priority)), '>'};
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::size_t length = end == std::string_view::npos ? lines.size() : end + 1;
    out.append(prefix, sizeof prefix);
    out.append(lines.substr(0, length));
    lines.remove_prefix(length);
  }
}

namespace {

void writeAt(LogPriority priority, const char* format, va_list arguments) {
  std::string text;
  appendFormatted(text, format, arguments);
  // Asked at each line: these are the few lines of the start.
  if (platform::standardOutputIsJournal()) {
    std::string marked;
    appendForJournal(marked, text, priority);
    text.swap(marked);
  }
  platform::writeConsole(text);
}

}  // namespace

void consolePrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeAt(LogPriority::Info, format, arguments);
  va_end(arguments);
}

void consolePrintAt(LogPriority priority, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeAt(priority, format, arguments);
  va_end(arguments);
}

namespace {

// The length of the well-formed UTF-8 sequence that starts the text (shortest
// forms only, no surrogates, nothing above U+10FFFF), 0 when none does. Kept
// here rather than borrowed from the text part: the log stands below it.
std::size_t utf8SequenceAt(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return length;
}

void appendEscaped(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// Appends the safe form of the piece that starts at `at` (a byte, a UTF-8
// sequence, or the two bytes of a C1 control), at most 8 bytes; returns the
// bytes of the text it took.
std::size_t appendSafePiece(std::string& out, std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) {
    if (byte < 0x20 || byte == 0x7F) {
      appendEscaped(out, byte);
    } else {
      out += text[at];
    }
    return 1;
  }
  const std::size_t length = utf8SequenceAt(text.substr(at));
  if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
    // U+0080 to U+009F, the C1 controls as a UTF-8 terminal reads them.
    appendEscaped(out, byte);
    appendEscaped(out, static_cast<unsigned char>(text[at + 1]));
    return 2;
  }
  if (length > 0) {
    out.append(text, at, length);
    return length;
  }
  if (byte <= 0x9F) {
    // A stray byte 0x80 to 0x9F: a C1 control to a terminal of a
    // single-byte character set (0x9B opens a control sequence there).
    appendEscaped(out, byte);
  } else {
    out += text[at];
  }
  return 1;
}

}  // namespace

std::string consoleSafe(std::string_view text, std::size_t maxShown, std::size_t lengthSaid) {
  std::string safe;
  safe.reserve(std::min(text.size(), maxShown));
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t before = safe.size();
    const std::size_t taken = appendSafePiece(safe, text, i);
    if (safe.size() > maxShown) {
      safe.resize(before);
      safe +=
          "... (" + std::to_string(lengthSaid == SIZE_MAX ? text.size() : lengthSaid) + " bytes)";
      break;
    }
    i += taken;
  }
  return safe;
}

ConsoleLog::ConsoleLog(platform::ConsoleOutput output, std::size_t waitingLimit)
    : output_(std::move(output)), waitingLimit_(waitingLimit) {}

void ConsoleLog::print(const char* format, ...) {
  const std::size_t start = pending_.size();
  va_list arguments;
  va_start(arguments, format);
  append(LogPriority::Info, format, arguments);
  va_end(arguments);
  admitPrinted(start);
}

// The lines printed from `start` stay while the turn's lines and those still
// waiting for the console fit the bound together; from the first that does
// not, they go now, counted as the lines flush would have dropped (and all
// after them this turn, so the count stands where the gap is). Checked here
// rather than at flush: a turn of thousands of requests must not build
// megabytes of lines only to drop them.
void ConsoleLog::admitPrinted(std::size_t start) {
  const std::size_t held = waiting_.size() - waitingFrom_;
  const std::size_t room = waitingLimit_ - std::min(held, waitingLimit_);
  if (dropped_ == 0 && turnDropped_ == 0 && pending_.size() <= room) return;
  std::size_t kept = start;
  if (dropped_ == 0 && turnDropped_ == 0) {
    for (;;) {
      const std::size_t end = pending_.find('\n', kept);
      const std::size_t next = end == std::string::npos ? pending_.size() : end + 1;
      if (next > room) break;
      kept = next;
    }
  }
  const std::string_view dropped = std::string_view(pending_).substr(kept);
  turnDropped_ += static_cast<std::uint64_t>(std::count(dropped.begin(), dropped.end(), '\n'));
  if (!dropped.empty() && dropped.back() != '\n') ++turnDropped_;
  pending_.resize(kept);
}

void ConsoleLog::printAt(LogPriority priority, const char* format, ...) {
  const std::size_t start = pending_.size();
  va_list arguments;
  va_start(arguments, format);
  append(priority, format, arguments);
  va_end(arguments);
  admitPrinted(start);
}

void ConsoleLog::append(LogPriority priority, const char* format, va_list arguments) {
  if (!journal_) {
    appendFormatted(pending_, format, arguments);
    return;
  }
  std::string text;
  appendFormatted(text, format, arguments);
  appendForJournal(pending_, text, priority);
}

void ConsoleLog::flush() {
  if (!output_) output_ = platform::ConsoleOutput::standardOutput();
  if (!pending_.empty()) {
    // Mostly nothing waits: the turn's lines are then taken over, not copied.
    if (waiting_.empty() && dropped_ == 0 && pending_.size() <= waitingLimit_) {
      waiting_.swap(pending_);
    } else {
      queue(pending_);
    }
    pending_.clear();
  }
  dropped_ += turnDropped_;
  turnDropped_ = 0;
  writeWaiting();
  // A burst's buffers go once the console has taken it: the bound is what a
  // burst may cost, not what the log keeps for good.
  if (pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
  if (waiting_.empty() && waiting_.capacity() > kKeptCapacity) std::string().swap(waiting_);
}

// Whole lines only, so that what reaches the console never holds half a
// line; once one is dropped, all are until the console has drained, so the
// count stands where the gap is.
void ConsoleLog::queue(std::string_view text) {
  const std::size_t held = waiting_.size() - waitingFrom_;
  if (dropped_ == 0 && text.size() <= waitingLimit_ - std::min(held, waitingLimit_)) {
    waiting_.append(text);
    return;
  }
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    const std::size_t now = waiting_.size() - waitingFrom_;
    if (dropped_ == 0 && length <= waitingLimit_ - std::min(now, waitingLimit_)) {
      waiting_.append(text.substr(0, length));
    } else {
      ++dropped_;
    }
    text.remove_prefix(length);
  }
}

void ConsoleLog::writeWaiting() {
  for (;;) {
    if (waitingFrom_ < waiting_.size()) {
      waitingFrom_ += output_->writeSome(std::string_view(waiting_).substr(waitingFrom_));
      if (waitingFrom_ < waiting_.size()) {
        // What was written leaves once it is the larger part, so each byte
        // is moved at most about once.
        if (waitingFrom_ > waiting_.size() / 2) {
          waiting_.erase(0, waitingFrom_);
          waitingFrom_ = 0;
        }
        return;
      }
      waiting_.clear();
      waitingFrom_ = 0;
    }
    if (dropped_ == 0) return;
    // The console has taken everything that waited: say what it missed.
    const std::string line = timePrefix() + " * " + std::to_string(dropped_) +
                             " console lines were dropped while the console was not taking them.\n";
    waiting_.clear();
    if (journal_) {
      appendForJournal(waiting_, line, LogPriority::Warning);
    } else {
      waiting_ = line;
    }
    dropped_ = 0;
  }
}

}  // namespace tolvane
