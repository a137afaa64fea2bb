// The visitor's "$MyIP": one dotted IPv4 form whatever the text, a version
// the hubs know, and nothing at all for an address that is no IPv4 address.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "hub/MyIpCommand.h"

using namespace tolvane;

namespace {

TEST(MyIpCommandTest, OneFormForIpv4AndNoneForAnythingElse) {
  struct Case {
    const char* address;
    const char* version;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {"203.0.113.7", "0.0", "$MyIP 203.0.113.7 0.0|"},
      {"0.0.0.0", "0.0", "$MyIP 0.0.0.0 0.0|"},
      {"255.255.255.255", "1.3", "$MyIP 255.255.255.255 1.3|"},
      {"10.0.0.1", "1.2", "$MyIP 10.0.0.1 1.2|"},
      // A version the hubs do not know goes as a plain connection.
      {"10.0.0.1", "1.1", "$MyIP 10.0.0.1 0.0|"},
      {"10.0.0.1", "1.3|$Kick x", "$MyIP 10.0.0.1 0.0|"},
      // No IPv4 address: no command.
      {"2001:db8::1", "0.0", std::nullopt},
      {"::ffff:10.0.0.1", "0.0", std::nullopt},
      {"", "0.0", std::nullopt},
      {"10.0.0.1|$Kick x", "0.0", std::nullopt},
      {"010.0.0.1", "0.0", std::nullopt},
      {"unknown", "0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> command = myIpCommand(c.address, c.version);
    EXPECT_EQ(command, c.command) << c.address;
    // 17 to 25 bytes before its "|".
    if (command) {
      EXPECT_TRUE(command->size() >= 18 && command->size() <= 26) << *command;
    }
  }
}

}  // namespace
