// lockToKey against keys worked out by hand for short locks and against
// lock/key pairs that a real hub accepted at login.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/LockToKey.h"

using namespace tolvane;

namespace {

using namespace std::string_literals;

struct KeyCase {
  const char* what;
  std::string lock;
  std::string key;
};

// Every expected key here was derived by hand: work byte i (i >= 1) is lock
// byte i XOR lock byte i-1, work byte 0 is byte 0 XOR the last two XOR 5,
// each work byte has its halves swapped, and 0, 5, 36, 96, 124 and 126 are
// written as "/%DCNnnn%/".
const KeyCase kHandComputed[] = {
    {"empty lock", "", ""},
    // work 1: 0x61^0x62 = 0x03 -> 0x30 "0"; work 0: b^5 = 0x67 -> 0x76 "v"
    // (a enters twice and cancels out).
    {"two bytes", "ab", "v0"},
    // work 0: 0x61^0x61^0x61^5 = 0x64 -> 0x46 "F" (byte 0 stands in for the
    // missing byte L-2, see LockToKey.cpp).
    {"one byte", "a", "F"},
    // work 1: 0x41^0x41 = 0 -> 0; work 0: 0x41^5 = 0x44 -> 0x44 "D".
    {"escapes 0", "AA", "D/%DCN000%/"},
    // work 1: 0x41^0x11 = 0x50 -> 0x05; work 0: 0x11^5 = 0x14 -> 0x41 "A".
    {"escapes 5", "A\x11", "A/%DCN005%/"},
    // work 1: 0x41^0x03 = 0x42 -> 0x24 "$"; work 0: 0x03^5 = 0x06 -> 0x60 "`".
    {"escapes 36 and 96", "A\x03", "/%DCN096%//%DCN036%/"},
    // work 1: 0x41^0x47 = 0x06 -> 0x60 "`"; work 0: 0x47^5 = 0x42 -> 0x24 "$".
    {"escapes 96 and 36", "AG", "/%DCN036%//%DCN096%/"},
    // work 1: 0x41^0x86 = 0xC7 -> 0x7C "|"; work 0: 0x86^5 = 0x83 -> 0x38 "8".
    {"escapes 124", "A\x86", "8/%DCN124%/"},
    // work 1: 0x41^0xA6 = 0xE7 -> 0x7E "~"; work 0: 0xA6^5 = 0xA3 -> 0x3A ":".
    {"escapes 126", "A\xa6", ":/%DCN126%/"},
    // The first work byte escaped: 0xC2^5 = 0xC7 -> 0x7C "|"; work 1:
    // 0x41^0xC2 = 0x83 -> 0x38 "8".
    {"escaped first byte", "A\xc2", "/%DCN124%/8"},
    // Unsigned bytes: work 1: 0x80^0xFF = 0x7F -> 0xF7; work 0: 0xFF^5 = 0xFA
    // -> 0xAF; neither is escaped.
    {"bytes of 128 and above", "\x80\xff", "\xaf\xf7"},
    // The lock ends at its first zero byte: the key of "ab".
    {"zero byte ends the lock", "ab\0cd"s, "v0"},
};

TEST(LockToKey, HandComputedKeys) {
  for (const KeyCase& c : kHandComputed) {
    EXPECT_EQ(lockToKey(c.lock), c.key) << c.what;
  }
}

std::string fromHex(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  }
  return bytes;
}

// Locks of the "EXTENDEDPROTOCOL..." kind with the keys a real hub checked and
// accepted; two of the keys hold escapes (2f2544434e...252f is "/%DCN...%/").
const std::pair<const char*, const char*> kHubAcceptedPairs[] = {
    {"455854454e44454450524f544f434f4c5f5c74795f6e58334d51794d3f5e4e56394a596c55724d604932766e6978",
     "15d1c011b0a010104120d1b1b1c0c030313082d0621363b6e7c1824327160181f63731539372f3d292b74481701"
     "1"},
    {"455854454e44454450524f544f434f4c7347575060393549697372563133554e43396c69763c32696175706e6978",
     "15d1c011b0a010104120d1b1b1c0c030f34301700395c0c702a11042762066b1d0a75550f1a4e0b5804150e1701"
     "1"},
    {"455854454e44454450524f544f434f4c31787261713f3f325a4837736b645532655957396c4b5f45316b476e6978",
     "15d1c011b0a010104120d1b1b1c0c030d794a03101e42f2544434e303030252fd08621f74481f0137675c3e0e655"
     "7241a147a5c2927011"},
    {"455854454e44454450524f544f434f4c543c764a3e5e436f563c6842666b494a5c676f483d4e70307475606e6978",
     "15d1c011b0a010104120d1b1b1c0c0308186a4c34706d1c293a645a242d0223061b380725737e304441051e0701"
     "1"},
    {"455854454e44454450524f544f434f4c73763b413b4871554056526966495878694931395f6863785f6b586e6978",
     "15d1c011b0a010104120d1b1b1c0c030f350d4a7a7379342516140b3f0f21102110287806673b0b172433363701"
     "1"},
    {"455854454e44454450524f544f434f4c60663d465f6d3b5a7853523e4d62603d4e634f4c5368375c3759796e6978",
     "15d1c011b0a010104120d1b1b1c0c030c22f2544434e303936252fb5b79123651622b210c637f220d537d2c230f1b"
     "3f5b6b6e602717011"},
};

TEST(LockToKey, KeysThatARealHubAccepted) {
  for (const auto& [lockHex, keyHex] : kHubAcceptedPairs) {
    const std::string lock = fromHex(lockHex);
    ASSERT_EQ(lock.rfind("EXTENDEDPROTOCOL", 0), 0u) << lockHex;
    EXPECT_EQ(lockToKey(lock), fromHex(keyHex)) << lock;
  }
}

// Whatever the lock, the key can stand inside a protocol command as it is.
TEST(LockToKey, KeyNeverHoldsZeroBarOrDollar) {
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      const std::string lock{static_cast<char>(a), static_cast<char>(b), 'x'};
      const std::string key = lockToKey(lock);
      ASSERT_EQ(key.find_first_of("\0|$"s), std::string::npos) << a << " " << b;
    }
  }
}

}  // namespace
