#include "gateway/users/UserCounters.h"

namespace tolvane {

namespace {

constexpr std::array<std::string_view, static_cast<std::size_t>(HubEnd::Count)> kHubEndNames{
    "hub_closed",
    "web_user_timeout",
    "lookup_failed",
    "connect_failed",
    "connect_timeout",
    "no_greeting",
    "no_free_connections",
    "line_too_long",
    "too_many_events",
    "hub_not_taking",
    "unsent_too_large",
    "roster_too_large",
    "web_user_left",
    "login_queue_full",
    "kicked",
    "nick_in_use",
    "banned"};

constexpr std::array<std::string_view, static_cast<std::size_t>(RouteKind::Count)> kRouteNames{
    "create",        "say",        "private_message", "password",    "poll",
    "page_file",     "refused",    "live_poll",       "live_say",    "live_private_message",
    "live_password", "live_leave", "live_unknown",    "live_refused"};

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
    "login_queue"};

// A name left out would leave an empty one at the end, silently.
static_assert(!kHubEndNames.back().empty() && !kRouteNames.back().empty() &&
              !kBoundNames.back().empty());

}  // namespace

std::string_view hubEndName(HubEnd end) { return kHubEndNames[static_cast<std::size_t>(end)]; }
HubEnd hubEndFromNotice(std::string_view notice) {
  struct Known {
    std::string_view start;
    HubEnd end;
  };
  // The more particular texts first: all connect failures share a start.
  static constexpr Known kKnown[] = {
      {"Couldn't connect to the hub: no answer within", HubEnd::ConnectTimeout},
      {"Couldn't connect to the hub: its address", HubEnd::LookupFailed},
      {"Couldn't connect to the hub: the service has no free connections left",
       HubEnd::NoFreeConnections},
      {"Couldn't connect to the hub: too many web users are waiting", HubEnd::LoginQueueFull},
      {"Couldn't connect to the hub:", HubEnd::ConnectFailed},
      {"The hub sent no greeting", HubEnd::NoGreeting},
      {"The hub sent a line longer than", HubEnd::LineTooLong},
      {"Too many hub events were waiting", HubEnd::TooManyEvents},
      {"The hub stopped taking what", HubEnd::HubNotTaking},
      {"Too much was said", HubEnd::UnsentTooLarge},
      {"The hub announced more users", HubEnd::RosterTooLarge},
  };
  for (const Known& known : kKnown) {
    if (notice.substr(0, known.start.size()) == known.start) return known.end;
  }
  return HubEnd::HubClosed;
}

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

std::string_view routeKindName(RouteKind kind) {
  return kRouteNames[static_cast<std::size_t>(kind)];
}
std::string_view boundName(Bound bound) { return kBoundNames[static_cast<std::size_t>(bound)]; }

}  // namespace tolvane
