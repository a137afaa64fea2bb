/*
 * Converts between dotted text and a 32-bit number whose top byte is the first part; parsing eats
 * the text from the front and gives up at the first mismatch.
 */
#include "text/Ipv4Address.h"

namespace tolvane {

std::optional<std::uint32_t> parseIpv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::uint32_t value = 0;
    // Stopping at four digits is enough to see a part is too long, and keeps value at 9999 or
    // less, so it can't overflow.
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
      value = value * 10 + static_cast<std::uint32_t>(text[digits++] - '0');
    // A lone "0" passes; "00" and "01" don't.
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0'))
      return std::nullopt;
    text.remove_prefix(digits);
    address = (address << 8) | value;
  }
  if (!text.empty()) return std::nullopt;
  return address;
}

std::string ipv4Text(std::uint32_t address) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Shift 24 is the first part, which has no dot before it.
    if (shift != 24) text += '.';
    text += std::to_string((address >> shift) & 0xff);
  }
  return text;
}

}  // namespace tolvane
