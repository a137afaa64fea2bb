// The strict dotted quad of the settings and the forwarding headers, read and
// written back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/Ipv4Address.h"

using namespace tolvane;

namespace {

TEST(Ipv4Address, ReadsOnlyTheStrictDottedQuad) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"127.0.0.1", 0x7f000001},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xffffffff},
      {"192.0.2.10", 0xc000020a},
      {"", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"127.1", std::nullopt},
      {"1.2.3.4.", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {".1.2.3", std::nullopt},
      {"1..2.3", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"::1", std::nullopt},
      {std::string("1.2.3.4\0", 8), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIpv4(c.text), c.address) << c.text;
}

TEST(Ipv4Address, WritesTheTextItReads) {
  for (const char* text : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.20.30.40"}) {
    const std::optional<std::uint32_t> address = parseIpv4(text);
    // Stops before the dereference below, which is undefined on an empty optional.
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(ipv4Text(*address), text);
  }
}

}  // namespace
