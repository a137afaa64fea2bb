// lockToKey in two passes over the lock: one counts the key's length, one
// writes the key into a string of exactly that size. Each work byte is
// recomputed in the second pass instead of being kept in a work array: two
// exclusive-ors and a nibble swap cost less than allocating and filling one.
#include "text/LockToKey.h"

#include <cstddef>

#include "text/Strings.h"

namespace tolvane {

namespace {

// "/%DCN", three decimal digits, "%/": how the key writes a byte that may not
// stand in a protocol command (zero, 5, "$", "`", "|" and "~").
constexpr std::string_view escapeOpening = "/%DCN";
constexpr std::string_view escapeClosing = "%/";
constexpr std::size_t escapedLength = escapeOpening.size() + 3 + escapeClosing.size();

unsigned char byteAt(std::string_view lock, std::size_t position) {
  return static_cast<unsigned char>(lock[position]);
}

unsigned char swapHalves(unsigned char b) {
  return static_cast<unsigned char>((b << 4) | (b >> 4));
}

// Work byte 0 mixes the first byte with the last two, counted backwards from
// the end as if the lock were a ring: positions L - 1 and L - 2 are -1 and -2
// taken modulo L. For L >= 2 that is exactly the protocol's formula; for a
// one-byte lock, which has no byte L - 2, the same ring rule names byte 0 for
// both, so the result is byte 0 XOR 5 and nothing outside the lock is read.
// (Reading a missing byte as 0 would give 5 for every one-byte lock, losing
// the lock altogether; the ring keeps the rule the two-byte case already
// follows, where L - 2 is byte 0 again.)
unsigned char firstWorkByte(std::string_view lock) {
  const std::size_t length = lock.size();
  const std::size_t last = length - 1;
  const std::size_t beforeLast = length >= 2 ? length - 2 : 0;
  return byteAt(lock, 0) ^ byteAt(lock, last) ^ byteAt(lock, beforeLast) ^ 5;
}

unsigned char workByte(std::string_view lock, std::size_t position) {
  const unsigned char mixed =
      position == 0 ? firstWorkByte(lock) : byteAt(lock, position) ^ byteAt(lock, position - 1);
  return swapHalves(mixed);
}

bool needsEscape(unsigned char b) {
  return b == 0 || b == 5 || b == 36 || b == 96 || b == 124 || b == 126;
}

// Writes the escape of `b` at `out` and returns the position behind it.
char* writeEscape(char* out, unsigned char b) {
  out += escapeOpening.copy(out, escapeOpening.size());
  *out++ = static_cast<char>('0' + b / 100);
  *out++ = static_cast<char>('0' + b / 10 % 10);
  *out++ = static_cast<char>('0' + b % 10);
  out += escapeClosing.copy(out, escapeClosing.size());
  return out;
}

}  // namespace

std::string lockToKey(std::string_view lock) {
  lock = upToZero(lock);
  if (lock.empty()) {
    return std::string();
  }

  std::size_t keyLength = 0;
  for (std::size_t i = 0; i < lock.size(); ++i) {
    keyLength += needsEscape(workByte(lock, i)) ? escapedLength : 1;
  }

  std::string key(keyLength, '\0');
  char* out = key.data();
  for (std::size_t i = 0; i < lock.size(); ++i) {
    const unsigned char b = workByte(lock, i);
    if (needsEscape(b)) {
      out = writeEscape(out, b);
    } else {
      *out++ = static_cast<char>(b);
    }
  }
  return key;
}

}  // namespace tolvane
