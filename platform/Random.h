// fillRandom: bytes from the kernel's random source, for keys that must not
// be guessed from outside (the log's names of web users). Stateless; asked
// once per key when its owner is built, never per request.
#pragma once

#include <cstddef>

namespace tolvane::platform {

// Fills `size` bytes at `data`; false when the kernel gave fewer (no
// getrandom and no /dev/urandom), the bytes then undefined.
bool fillRandom(void* data, std::size_t size);

}  // namespace tolvane::platform
