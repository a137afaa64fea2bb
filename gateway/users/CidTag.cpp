#include "gateway/users/CidTag.h"

#include <cstdint>

#include "platform/Clock.h"
#include "platform/Random.h"

namespace tolvane {

namespace {

SipKey randomKey() {
  SipKey key;
  if (!platform::fillRandom(&key, sizeof key)) {
    // Without the kernel's randomness the names still correlate, and a
    // reader must still guess the start time to the microsecond and the
    // address of this object; a weaker name beats a service that will not
    // start for want of it.
    key.k0 ^= platform::monotonicMicroseconds() ^ (platform::unixTimeSeconds() << 32);
    key.k1 ^= reinterpret_cast<std::uintptr_t>(&key);
  }
  return key;
}

}  // namespace

CidTag::CidTag() : key_(randomKey()) {}

std::string CidTag::of(std::string_view cid) const {
  if (cid.empty()) return {};
  static const char kHex[] = "0123456789abcdef";
  const std::uint64_t hash = sipHash24(key_, cid);
  std::string tag(13, '#');
  for (std::size_t i = 0; i < 12; ++i) tag[12 - i] = kHex[(hash >> (4 * i)) & 0x0F];
  return tag;
}

}  // namespace tolvane
