// PollerToken: what the numbers the gateway hands the poller mean. The two
// low bits name the kind of watched thing (the web listener, the lookups'
// wake-up, a web connection, a web user's hub connection), the bits above it
// the id of that connection or web user. Pure; the turn loop makes and reads
// them, WebUsers makes those of the hub connections it watches.
#pragma once

#include <cstdint>

namespace tolvane {

// The values are the tokens' two low bits; the listener and the wake-up,
// there being one of each, are the tokens 0 and 1 themselves.
enum class TokenKind : std::uint64_t { Listener = 0, Wake = 1, WebConnection = 2, Hub = 3 };

inline constexpr std::uint64_t kTokenKindBits = 2;

// Ids stay below 2^62: one is taken per connection or web user.
constexpr std::uint64_t pollerToken(TokenKind kind, std::uint64_t id = 0) {
  return (id << kTokenKindBits) | static_cast<std::uint64_t>(kind);
}
constexpr TokenKind tokenKind(std::uint64_t token) {
  return static_cast<TokenKind>(token & ((1u << kTokenKindBits) - 1));
}
constexpr std::uint64_t tokenId(std::uint64_t token) { return token >> kTokenKindBits; }

static_assert(tokenKind(pollerToken(TokenKind::Hub, 5)) == TokenKind::Hub &&
              tokenId(pollerToken(TokenKind::Hub, 5)) == 5);
static_assert(pollerToken(TokenKind::Listener) == 0 && pollerToken(TokenKind::Wake) == 1);

}  // namespace tolvane
