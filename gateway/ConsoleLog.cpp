/*
 * Three independent helpers over stdio: callers take a time prefix and cleaned text and pass both
 * to the printing call, which keeps no state.
 */
#include "gateway/ConsoleLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Platform.h"

std::string timePrefix() {
  const platform::LocalTimeOfDay now = platform::localTimeOfDay();
  char text[16];
  std::snprintf(text, sizeof text, "[%02d:%02d]", now.hour, now.minute);
  return text;
}

void consolePrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vprintf(format, arguments);
  va_end(arguments);
  std::fflush(stdout);
}

std::string consoleSafe(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    // Where plain char is signed, UTF-8 bytes would be negative and pass the test below 0x20.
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
