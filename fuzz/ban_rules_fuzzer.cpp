// Fuzz target of the ban file: BanRules::parse on random bytes never fails
// as a whole; each line is a rule or one report with its number (in order,
// within the count of lines), the rules kept are at most the lines, and the
// same text parsed again gives the same rules and reports. A refusal asked
// for visitors made of the input's own pieces names a rule that is in force
// at the time given. The matcher of patterns agrees with itself on a text
// that is the pattern with its wildcards written out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/Expect.h"
#include "gateway/users/BanRules.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<BadBanLine> bad;
  const BanRules rules = BanRules::parse(text, bad);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  if (!text.empty() && text.back() != '\n') ++lines;
  FUZZ_EXPECT(rules.size() + bad.size() <= lines);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    FUZZ_EXPECT(bad[i].line >= 1 && bad[i].line <= lines);
    FUZZ_EXPECT(i == 0 || bad[i - 1].line < bad[i].line);
    FUZZ_EXPECT(!bad[i].why.empty());
  }
  std::vector<BadBanLine> again;
  FUZZ_EXPECT(BanRules::parse(text, again).size() == rules.size());
  FUZZ_EXPECT(again.size() == bad.size());

  // Visitors from the input: its first word as an address and a nick.
  const std::string_view word = text.substr(0, text.find_first_of(" \n"));
  for (const std::uint64_t now : {std::uint64_t{0}, std::uint64_t{1800000000}, UINT64_MAX}) {
    if (const BanRule* rule = rules.refusal(word, word, now)) {
      FUZZ_EXPECT(rule->activeAt(now));
      FUZZ_EXPECT(!banNotice(*rule).empty());
    }
  }
  // A pattern matches itself with "*" as nothing and "?" as "x".
  const std::string pattern = foldNick(word.substr(0, 64));
  std::string written;
  for (char c : pattern) {
    if (c == '?') written += 'x';
    if (c != '*' && c != '?') written += c;
  }
  FUZZ_EXPECT(matchesPattern(pattern, written));
  return 0;
}
