// A copy is told from a stale one by what it holds, not by its time: a copy
// kept from the previous release (restored by cp -p, rsync -a or tar) can be
// newer than the file it no longer matches, and a file touched without a
// change still matches its copy. The gzip trailer already holds the CRC-32
// and the length of the content, so the check needs nothing stored beside
// the copy; a digest kept in a file of its own would be one more thing for
// page-gzip.sh to write and for an operator to forget.
#include "gateway/http/GzipCopies.h"

#include <functional>
#include <string>

#include "text/Crc32.h"

namespace tolvane {

namespace {

// A header (10 bytes), the smallest deflate block (2) and the trailer (8).
constexpr std::uint64_t kSmallestGzip = 20;
constexpr std::size_t kReadPiece = 64 * 1024;

std::uint32_t littleEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

std::optional<GzipTrailer> gzipTrailer(std::string_view opening, std::string_view lastEight,
                                       std::uint64_t fileSize) {
  // The magic number and deflate, the one method gzip defines.
  if (fileSize < kSmallestGzip || opening.size() < 3 || lastEight.size() != 8 ||
      opening.substr(0, 3) != std::string_view("\x1f\x8b\x08", 3))
    return std::nullopt;
  return GzipTrailer{littleEndian32(lastEight.substr(0, 4)), littleEndian32(lastEight.substr(4))};
}

bool GzipCopies::Pair::operator==(const Pair& other) const {
  const auto same = [](const platform::FileIdentity& a, const platform::FileIdentity& b) {
    return a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs;
  };
  return same(compressed, other.compressed) && same(plain, other.plain);
}

std::size_t GzipCopies::PairHash::operator()(const Pair& pair) const {
  std::size_t hash = 0;
  for (const std::uint64_t part :
       {pair.compressed.inode, pair.compressed.size,
        static_cast<std::uint64_t>(pair.compressed.modifiedNs), pair.plain.inode, pair.plain.size,
        static_cast<std::uint64_t>(pair.plain.modifiedNs)})
    hash = hash * 1000003u ^ std::hash<std::uint64_t>()(part);
  return hash;
}

bool GzipCopies::isCopyOf(const platform::OpenFile& compressed, const platform::OpenFile& plain) {
  const Pair pair{compressed.identity(), plain.identity()};
  if (const auto found = known_.find(pair); found != known_.end()) return found->second;
  const bool matches = check(compressed, plain);
  if (known_.size() >= kMaxRemembered) known_.clear();
  known_.emplace(pair, matches);
  return matches;
}

// The length first, from the copy's last bytes alone: a copy of another
// version mostly differs there, and then the file need not be read.
bool GzipCopies::check(const platform::OpenFile& compressed, const platform::OpenFile& plain) {
  ++filesChecked_;
  std::string opening;
  std::string lastEight;
  if (compressed.size() < kSmallestGzip || !platform::readFileAt(compressed, 0, 3, opening) ||
      !platform::readFileAt(compressed, compressed.size() - 8, 8, lastEight))
    return false;
  const std::optional<GzipTrailer> trailer = gzipTrailer(opening, lastEight, compressed.size());
  if (!trailer || trailer->size != static_cast<std::uint32_t>(plain.size())) return false;
  std::uint32_t crc = 0;
  std::string piece;
  for (std::uint64_t at = 0; at < plain.size(); at += piece.size()) {
    piece.clear();
    if (!platform::readFileAt(plain, at, kReadPiece, piece) || piece.empty()) return false;
    crc = crc32(piece, crc);
  }
  return crc == trailer->crc;
}

}  // namespace tolvane
