// ClientAddress: the address a web request counts under for the per-address
// limits. A connection's own peer, unless that peer is a proxy the settings
// trust: then the address that proxy says it serves, from the forwarding
// headers of the request head. Stateless; the turn loop asks it once per
// connection, at accept for a direct peer and once the head is in for a proxy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A forwarded address is kept to this many bytes: an IPv6 address in text
// takes at most 45, and a longer entry is no address a proxy wrote.
inline constexpr std::size_t kMaxClientAddressBytes = 64;

bool isTrustedProxy(const std::vector<std::uint32_t>& trusted, std::uint32_t peer);

// For a peer that is no trusted proxy: its own address, whatever the headers
// say, since anyone can write them. For a trusted proxy: the right-most
// entry of X-Forwarded-For that is not itself a trusted proxy (each proxy
// appends the address it was reached from, so the entries to the left of
// the one it appended are the client's own say), or the left-most entry if
// all of them are trusted proxies; without entries, X-Real-IP; without
// both, the proxy's own address. An entry is taken as the proxy wrote it (an
// IPv6 client's address too), blanks trimmed; empty entries are skipped.
std::string clientAddress(std::uint32_t peer, const std::vector<std::uint32_t>& trusted,
                          std::string_view forwardedFor, std::string_view realIp);

}  // namespace tolvane
