// Pieces: the cuts a stream target feeds one input by, so that a reader meets
// every kind of split: pieces of pseudo-random lengths drawn from the input's
// own hash, so that a finding reproduces from its input alone (the whole at
// once and byte by byte need no helper). Header only; used by the stream targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace tolvane {

// FNV-1a: any change of the input gives other cuts.
inline std::uint64_t hashOf(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Pieces that cover the bytes in order: three in four are 1 to 8 bytes long,
// so that cuts fall inside words and line ends, the rest up to 512 bytes.
inline std::vector<std::string_view> randomPieces(std::string_view bytes, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint64_t draw = random();
    const std::size_t wanted = (draw & 3) != 0 ? 1 + (draw >> 2) % 8 : 1 + (draw >> 2) % 512;
    const std::size_t length = std::min<std::size_t>(wanted, bytes.size() - at);
    pieces.push_back(bytes.substr(at, length));
    at += length;
  }
  return pieces;
}

}  // namespace tolvane
