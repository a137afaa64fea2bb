// Free TCP ports for tests that start a listener of their own choosing (the
// service's web port, a fake hub): asks the system for one and lets it go at
// once. Stateless; any test may call it.
#pragma once

#include <cstdint>

namespace tolvane {

// A port on which nothing listened a moment ago: bound on the any-address
// with port 0, read back and released. Ports come from the ephemeral range,
// so they never clash with fixed ports a test uses. 0 if none could be had.
std::uint16_t pickFreePort();

// Whether a plain listener could take the port on the any-address right now.
bool portIsFree(std::uint16_t port);

}  // namespace tolvane
