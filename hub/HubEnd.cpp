#include "hub/HubEnd.h"

#include <array>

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
    "hub_closed_all",
    "refused",
    "redirected",
    "kicked",
    "banned",
    "stopped",
    "nick_taken",
    "wrong_password",
    "login_queue_full",
    "nick_in_use"};

// A name left out would leave an empty one at the end, silently.
static_assert(!kHubEndNames.back().empty());

}  // namespace

std::string_view hubEndName(HubEnd end) { return kHubEndNames[static_cast<std::size_t>(end)]; }

bool endsForEveryone(HubEnd end) {
  switch (end) {
    case HubEnd::HubClosedAll:
    case HubEnd::LookupFailed:
    case HubEnd::ConnectFailed:
    case HubEnd::ConnectTimeout:
    case HubEnd::NoGreeting:
    case HubEnd::Stopped:
      return true;
    default:
      return false;
  }
}

}  // namespace tolvane
