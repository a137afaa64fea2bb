/*
 * Gives the counters' enum values their printable names and ties hub ends to bounds. The names sit
 * in two constant tables indexed by enum value, and WebUsers::noteHubEnd uses boundOf to count a
 * bound beside the end it caused.
 */
#include "gateway/users/UserCounters.h"

namespace tolvane {

namespace {

// The order must follow RouteKind: the assertion below notices a missing name, not two swapped
// ones.
constexpr std::array<std::string_view, static_cast<std::size_t>(RouteKind::Count)> kRouteNames{
    "create",        "say",        "private_message", "password",     "poll",
    "page_file",     "refused",    "live_poll",       "live_say",     "live_private_message",
    "live_password", "live_leave", "live_unknown",    "live_refused", "live_stream",
    "live_ack"};

constexpr std::array<std::string_view, static_cast<std::size_t>(Bound::Count)> kBoundNames{
    "request_head_size",
    "request_timeout",
    "reply_timeout",
    "hub_line_length",
    "pending_events",
    "hub_unsent",
    "connect_time",
    "descriptor_reserve",
    "greeting_time",
    "roster_size",
    "connections_per_address",
    "joins_per_minute",
    "kept_connection_idle",
    "login_queue",
    "stream_unread"};

// A name left out would leave an empty one at the end, silently.
static_assert(!kRouteNames.back().empty() && !kBoundNames.back().empty());

}  // namespace

// Ends may share a bound: HubNotTaking and UnsentTooLarge both count as HubUnsent. An end with no
// bound behind it, such as Kicked, gives nullopt, so noteHubEnd counts the end alone.
std::optional<Bound> boundOf(HubEnd end) {
  switch (end) {
    case HubEnd::ConnectTimeout:
      return Bound::ConnectTime;
    case HubEnd::NoGreeting:
      return Bound::GreetingTime;
    case HubEnd::NoFreeConnections:
      return Bound::DescriptorReserve;
    case HubEnd::LineTooLong:
      return Bound::HubLineLength;
    case HubEnd::TooManyEvents:
      return Bound::PendingEvents;
    case HubEnd::HubNotTaking:
    case HubEnd::UnsentTooLarge:
      return Bound::HubUnsent;
    case HubEnd::RosterTooLarge:
      return Bound::RosterSize;
    case HubEnd::LoginQueueFull:
      return Bound::LoginQueue;
    default:
      return std::nullopt;
  }
}

// The kind must be below Count, which has no entry in the table.
std::string_view routeKindName(RouteKind kind) {
  return kRouteNames[static_cast<std::size_t>(kind)];
}
std::string_view boundName(Bound bound) { return kBoundNames[static_cast<std::size_t>(bound)]; }

}  // namespace tolvane
