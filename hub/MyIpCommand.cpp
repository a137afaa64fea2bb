#include "hub/MyIpCommand.h"

#include "text/Ipv4Address.h"

namespace tolvane {

std::optional<std::string> myIpCommand(std::string_view address, std::string_view tlsVersion) {
  const std::optional<std::uint32_t> parsed = parseIpv4(address);
  if (!parsed) return std::nullopt;
  const std::string_view version =
      tlsVersion == "1.2" || tlsVersion == "1.3" ? tlsVersion : kPlainConnection;
  // Written anew from the number, so the hub gets the one dotted form
  // (17 to 25 bytes in all) whatever the text looked like.
  return "$MyIP " + ipv4Text(*parsed) + " " + std::string(version) + "|";
}

}  // namespace tolvane
