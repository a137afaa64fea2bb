/*
 * Picks one address as text by walking X-Forwarded-For from its right end, past the trusted
 * proxies, to the first entry that is none. Only a trusted peer gets that far; the fallbacks
 * follow in order when the walk ends without a result.
 */
#include "gateway/http/ClientAddress.h"

#include <algorithm>
#include <optional>

#include "text/Ipv4Address.h"

namespace tolvane {

namespace {

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string bounded(std::string_view address) {
  return std::string(address.substr(0, kMaxClientAddressBytes));
}

bool namesTrustedProxy(const std::vector<std::uint32_t>& trusted, std::string_view entry) {
  // An entry that does not parse as IPv4 cannot equal a trusted proxy, so the walk stops there and
  // takes it as the client.
  const std::optional<std::uint32_t> address = parseIpv4(entry);
  return address && isTrustedProxy(trusted, *address);
}

}  // namespace

bool isTrustedProxy(const std::vector<std::uint32_t>& trusted, std::uint32_t peer) {
  return std::find(trusted.begin(), trusted.end(), peer) != trusted.end();
}

std::string clientAddress(std::uint32_t peer, const std::vector<std::uint32_t>& trusted,
                          std::string_view forwardedFor, std::string_view realIp) {
  if (!isTrustedProxy(trusted, peer)) return ipv4Text(peer);
  std::string_view leftMost;
  for (std::size_t end = forwardedFor.size(); end != std::string_view::npos;) {
    // At end 0 the search must not run: end - 1 would wrap round to the largest position, find the
    // last comma again and loop for ever on a list such as ",a".
    const std::size_t comma = end == 0 ? std::string_view::npos : forwardedFor.rfind(',', end - 1);
    const std::size_t start = comma == std::string_view::npos ? 0 : comma + 1;
    const std::string_view entry = trimmed(forwardedFor.substr(start, end - start));
    end = comma;
    if (entry.empty()) continue;
    if (!namesTrustedProxy(trusted, entry)) return bounded(entry);
    leftMost = entry;
  }
  if (!leftMost.empty()) return bounded(leftMost);
  const std::string_view real = trimmed(realIp);
  if (!real.empty()) return bounded(real);
  return ipv4Text(peer);
}

}  // namespace tolvane
