// UserCounters: what the web users, the routes and the loop count as they
// act (the counters since the start, by end, route and bound, and what is
// held at the moment of a scrape), kept here below the status part so that
// the web users bump them without knowing how they are shown. One set per
// service, owned by the turn loop and lent to whoever counts; status/Metrics
// renders them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hub/HubEnd.h"

namespace tolvane {

// What a request was, as counted by route.
enum class RouteKind : std::size_t {
  Create,
  Say,
  Private,
  Password,
  Poll,
  PageFile,
  Refused,
  // The live routes: a poll, the three sends (repeats included), a leave, a
  // request for a CID the service does not know, and a malformed one or a
  // send refused for what it holds.
  LivePoll,
  LiveSay,
  LivePrivate,
  LivePassword,
  LiveLeave,
  LiveUnknown,
  LiveRefused,
  // A stream of the live routes begun, and an acknowledgement on its own.
  LiveStream,
  LiveAck,
  Count
};
std::string_view routeKindName(RouteKind kind);

// A bound that ended one connection, each counted by name.
enum class Bound : std::size_t {
  RequestHeadSize,        // a head past its cap
  RequestTimeout,         // a request not whole within webtimeout
  ReplyTimeout,           // a reply not taken within webtimeout
  HubLineLength,          // a hub line without its end past its cap
  PendingEvents,          // events waiting for one web user
  HubUnsent,              // what the hub did not take
  ConnectTime,            // lookup and connect past their bound
  DescriptorReserve,      // web users past the room
  GreetingTime,           // a hub connected but silent past its bound
  RosterSize,             // what one hub address may make the service keep of its users
  ConnectionsPerAddress,  // web connections open from one address
  JoinsPerMinute,         // joins from one address within a minute
  KeptConnectionIdle,     // a kept connection with no request on its way
  LoginQueue,             // web users waiting to log in to the hub
  StreamUnread,           // a live stream whose client did not take what was written
  Count
};
std::string_view boundName(Bound bound);
// The bound behind an end, for those ends that are one.
std::optional<Bound> boundOf(HubEnd end);

struct MetricsCounters {
  std::uint64_t joins = 0;
  std::array<std::uint64_t, static_cast<std::size_t>(HubEnd::Count)> hubEnds{};
  std::array<std::uint64_t, static_cast<std::size_t>(RouteKind::Count)> requests{};
  std::array<std::uint64_t, static_cast<std::size_t>(Bound::Count)> bounds{};
  std::uint64_t repliesFailed = 0;
  std::uint64_t webBytesIn = 0;
  std::uint64_t webBytesOut = 0;
  std::uint64_t hubBytesIn = 0;
  std::uint64_t hubBytesOut = 0;
  std::uint64_t eventsHandedOut = 0;
  // Visitors the ban file refused: at their creating request, or ended by a reload.
  std::uint64_t banRefusals = 0;
  std::uint64_t busyMicroseconds = 0;  // turn loop time spent working, not waiting
  // Logins that waited in line before they started, and their waits together.
  std::uint64_t loginWaits = 0;
  std::uint64_t loginWaitMs = 0;

  void count(HubEnd end) { ++hubEnds[static_cast<std::size_t>(end)]; }
  void count(RouteKind kind) { ++requests[static_cast<std::size_t>(kind)]; }
  void count(Bound bound) { ++bounds[static_cast<std::size_t>(bound)]; }
};

// What the service holds at the moment of a scrape.
struct MetricsSnapshot {
  std::uint64_t webUsers = 0;
  std::uint64_t hubsLookingUp = 0;
  std::uint64_t hubsConnecting = 0;
  std::uint64_t hubsOpen = 0;
  std::uint64_t eventsPending = 0;
  std::uint64_t eventsPendingLargest = 0;
  std::uint64_t openDescriptors = 0;
  std::uint64_t roomLeft = 0;
  std::uint64_t livePollsHeld = 0;
  std::uint64_t loginQueueLength = 0;
  std::uint64_t loginQueueOldestMs = 0;  // how long the front of the line has waited
  std::uint64_t startTimeSeconds = 0;    // since the Unix epoch
  std::string_view version;
};

}  // namespace tolvane
