// One web request made the way the front-end makes it: a fresh loopback
// connection, one GET, the reply read until the server closes the connection.
// Stateless and thread-safe; every measurement that talks to a web port (the
// service's or the reference loop's) goes through it, so both see one client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The body of the reply to "GET path" on 127.0.0.1:port, or nothing when the
// connection could not be made or ended without a complete 200 reply (the
// service answers a request that names no web user that way).
std::optional<std::string> httpGet(std::uint16_t port, std::string_view path);

}  // namespace tolvane
