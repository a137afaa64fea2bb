#include "log/ConsoleLog.h"

#include <cstdarg>
#include <cstdio>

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

void consolePrint(const char* format, ...) {
  std::string text;
  va_list arguments;
  va_start(arguments, format);
  appendFormatted(text, format, arguments);
  va_end(arguments);
  platform::writeConsole(text);
}

std::string consoleSafe(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      safe += "\\x";
      safe += kHex[byte >> 4];
      safe += kHex[byte & 0x0F];
    } else {
      safe += c;
    }
  }
  return safe;
}

void ConsoleLog::print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  appendFormatted(pending_, format, arguments);
  va_end(arguments);
}

void ConsoleLog::flush() {
  if (pending_.empty()) return;
  platform::writeConsole(pending_);
  pending_.clear();
}

}  // namespace tolvane
