// ServiceSettings: the six settings of the service and the optional hub
// encoding, page folder, per-address limits and status port, filled once at
// start from the "tolvane" section of "tolvane.ini" and read-only
// afterwards. The entry point owns the one value and passes it on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {

// Open web connections per client address when `webconnectionsperaddress`
// is absent or empty. On by default, since without it one address could hold
// every descriptor the service has; above what one page needs (a held poll,
// a send, the browser's six for the page's files) and what the nginx recipe
// lets one visitor have in flight (100), so that neither meets it. Off only
// when the file says 0.
inline constexpr std::uint32_t kDefaultConnectionsPerAddress = 128;

// The chat rate when `chatlines` and `chatseconds` are absent or empty:
// PtokaX's own default (it drops a user's chat past 5 lines in 10 s).
inline constexpr std::uint32_t kDefaultChatLines = 5;
inline constexpr std::uint32_t kDefaultChatSeconds = 10;

struct ServiceSettings {
  std::string hubaddress;
  // Ports are the low 16 bits of the number the file gives (clamped to 32
  // bits first): what is connected to and listened on.
  std::uint16_t hubport = 0;
  std::int64_t hubshare = 0;
  // Positive once loaded: a time-out not above zero stops the start.
  std::chrono::milliseconds hubtimeout{0};
  std::uint16_t webport = 0;
  std::chrono::milliseconds webtimeout{0};
  // The iconv name of the hub's encoding; empty when the key is absent or
  // empty, and the hub's bytes then pass unconverted.
  std::string hubencoding;
  // The folder whose files are served as the chat page; optional, and empty
  // (no page served) when the file does not set it.
  std::string webroot;
  // The two ports as the file gives them, clamped to 32 bits: the start's
  // summary shows these, whatever their low 16 bits are.
  std::int32_t hubportAsWritten = 0;
  std::int32_t webportAsWritten = 0;
  // Per-address limits, 0 for none: web connections one address may have
  // open at a time (kDefaultConnectionsPerAddress when the file does not
  // say), and web users it may create within a minute (none unless set).
  std::uint32_t webconnectionsperaddress = kDefaultConnectionsPerAddress;
  std::uint32_t joinsperminute = 0;
  // The hub's own limits on this service's address, matched here, 0 for
  // none: hub connections held at once, and logins started within any 60 s.
  // Past either a new web user waits in line (LoginQueue) instead of being
  // refused or cut off by the hub.
  std::uint32_t hubconnections = 0;
  std::uint32_t hubloginsperminute = 0;
  // The hub's chat rate: lines of one web user (main chat and private
  // messages together) in a number of seconds, which the service keeps to
  // by letting them out evenly spaced; the rest wait. 0 lines for no
  // pacing. Hubs drop a user's chat past their rate and in the end ban its
  // address, which a gateway's web users all share.
  std::uint32_t chatlines = kDefaultChatLines;
  std::uint32_t chatseconds = kDefaultChatSeconds;
  // The IPv4 addresses (host order) of proxies whose forwarding headers name
  // the client a request counts under; empty when the key is absent.
  std::vector<std::uint32_t> trustedproxies;
  // `hubmyip = 1`: each hub connection starts with "$MyIP ADDRESS 0.0|", the
  // visitor's address, for a hub that trusts the service to name it
  // (Verlihub's trusted proxy, PtokaX with the companion script). Off unless
  // set: any other hub closes a connection on a command it does not know.
  bool hubmyip = false;
  // The operator's own bans of web visitors, one rule a line (see the
  // README); read at start and again on SIGHUP. Empty: no file, no bans.
  std::string banfile;
  // The operator's status port (its low 16 bits), absent when the key is:
  // then no status listener is opened at all. It listens on `statusaddress`
  // (host order), 127.0.0.1 unless the file names another IPv4 address.
  std::optional<std::uint16_t> statusport;
  std::uint32_t statusaddress = 0x7F000001;
};

// Reads the settings file and fills `settings`. When the file cannot be
// read, its section or one of the six required keys is missing, a time-out
// is not a positive number, or the hub encoding is one the C library does
// not know or one that does not keep ASCII as it is, it prints the console
// line that says so (the first of these found, in this order; then a
// negative limit, a trusted proxy or a status address that is no IPv4
// address), leaves `settings` untouched and returns false.
bool loadSettings(ServiceSettings& settings, const std::string& path = "tolvane.ini");

}  // namespace tolvane
