// formatString over the C library's vsnprintf. vsnprintf reports the length the
// complete output needs instead of failing, so a too-long first attempt tells us
// directly which doubled capacity fits and one more pass finishes the job,
// rather than retrying 512, 1024, ... until one is big enough.
#include "text/FormatString.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace tolvane {

namespace {

// The first capacity holds almost every protocol command; longer outputs
// double it until the whole output fits.
constexpr std::size_t initialCapacity = 256;

std::size_t capacityFor(std::size_t needed) {
  std::size_t capacity = initialCapacity;
  while (capacity < needed) {
    capacity *= 2;
  }
  return capacity;
}

}  // namespace

std::string formatString(const char* format, ...) {
  if (format == nullptr) {
    return std::string();
  }

  // The first attempt goes to a stack buffer so that the usual short output
  // costs no allocation besides the result itself.
  char firstBuffer[initialCapacity + 1] = {};
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int needed = std::vsnprintf(firstBuffer, sizeof firstBuffer, format, arguments);
  va_end(arguments);

  if (needed < 0) {
    // An encoding error (only possible with wide-character conversions,
    // which no format of ours uses): no output to hand out.
    va_end(again);
    return std::string();
  }
  if (static_cast<std::size_t>(needed) <= initialCapacity) {
    va_end(again);
    // Up to the first zero byte: a "%c" of zero ends the text there.
    return std::string(firstBuffer);
  }

  std::vector<char> buffer(capacityFor(static_cast<std::size_t>(needed)) + 1, '\0');
  std::vsnprintf(buffer.data(), buffer.size(), format, again);
  va_end(again);
  return std::string(buffer.data());
}

}  // namespace tolvane
