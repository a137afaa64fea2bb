// PollerToken: what the numbers the gateway hands the poller mean. The three
// low bits name the kind of watched thing (the web listener, the lookups'
// wake-up, a web connection, a web user's hub connection, the status
// listener, a status connection, the stop signal), the bits above them the id
// of that connection or web user. Pure; the turn loop makes and reads
// them, WebUsers makes those of the hub connections it watches.
#pragma once

#include <cstdint>

namespace tolvane {

// The values are the tokens' three low bits; the things there is one of
// (the listeners, the wake-up, the stop signal) are their kind's token itself.
enum class TokenKind : std::uint64_t {
  Listener = 0,
  Wake = 1,
  WebConnection = 2,
  Hub = 3,
  StatusListener = 4,
  StatusConnection = 5,
  Stop = 6,
};

inline constexpr std::uint64_t kTokenKindBits = 3;

// Ids stay below 2^61: one is taken per connection or web user.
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
