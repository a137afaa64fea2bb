// GzipCopy: a gzip file of any bytes for the page files' tests, made of stored
// (uncompressed) deflate blocks with a true CRC-32 and length in its trailer,
// so that any gzip reader takes it; and the bytes `gzip -9 -n` made of the
// test page's app.js, to show that the tool's own copies pass the check.
// Header only: what it returns lives in the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/Crc32.h"

namespace tolvane::gzipcopy {

inline void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFu);
}

inline std::string gzipOf(std::string_view content) {
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
  std::size_t at = 0;
  do {
    const std::size_t length = std::min<std::size_t>(content.size() - at, 65535);
    out += static_cast<char>(at + length == content.size() ? 1 : 0);  // BFINAL, stored
    appendLittleEndian(out, static_cast<std::uint32_t>(length), 2);
    appendLittleEndian(out, static_cast<std::uint32_t>(~length & 0xFFFFu), 2);
    out.append(content.substr(at, length));
    at += length;
  } while (at < content.size());
  appendLittleEndian(out, crc32(content), 4);
  appendLittleEndian(out, static_cast<std::uint32_t>(content.size()), 4);
  return out;
}

// printf 'export {};' | gzip -9 -n
inline const std::string kAppJsByGzip(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xad\x28\xc8\x2f\x2a\x51\xa8\xae\xb5\x06\x00"
    "\xc6\x47\x25\xd7\x0a\x00\x00\x00",
    30);

}  // namespace tolvane::gzipcopy
