// IPv4 addresses as text: the strict dotted quad the settings and the
// forwarding headers of a trusted proxy write, and the same text back for the
// log and for counting by address. Stateless; used by the settings and the
// gateway. Addresses are 32-bit numbers in host order (192.0.2.1 is 0xC0000201).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Four decimal numbers of 0 to 255 with a dot between each two, nothing
// else: no blanks, signs, leading zeros ("010" would read as octal to the C
// library), shortened forms ("127.1") or trailing dot.
std::optional<std::uint32_t> parseIpv4(std::string_view text);
std::string ipv4Text(std::uint32_t address);

}  // namespace tolvane
