// VisitorEnd: the end of one visitor that a hub running the companion script
// names on that visitor's own connection, "$TolvaneEnd KIND SECONDS REASON|",
// sent just before the hub disconnects it, in place of a ban of the
// gateway's address; and the notice that tells the visitor. Pure values: the
// session parses the line, the gateway keeps the refusal it asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct VisitorEnd {
  enum class Kind { Kick, TempBan, Ban, Redirect };
  Kind kind = Kind::Kick;
  // How long the visitor is to stay out; 0 for not at all. A permanent ban
  // comes as a large number (kPermanentSeconds or more).
  std::uint64_t seconds = 0;
  // The operator's text, escapes undone (in the hub's bytes as parsed; the
  // session converts it); for a redirect the address the hub sends the
  // visitor to.
  std::string reason;
};

// At or past this (ten years) an end is shown as for good.
inline constexpr std::uint64_t kPermanentSeconds = 315360000;

// The command's rest (what follows "$TolvaneEnd "), or nothing unless it is
// exactly KIND, a blank, SECONDS (decimal digits, at most ten, no sign), a
// blank and REASON (any bytes, empty too). Anything else is no end the
// service acts on: only the script's exact form counts.
std::optional<VisitorEnd> parseVisitorEnd(std::string_view rest);

// What the visitor is told, with `remaining` seconds still to wait (the
// whole time at the end itself, less when a later join is refused): "You
// were kicked from the hub: REASON. You may join again in 20 minutes." The
// reason is as given (the caller converts it from the hub's encoding).
std::string visitorEndNotice(VisitorEnd::Kind kind, std::string_view reason,
                             std::uint64_t remaining);

}  // namespace tolvane
