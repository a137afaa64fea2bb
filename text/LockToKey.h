// lockToKey: the protocol's published transformation of a hub's "$Lock"
// challenge into the "$Key" answer. Stateless; the hub client's login calls it
// once per lock, and the demo hub to check the key a client answers with.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The key of a lock taken up to its first zero byte. The key never holds a
// zero byte, "|" or "$".
std::string lockToKey(std::string_view lock);

}  // namespace tolvane
