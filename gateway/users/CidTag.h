// CidTag: the name the console log gives a web user in place of its CID,
// the web user's only secret: "#" and 12 hexadecimal digits of a keyed hash.
// The key is drawn at random when the web users are built and lives as long
// as they do; the routes and the web users ask it for every line they log.
#pragma once

#include <string>
#include <string_view>

#include "text/SipHash.h"

namespace tolvane {

// A hash without a key (or a counter per web user) was rejected: a log
// reader could hash guessed CIDs and compare, and a counter would not name
// the same CID in the requests that come before its web user exists or
// after it left. With a key per process nobody who reads the log can test
// a guess, and the same CID carries the same name in every line of one run,
// as a hub connection's "0x..." number does. 48 bits keep the name short
// while thousands of web users still almost never share one.
class CidTag {
 public:
  // A key from the kernel's random source (platform::fillRandom).
  CidTag();
  explicit CidTag(SipKey key) : key_(key) {}

  // "#" and 12 lower-case hexadecimal digits; an empty CID stays empty, as
  // there is nothing to hide in it and the log should show that it is empty.
  std::string of(std::string_view cid) const;

 private:
  SipKey key_;
};

}  // namespace tolvane
