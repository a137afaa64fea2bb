// MyIpCommand: the line that tells a hub which trusts the gateway where a
// visitor really comes from, "$MyIP ADDRESS VERSION|", sent first on the
// visitor's hub connection, before the hub greets (Verlihub takes it from a
// trusted proxy; the PtokaX companion script takes it from the gateway's
// addresses). Pure: the gateway asks for it once per hub connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The version a connection made without TLS is named by.
inline constexpr std::string_view kPlainConnection = "0.0";

// The command for a visitor at `address` (dotted IPv4, as the service
// established it) who reached the service over `tlsVersion` ("1.2", "1.3"
// or "0.0"; any other, unknown to the hubs, is sent as "0.0"). Nothing for
// an address that is no IPv4 address (an IPv6 visitor behind a proxy, say):
// the command carries IPv4 only, and a made-up address would let a hub's ban
// of it hit every such visitor, so that connection goes without the command,
// from the gateway's own address, as with the setting off.
std::optional<std::string> myIpCommand(std::string_view address,
                                       std::string_view tlsVersion = kPlainConnection);

}  // namespace tolvane
