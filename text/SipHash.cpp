/*
 * Four state words start from the key, take in the data eight bytes at a time, and are stirred
 * four more rounds before being folded into one.
 */
#include "text/SipHash.h"

#include <cstddef>

namespace tolvane {

namespace {

// `b` must stay within 1 to 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// Shifting byte by byte gives the same word on any host; `count` is at most 8, and 0 yields 0.
std::uint64_t littleEndianAt(std::string_view data, std::size_t at, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i)
    word |= std::uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
  return word;
}

}  // namespace

std::uint64_t sipHash24(const SipKey& key, std::string_view data) {
  SipState s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
             key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() - data.size() % 8;
  for (std::size_t at = 0; at < whole; at += 8) s.absorb(littleEndianAt(data, at, 8));
  // Always absorbed, even with no bytes left over: 11 bytes leave three here, with 11 in the top
  // byte.
  s.absorb(littleEndianAt(data, whole, data.size() - whole) |
           (std::uint64_t{data.size() & 0xFF} << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tolvane
