/*
 * Reads the text behind a hub's end command into a kind, a wait and a reason, and words such an
 * end as sentences for the visitor. Both directions use one table, so a kind's word in the command
 * and the sentence it gives stand in the same row. Parsing gives up at the first part out of form
 * and returns no half-filled value. Neither direction keeps anything between calls.
 */
#include "hub/VisitorEnd.h"

#include <array>

#include "text/NmdcEscape.h"

namespace tolvane {

namespace {

struct KindName {
  std::string_view word;
  VisitorEnd::Kind kind;
  std::string_view told;
};

constexpr std::array<KindName, 4> kKinds = {{
    {"kick", VisitorEnd::Kind::Kick, "You were kicked from the hub"},
    {"tempban", VisitorEnd::Kind::TempBan, "You were banned from the hub for a time"},
    {"ban", VisitorEnd::Kind::Ban, "You were banned from the hub"},
    {"redirect", VisitorEnd::Kind::Redirect, "The hub sent you away"},
}};

// Ten digits reach 9999999999 at most, so the sum built digit by digit cannot overflow its 64
// bits.
constexpr std::size_t kMaxSecondsDigits = 10;

// "in 1 minute", "in 20 minutes", "in 3 hours", "in 2 days": rounded up, so
// a visitor that waits as long as told is let in.
std::string waitText(std::uint64_t seconds) {
  const auto counted = [](std::uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
  };
  const std::uint64_t minutes = (seconds + 59) / 60;
  // The unit is chosen from the rounded count: 7140 seconds are "119 minutes", while 7141 round up
  // to 120 and become "2 hours". Hours thus start at 2, and days likewise.
  if (minutes < 120) return counted(minutes, "minute");
  const std::uint64_t hours = (seconds + 3599) / 3600;
  if (hours < 48) return counted(hours, "hour");
  return counted((seconds + 86399) / 86400, "day");
}

}  // namespace

std::optional<VisitorEnd> parseVisitorEnd(std::string_view rest) {
  const std::size_t kindEnd = rest.find(' ');
  if (kindEnd == std::string_view::npos) return std::nullopt;
  const std::string_view word = rest.substr(0, kindEnd);
  VisitorEnd end;
  bool known = false;
  for (const KindName& name : kKinds) {
    if (name.word == word) {
      end.kind = name.kind;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  // The second blank is required even without a reason: "kick 0 " parses, "kick 0" does not. Two
  // blanks after the kind leave the digits empty, which is refused below.
  const std::size_t secondsEnd = rest.find(' ', kindEnd + 1);
  if (secondsEnd == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(kindEnd + 1, secondsEnd - kindEnd - 1);
  if (digits.empty() || digits.size() > kMaxSecondsDigits) return std::nullopt;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return std::nullopt;
    end.seconds = end.seconds * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  end.reason = std::string(rest.substr(secondsEnd + 1));
  nmdcUnescape(end.reason);
  return end;
}

std::string visitorEndNotice(VisitorEnd::Kind kind, std::string_view reason,
                             std::uint64_t remaining) {
  std::string notice;
  for (const KindName& name : kKinds) {
    if (name.kind == kind) notice = std::string(name.told);
  }
  if (kind == VisitorEnd::Kind::Redirect) {
    // A redirect's address replaces the table's sentence instead of following it.
    notice = reason.empty() ? notice + "." : "The hub sends you to " + std::string(reason) + ".";
  } else {
    notice += reason.empty() ? "." : ": " + std::string(reason);
    // A reason that ends a sentence of its own gets no second stop.
    if (!reason.empty() && std::string_view(".!?").find(reason.back()) == std::string_view::npos)
      notice += ".";
  }
  if (remaining >= kPermanentSeconds) {
    notice += " You may not join it again.";
  } else if (remaining > 0) {
    notice += " You may join again in " + waitText(remaining) + ".";
  }
  return notice;
}

}  // namespace tolvane
