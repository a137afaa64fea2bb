// BanRules: the operator's bans of web visitors by IPv4 address or range and
// by nick pattern, parsed from the ban file's bytes (pure: the caller gives
// the time) and matched at every creating request. A set lives until the
// next reload replaces it; WebUsers holds the one in force and asks it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

// One rule a line, blanks apart; "#" starts a comment (at a line's start or
// after a blank), blank lines are passed over:
//   address 203.0.113.7 [until 2027-03-01[T18:30[:00]][Z]] [reason...]
//   address 198.51.100.0/24 ...
//   nick troll* ...            ("*" any run, "?" any one byte; letter case ignored)
// "until" is in UTC; without it the rule holds until a reload drops it.
struct BanRule {
  enum class Kind : std::uint8_t { Address, Nick };
  Kind kind = Kind::Address;
  std::string target;           // the address or range, or the pattern, as written
  std::uint64_t untilUnix = 0;  // 0: no end
  std::string reason;           // may be empty
  std::size_t line = 0;         // in the file, from 1

  bool activeAt(std::uint64_t nowUnix) const { return untilUnix == 0 || nowUnix < untilUnix; }
};

struct BadBanLine {
  std::size_t line = 0;
  std::string why;
};

class BanRules {
 public:
  // Every good line of the text becomes a rule; each bad one is reported in
  // `bad` with its number and costs only itself.
  static BanRules parse(std::string_view text, std::vector<BadBanLine>& bad);

  // The rule that refuses this visitor now, null when none does. `address`
  // is the visitor's as the service establishes it (an IPv4 address as
  // text; anything else matches no address rule), `nick` as the page sent
  // it. When several match, an address rule wins over a nick rule and a
  // narrower range over a wider one.
  const BanRule* refusal(std::string_view address, std::string_view nick,
                         std::uint64_t nowUnix) const;

  std::size_t size() const { return rules_.size(); }
  bool empty() const { return rules_.empty(); }

 private:
  // Ranges are looked up by their prefix length, one hash probe per length
  // in use (33 at most), and exact nicks in one table: a file of 100 000
  // rules costs a join a few probes, where scanning the rules would cost
  // 100 000 comparisons. Only patterns with "*" or "?" are tried in turn.
  std::vector<BanRule> rules_;
  std::array<std::unordered_map<std::uint32_t, std::size_t>, 33> byPrefix_;
  std::uint64_t prefixesUsed_ = 0;                             // bit n: a range of n bits is kept
  std::unordered_map<std::string, std::size_t> exactNicks_;    // folded nick to rule
  std::vector<std::pair<std::string, std::size_t>> patterns_;  // folded pattern, rule

  void add(BanRule rule, std::uint32_t network, unsigned bits);
};

// The ASCII letters of a nick in lower case: how hubs compare nicks.
std::string foldNick(std::string_view nick);
// Whether `text` matches `pattern` ("*" any run, "?" any one byte), both folded.
bool matchesPattern(std::string_view pattern, std::string_view text);
// The Unix time of "YYYY-MM-DD[THH:MM[:SS]][Z]" (UTC), 0 when it is not one.
std::uint64_t parseBanTime(std::string_view text);
// What a refused visitor is told, with the rule's end and reason.
std::string banNotice(const BanRule& rule);

}  // namespace tolvane
