// The address a request counts under: a direct peer's own, and a trusted
// proxy's word for its client, from the forwarding headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/http/ClientAddress.h"

using namespace tolvane;

namespace {

// Addresses are numbers with the first octet in the highest byte: 0x7f000001 splits into 7f, 00,
// 00, 01, so 127.0.0.1.
constexpr std::uint32_t kProxy = 0x7f000001;     // 127.0.0.1
constexpr std::uint32_t kFront = 0x0a000001;     // 10.0.0.1, a trusted proxy in front
constexpr std::uint32_t kStranger = 0xc0000207;  // 192.0.2.7
// kStranger must stay out of this list, since the first test needs a peer whose headers are
// ignored.
const std::vector<std::uint32_t> kTrusted = {kProxy, kFront};

TEST(ClientAddress, AnUntrustedPeerIsItsOwnAddressWhateverItWrites) {
  // The two headers carry different addresses, so a failure shows which one was wrongly believed.
  EXPECT_EQ(clientAddress(kStranger, kTrusted, "203.0.113.9", "203.0.113.8"), "192.0.2.7");
  EXPECT_EQ(clientAddress(kStranger, {}, "", ""), "192.0.2.7");
  // With no proxy trusted, even the loopback's headers are ignored.
  EXPECT_EQ(clientAddress(kProxy, {}, "203.0.113.9", "203.0.113.8"), "127.0.0.1");
}

TEST(ClientAddress, ATrustedProxyNamesItsClient) {
  const struct {
    const char* name;
    // Owning strings, because the last row builds its text from temporaries that a stored pointer
    // would outlive.
    std::string forwardedFor;
    std::string realIp;
    std::string address;
  } cases[] = {
      {"one entry", "203.0.113.9", "", "203.0.113.9"},
      {"the right-most entry: the one the proxy appended", "198.51.100.1, 198.51.100.2,203.0.113.9",
       "", "203.0.113.9"},
      {"trusted proxies on the right are passed by", "198.51.100.1, 203.0.113.9, 10.0.0.1", "",
       "203.0.113.9"},
      {"all entries trusted: the left-most", "10.0.0.1, 127.0.0.1", "", "10.0.0.1"},
      {"empty entries skipped", " , 203.0.113.9 , ,", "", "203.0.113.9"},
      {"X-Forwarded-For before X-Real-IP", "203.0.113.9", "198.51.100.1", "203.0.113.9"},
      {"X-Real-IP without X-Forwarded-For", "", " 198.51.100.1 ", "198.51.100.1"},
      {"X-Real-IP when X-Forwarded-For holds no entry", " , ", "198.51.100.1", "198.51.100.1"},
      {"no header: the proxy itself", "", "", "127.0.0.1"},
      {"an IPv6 client as the proxy wrote it", "198.51.100.1, 2001:db8::7", "", "2001:db8::7"},
      {"an entry that is no address is the client's", "10.0.0.1, unknown, 10.0.0.1", "", "unknown"},
      {"a long entry is cut", std::string(200, 'x'), "", std::string(kMaxClientAddressBytes, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clientAddress(kProxy, kTrusted, c.forwardedFor, c.realIp), c.address) << c.name;
  }
}

}  // namespace
