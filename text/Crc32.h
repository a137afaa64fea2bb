// Crc32: the CRC-32 of gzip and zlib (IEEE 802.3, reflected, 0xEDB88320) over
// byte strings, continued piece by piece so that a caller can feed a file in
// reads of any size. Stateless; the page files check a compressed copy's
// trailer against the file with it.
#pragma once

#include <cstdint>
#include <string_view>

namespace tolvane {

// The CRC of `running`'s bytes followed by `bytes`; 0 is that of no bytes.
std::uint32_t crc32(std::string_view bytes, std::uint32_t running = 0);

}  // namespace tolvane
