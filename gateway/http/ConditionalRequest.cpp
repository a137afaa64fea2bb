// Only what a page file's reply needs of HTTP's conditional requests and
// content coding, read leniently where a mistake costs a full reply and
// strictly where it would cost a wrong 304 or bytes the client cannot decode.
#include "gateway/http/ConditionalRequest.h"

#include <algorithm>
#include <array>

#include "text/Strings.h"

namespace tolvane {

namespace {

// Sunday comes first because httpDate uses the weekday number, 0 for Sunday, as the index.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// 9999-12-31 23:59:59 UTC, the last time an IMF-fixdate's four digits can name.
constexpr std::int64_t kLastDateSeconds = 253402300799;
constexpr std::int64_t kSecondsPerDay = 86400;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The days from 1970-01-01 to a date of the proleptic Gregorian calendar,
// and back: the civil-calendar arithmetic of eras of 400 years, which needs
// no table and no time zone (the C library's would need its TZ settings).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day falls at the very end, where it shifts no month's start.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 31 for April (m = 1),
  // 61 for May (m = 2).
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01,
  // which so becomes day 0.
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  // Division truncates towards zero, so a negative count is lowered first to round down: day -1
  // falls in era -1, not in era 0.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Leap days are taken out before dividing by 365. Day 1460 of an era is a 29 February: (1460 -
  // 1) / 365 gives year 3, where a plain division would already give 4.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of daysFromCivil: day 30 gives 152 / 153 = 0, still March, and day
  // 31 gives 157 / 153 = 1, April.
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February were counted with the year before, so they get their calendar year back
  // here.
  return CivilDate{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// `count` decimal digits at `at`; none when any is not a digit.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  // Reads without a bounds check: the caller must know that the text reaches to at + count, as
  // parseHttpDate does from its length test.
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A q-value in thousandths: "0", "0.", up to "0.999", "1", up to "1.000".
std::optional<int> qValue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int value = (text[0] - '0') * 1000;
  if (text.size() == 1) return value;
  // Five characters leave room for three decimals, the finest step that thousandths can hold.
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int scale = 100;
  for (const char c : text.substr(2)) {
    // The value is 1000 only after a leading 1, since "0.999" is the most a leading 0 reaches;
    // from there just zeros may follow.
    if (c < '0' || c > '9' || (value == 1000 && c != '0')) return std::nullopt;
    // "0.25" adds 2 * 100 and 5 * 10, giving 250.
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

// One element of Accept-Encoding: its coding and weight (1000 without one).
struct WeightedCoding {
  std::string_view coding;
  int weight;
};

WeightedCoding weightedCoding(std::string_view element) {
  const std::size_t semicolon = element.find(';');
  WeightedCoding result{trimmed(element.substr(0, semicolon)), 1000};
  std::string_view parameters =
      semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1);
  // Parameters other than q are passed over, and of several q parameters the last one counts.
  while (!parameters.empty()) {
    const std::size_t next = parameters.find(';');
    const std::string_view parameter = trimmed(parameters.substr(0, next));
    parameters = next == std::string_view::npos ? std::string_view() : parameters.substr(next + 1);
    if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') &&
        parameter[1] == '=') {
      result.weight = qValue(parameter.substr(2)).value_or(0);
    }
  }
  return result;
}

// "x-gzip" is what HTTP/1.0 clients called gzip; HTTP still counts it as
// the same coding.
bool namesCoding(std::string_view name, std::string_view coding) {
  if (equalsIgnoringAsciiCase(name, coding)) return true;
  return name.size() > 2 && (name[0] == 'x' || name[0] == 'X') && name[1] == '-' &&
         equalsIgnoringAsciiCase(coding, "gzip") && equalsIgnoringAsciiCase(name.substr(2), coding);
}

}  // namespace

bool ConditionalRequest::notModified(std::string_view entityTag,
                                     std::int64_t modifiedSeconds) const {
  // A header holding nothing but blanks counts as absent, which leaves the decision to the date.
  if (!trimmed(ifNoneMatch).empty()) return entityTagListMatches(ifNoneMatch, entityTag);
  const std::optional<std::int64_t> since = parseHttpDate(trimmed(ifModifiedSince));
  // Equal times count as unmodified, since a client sends back the very Last-Modified it was
  // given. A date that cannot be read yields false and so a full reply.
  return since.has_value() && modifiedSeconds <= *since;
}

bool ConditionalRequest::acceptsGzip() const {
  return codingWeight(acceptEncoding, "gzip").value_or(0) > 0;
}

bool entityTagListMatches(std::string_view list, std::string_view entityTag) {
  list = trimmed(list);
  if (list == "*") return true;
  // The weak mark is dropped here and again from each list entry below, so that W/"a" and "a"
  // compare equal with their quotes on.
  if (entityTag.substr(0, 2) == "W/") entityTag.remove_prefix(2);
  std::size_t at = 0;
  for (;;) {
    while (at < list.size() && (isBlank(list[at]) || list[at] == ',')) ++at;
    if (at == list.size()) return false;
    if (list.substr(at, 2) == "W/") at += 2;
    if (at >= list.size() || list[at] != '"') return false;
    // Looks for the closing quote, not for the next comma, because the quoted text may hold commas
    // itself: "a,b" is one tag.
    const std::size_t close = list.find('"', at + 1);
    if (close == std::string_view::npos) return false;
    if (list.substr(at, close + 1 - at) == entityTag) return true;
    at = close + 1;
    while (at < list.size() && isBlank(list[at])) ++at;
    // Two tags with no comma between them end the reading; a match found earlier in the list has
    // already returned.
    if (at < list.size() && list[at] != ',') return false;
  }
}

std::optional<int> codingWeight(std::string_view acceptEncoding, std::string_view coding) {
  std::optional<int> named;
  std::optional<int> any;
  while (!acceptEncoding.empty()) {
    const std::size_t comma = acceptEncoding.find(',');
    const WeightedCoding element = weightedCoding(acceptEncoding.substr(0, comma));
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    if (namesCoding(element.coding, coding)) {
      // The coding can be named more than once, also as x-gzip, and the highest weight wins:
      // "gzip;q=0, x-gzip;q=0.5" gives 500.
      named = std::max(named.value_or(0), element.weight);
    } else if (element.coding == "*") {
      any = std::max(any.value_or(0), element.weight);
    }
  }
  // A coding's own entry beats "*" even at weight 0, so "gzip;q=0, *" gives 0 for gzip.
  return named ? named : any;
}

std::string httpDate(std::int64_t unixSeconds) {
  // The bounds keep the divisions below free of negative remainders, which would spoil the table
  // index and the digits, and the year within four digits.
  unixSeconds = std::clamp<std::int64_t>(unixSeconds, 0, kLastDateSeconds);
  const std::int64_t days = unixSeconds / kSecondsPerDay;
  const std::int64_t second = unixSeconds % kSecondsPerDay;
  const CivilDate date = civilFromDays(days);
  // Day 0, 1 January 1970, was a Thursday, which is index 4.
  std::string text(kDayNames[static_cast<std::size_t>((days + 4) % 7)]);
  const auto twoDigits = [&text](std::int64_t value) {
    text += static_cast<char>('0' + value / 10);
    text += static_cast<char>('0' + value % 10);
  };
  text += ", ";
  twoDigits(date.day);
  text.append(" ").append(kMonthNames[static_cast<std::size_t>(date.month - 1)]).append(" ");
  twoDigits(date.year / 100);
  twoDigits(date.year % 100);
  text += ' ';
  twoDigits(second / 3600);
  text += ':';
  twoDigits(second / 60 % 60);
  text += ':';
  twoDigits(second % 60);
  text += " GMT";
  return text;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  // The day name need only be one of the seven; the result comes from the date and time alone.
  if (std::find(kDayNames.begin(), kDayNames.end(), text.substr(0, 3)) == kDayNames.end()) {
    return std::nullopt;
  }
  const auto month = std::find(kMonthNames.begin(), kMonthNames.end(), text.substr(8, 3));
  const std::optional<int> day = digitsAt(text, 5, 2);
  const std::optional<int> year = digitsAt(text, 12, 4);
  const std::optional<int> hour = digitsAt(text, 17, 2);
  const std::optional<int> minute = digitsAt(text, 20, 2);
  const std::optional<int> second = digitsAt(text, 23, 2);
  // Must come before the range check, which reads these values and looks up the length of the
  // month found.
  if (month == kMonthNames.end() || !day || !year || !hour || !minute || !second) {
    return std::nullopt;
  }
  const int monthNumber = static_cast<int>(month - kMonthNames.begin()) + 1;
  // A leap second (":60") is taken as the second after ":59".
  if (*day < 1 || *day > daysInMonth(*year, monthNumber) || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return std::nullopt;
  }
  // The header's example, 06 Nov 1994 08:49:37, is day 9075 and second 31777 of that day, giving
  // 784111777.
  return daysFromCivil(*year, monthNumber, *day) * kSecondsPerDay + *hour * 3600 + *minute * 60 +
         *second;
}

}  // namespace tolvane
