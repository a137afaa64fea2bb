// sipHash24: SipHash-2-4, a keyed hash of a byte string to 64 bits, for
// names that must correlate without being open to guesses by anyone who
// lacks the key. Pure and stateless; the key's owner calls it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// The 128-bit key is k0 then k1, each read little-endian from the key's 16
// bytes as the reference does.
std::uint64_t sipHash24(const SipKey& key, std::string_view data);

}  // namespace tolvane
