// GzipCopies: whether a FILE.gz beside a page file is that file's own
// compressed copy, by its gzip trailer (the CRC-32 and the length of what it
// unpacks to) checked against the file, once per pair of file versions and
// remembered by their identities. One for the service, owned by the web
// connections and lent to the page files for each request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "platform/Files.h"

namespace tolvane {

// A gzip file's trailer: the CRC-32 and the length mod 2^32 of its content.
struct GzipTrailer {
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
};

// The trailer of the gzip file whose first bytes (at least three) and last
// eight are given, of `fileSize` bytes in all; none when it is no gzip file
// (another magic number or method, or too short to hold a header, a block
// and a trailer).
std::optional<GzipTrailer> gzipTrailer(std::string_view opening, std::string_view lastEight,
                                       std::uint64_t fileSize);

class GzipCopies {
 public:
  // Pairs remembered before the memory is started afresh: far more than the
  // page's files and their versions in the life of a service.
  static constexpr std::size_t kMaxRemembered = 1024;

  // True when `compressed` unpacks to `plain`'s length and CRC-32. A copy
  // from another version of the file (an older release's, whatever its
  // time) is not, nor anything that is no gzip file. The first check of a
  // pair reads the file whole (at most a page file's limit), later ones
  // cost a lookup.
  bool isCopyOf(const platform::OpenFile& compressed, const platform::OpenFile& plain);
  // How many pairs were checked by reading the files, for the tests.
  std::uint64_t filesChecked() const { return filesChecked_; }

 private:
  struct Pair {
    platform::FileIdentity compressed;
    platform::FileIdentity plain;
    bool operator==(const Pair& other) const;
  };
  struct PairHash {
    std::size_t operator()(const Pair& pair) const;
  };
  bool check(const platform::OpenFile& compressed, const platform::OpenFile& plain);

  std::unordered_map<Pair, bool, PairHash> known_;
  std::uint64_t filesChecked_ = 0;
};

}  // namespace tolvane
