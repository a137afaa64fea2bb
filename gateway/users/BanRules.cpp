// The ban file's lines into rules, and the match of a visitor. Dates are
// counted by hand from the civil calendar (no C library time zone, which
// would make a reload depend on the process's environment).
#include "gateway/users/BanRules.h"

#include <cstdio>
#include <utility>

#include "text/Ipv4Address.h"

namespace tolvane {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of `rest`, taken off its front.
std::string_view takeWord(std::string_view& rest) {
  // An empty word means nothing was left, which is how parse passes over a blank line. The word is
  // a view into the caller's text and lives no longer than that.
  std::size_t start = 0;
  while (start < rest.size() && isBlank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !isBlank(rest[end])) ++end;
  const std::string_view word = rest.substr(start, end - start);
  rest = rest.substr(end);
  return word;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The line up to a "#" that starts it or follows a blank: a "#" inside a
// word (a nick such as "#room") belongs to the word.
std::string_view withoutComment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return line.substr(0, i);
  }
  return line;
}

// Takes exactly `count` digits, with no sign or blank among them. On false `value` may hold part
// of the number and must not be used.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls last, where it shifts no other month. For 2027-03-01 the era is 5, the year of the
  // era 27 and the day of the year 0, so dayOfEra is 9861 and the result 5 * 146097 + 9861 -
  // 719468 = 20878.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(unsigned year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// "a.b.c.d" or "a.b.c.d/n": the network (its host bits zero) and n.
bool parseRange(std::string_view text, std::uint32_t& network, unsigned& bits) {
  const std::size_t slash = text.find('/');
  bits = 32;
  if (slash != std::string_view::npos) {
    const std::string_view count = text.substr(slash + 1);
    // One or two digits without a leading zero, at most 32: "/8" is taken, "/08" and "/33" are
    // not. The bound also keeps `bits` a valid index into byPrefix_.
    if (count.empty() || count.size() > 2 || !digitsAt(count, 0, count.size(), bits) || bits > 32 ||
        (count.size() == 2 && count[0] == '0')) {
      return false;
    }
  }
  const std::optional<std::uint32_t> address = parseIpv4(text.substr(0, slash));
  if (!address) return false;
  network = bits == 0 ? 0 : *address & (0xFFFFFFFFU << (32 - bits));
  return true;
}

bool canBeNickPattern(std::string_view pattern) {
  return !pattern.empty() && pattern.find_first_of("|$") == std::string_view::npos;
}

}  // namespace

std::string foldNick(std::string_view nick) {
  std::string folded(nick);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Greedy with one point to come back to, the last "*": linear for a pattern
// with one star, and at most pattern times text for any.
bool matchesPattern(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // A mismatch after a star lets the star take one byte more and tries the rest of the pattern
      // again from there. With "*ab" and "aab" the "b" fails on the second "a", the star takes the
      // first "a", and "ab" then matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::uint64_t parseBanTime(std::string_view text) {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  // A date, a time to the minute or a time to the second: with the length settled here, the fixed
  // offsets below stay inside the text.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return 0;
  if (!digitsAt(text, 0, 4, year) || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
      text[7] != '-' || !digitsAt(text, 8, 2, day)) {
    return 0;
  }
  if (text.size() >= 16 && (text[10] != 'T' || !digitsAt(text, 11, 2, hour) || text[13] != ':' ||
                            !digitsAt(text, 14, 2, minute))) {
    return 0;
  }
  if (text.size() == 19 && (text[16] != ':' || !digitsAt(text, 17, 2, second))) return 0;
  // The month is tested before daysInMonth is called, which would read outside its table for 0 or
  // 13. A year before 1970 would make the day count negative, and the result is unsigned.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
      hour > 23 || minute > 59 || second > 59) {
    return 0;
  }
  const std::int64_t days = daysFromCivil(year, month, day);
  return static_cast<std::uint64_t>(days) * 86400 + hour * 3600U + minute * 60U + second;
}

BanRules BanRules::parse(std::string_view text, std::vector<BadBanLine>& bad) {
  BanRules rules;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view rest = withoutComment(text.substr(start, end - start));
    start = end + 1;
    // Counted before blank and comment lines are skipped, so a reported number matches the line in
    // an editor.
    ++number;
    const std::string_view kind = takeWord(rest);
    if (kind.empty()) continue;
    BanRule rule;
    rule.line = number;
    rule.target = std::string(takeWord(rest));
    std::uint32_t network = 0;
    unsigned bits = 0;
    if (kind == "address") {
      rule.kind = BanRule::Kind::Address;
      if (!parseRange(rule.target, network, bits)) {
        bad.push_back({number, "'" + rule.target + "' is no IPv4 address or range"});
        continue;
      }
    } else if (kind == "nick") {
      rule.kind = BanRule::Kind::Nick;
      if (!canBeNickPattern(rule.target)) {
        bad.push_back({number, "a nick rule needs a pattern without '|' or '$'"});
        continue;
      }
    } else {
      bad.push_back({number, "a rule starts with 'address' or 'nick'"});
      continue;
    }
    // Looks ahead on a copy, so when the next word is not "until" it stays in `rest` as the start
    // of the reason. A bad time costs the whole line, since dropping just the time would leave a
    // ban with no end.
    std::string_view after = rest;
    if (takeWord(after) == "until") {
      const std::string_view when = takeWord(after);
      rule.untilUnix = parseBanTime(when);
      if (rule.untilUnix == 0) {
        bad.push_back({number, "'" + std::string(when) + "' is no time as YYYY-MM-DDTHH:MM"});
        continue;
      }
      rest = after;
    }
    rule.reason = std::string(trimmed(rest));
    rules.add(std::move(rule), network, bits);
  }
  return rules;
}

// Overlapping rules stay apart: the same range or nick twice keeps the rule
// that ends later, and a range inside another is its own entry, found first.
void BanRules::add(BanRule rule, std::uint32_t network, unsigned bits) {
  // The place the rule takes when it is pushed at the end; the tables store this number, so
  // nothing else may be added to rules_ in between.
  const std::size_t index = rules_.size();
  const auto endsLater = [](const BanRule& a, const BanRule& b) {
    // An end of 0 means no end and beats a date. Of two equal dates the rule already kept stays.
    return a.untilUnix == 0 || (b.untilUnix != 0 && a.untilUnix > b.untilUnix);
  };
  std::size_t* slot = nullptr;
  if (rule.kind == BanRule::Kind::Address) {
    prefixesUsed_ |= std::uint64_t{1} << bits;
    slot = &byPrefix_[bits].try_emplace(network, index).first->second;
  } else if (rule.target.find_first_of("*?") == std::string::npos) {
    slot = &exactNicks_.try_emplace(foldNick(rule.target), index).first->second;
  } else {
    patterns_.emplace_back(foldNick(rule.target), index);
  }
  // A fresh slot holds `index` already; another number means the same range or folded nick came
  // before. Patterns have no slot, so a repeated pattern is kept twice.
  if (slot != nullptr && *slot != index) {
    if (!endsLater(rule, rules_[*slot])) return;
    *slot = index;
  }
  rules_.push_back(std::move(rule));
}

const BanRule* BanRules::refusal(std::string_view address, std::string_view nick,
                                 std::uint64_t nowUnix) const {
  if (rules_.empty()) return nullptr;
  if (const std::optional<std::uint32_t> visitor = parseIpv4(address)) {
    // From the narrowest range to the widest, passing over lengths no rule uses. A range whose
    // rule has ended does not stop the search: with an expired /32 inside an active /24, the /24
    // still refuses. The pointer returned leads into rules_ and is good only as long as this set.
    for (int bits = 32; bits >= 0; --bits) {
      if ((prefixesUsed_ & (std::uint64_t{1} << bits)) == 0) continue;
      const std::uint32_t network = bits == 0 ? 0 : *visitor & (0xFFFFFFFFU << (32 - bits));
      const auto& table = byPrefix_[static_cast<std::size_t>(bits)];
      const auto found = table.find(network);
      if (found != table.end() && rules_[found->second].activeAt(nowUnix))
        return &rules_[found->second];
    }
  }
  const std::string folded = foldNick(nick);
  const auto exact = exactNicks_.find(folded);
  if (exact != exactNicks_.end() && rules_[exact->second].activeAt(nowUnix))
    return &rules_[exact->second];
  for (const auto& [pattern, index] : patterns_) {
    if (rules_[index].activeAt(nowUnix) && matchesPattern(pattern, folded)) return &rules_[index];
  }
  return nullptr;
}

std::string banNotice(const BanRule& rule) {
  std::string notice = "This service does not let you in";
  if (rule.untilUnix != 0) {
    const auto days = static_cast<std::int64_t>(rule.untilUnix / 86400);
    const std::uint64_t seconds = rule.untilUnix % 86400;
    // The civil date back from the days (the inverse of daysFromCivil).
    const std::int64_t z = days + 719468;
    const std::int64_t era = z / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    // The divisions take the leap days out before the one by 365, so the last day of a leap year
    // stays in its year. Day 9861 of an era gives (9861 - 6) / 365 = 27, then day 0 of that year,
    // which is 1 March.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    char when[48];
    // Seconds are left out: an end at 18:30:45 is shown as 18:30.
    std::snprintf(when, sizeof when, " until %04lld-%02u-%02u %02u:%02u UTC",
                  static_cast<long long>(year), month, day, static_cast<unsigned>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60));
    notice += when;
  }
  notice += rule.reason.empty() ? std::string(".") : ": " + rule.reason + ".";
  notice += " Only this service's operator can change that.";
  return notice;
}

}  // namespace tolvane
