/*
 * Builds the whole metrics text in one string, from the running counters and a snapshot of the
 * present state. Each family appends its HELP and TYPE lines when it is constructed and its
 * samples afterwards, so the order of statements in renderMetrics is the order of the output. A
 * family's samples must be finished before the next family is constructed, or they would land
 * under the wrong header. Nothing is kept between calls.
 */
#include "gateway/status/Metrics.h"

#include <cinttypes>
#include <cstdio>

namespace tolvane {

namespace {

// One family: its HELP and TYPE lines, then its samples as the caller adds them.
class Family {
 public:
  // The name is kept as a view for the samples to repeat, so its text must outlive the family; the
  // callers here pass literals.
  Family(std::string& out, std::string_view name, std::string_view type, std::string_view help)
      : out_(out), name_(name) {
    out_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  void sample(std::uint64_t value) { sample({}, {}, value); }
  void sample(std::string_view label, std::string_view labelValue, std::uint64_t value) {
    out_.append(name_);
    // An empty label leaves the braces out. The label value is written without escaping, so it
    // must hold no quote, backslash or line break.
    if (!label.empty())
      out_.append("{").append(label).append("=\"").append(labelValue).append("\"}");
    out_.append(" ").append(std::to_string(value)).append("\n");
  }
  void sampleSeconds(std::uint64_t microseconds) {
    char text[48];
    // Whole and fractional parts come from integer division, so no digit is lost to floating
    // point. The padding to six digits matters: 2000050 gives 2.000050, where unpadded it would
    // read 2.50.
    std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, microseconds / 1000000,
                  microseconds % 1000000);
    out_.append(name_).append(" ").append(text).append("\n");
  }

 private:
  // A reference, so a family passed by value still appends to the caller's string.
  std::string& out_;
  std::string_view name_;
};

// The index becomes the enumerator, so the array must be laid out in the enumeration's order from
// zero: values[2] is labelled with the name of the enumerator whose value is 2. Zero counts are
// written too, so a series exists before its first event.
template <typename Kind, typename Values>
void labelled(Family family, std::string_view label, std::string_view (*name)(Kind),
              const Values& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    family.sample(label, name(static_cast<Kind>(i)), values[i]);
}

}  // namespace

std::string renderMetrics(const MetricsCounters& counters, const MetricsSnapshot& now) {
  std::string out;
  out.reserve(4096);
  Family(out, "tolvane_web_users", "gauge", "Web users registered now.").sample(now.webUsers);
  {
    // Named because several samples follow: sample returns nothing to chain on. The block ends the
    // family's scope before the next header is written.
    Family hubs(out, "tolvane_hub_connections", "gauge",
                "Hub connections now, by state (closed ones are not counted).");
    hubs.sample("state", "looking_up", now.hubsLookingUp);
    hubs.sample("state", "connecting", now.hubsConnecting);
    hubs.sample("state", "open", now.hubsOpen);
  }
  Family(out, "tolvane_joins_total", "counter", "Web users created by a creating request.")
      .sample(counters.joins);
  Family(out, "tolvane_ban_refusals_total", "counter",
         "Web users the ban file refused: at their creating request, or ended by a reload.")
      .sample(counters.banRefusals);
  // The temporary family is constructed before labelled runs, so the header precedes the samples.
  labelled(Family(out, "tolvane_hub_connections_ended_total", "counter",
                  "Hub connections ended, by reason."),
           "reason", hubEndName, counters.hubEnds);
  labelled(Family(out, "tolvane_requests_total", "counter", "Web requests read whole, by route."),
           "route", routeKindName, counters.requests);
  Family(out, "tolvane_replies_failed_total", "counter",
         "Replies the client did not take whole (it went away or ran out of time).")
      .sample(counters.repliesFailed);
  {
    Family received(out, "tolvane_received_bytes_total", "counter",
                    "Bytes received, by side (web clients, hubs).");
    received.sample("side", "web", counters.webBytesIn);
    received.sample("side", "hub", counters.hubBytesIn);
  }
  {
    Family sent(out, "tolvane_sent_bytes_total", "counter",
                "Bytes sent, by side (web clients, hubs).");
    sent.sample("side", "web", counters.webBytesOut);
    sent.sample("side", "hub", counters.hubBytesOut);
  }
  Family(out, "tolvane_events_handed_out_total", "counter",
         "Hub events handed to web users in replies.")
      .sample(counters.eventsHandedOut);
  Family(out, "tolvane_events_pending", "gauge", "Hub events waiting for all web users now.")
      .sample(now.eventsPending);
  Family(out, "tolvane_events_pending_largest", "gauge",
         "Hub events waiting for the web user with the most now.")
      .sample(now.eventsPendingLargest);
  labelled(Family(out, "tolvane_bounds_hit_total", "counter",
                  "Bounds that ended one connection, by bound."),
           "bound", boundName, counters.bounds);
  Family(out, "tolvane_open_descriptors", "gauge", "Descriptors the process has open now.")
      .sample(now.openDescriptors);
  Family(out, "tolvane_web_user_room", "gauge",
         "Hub connections that may still be opened before the reserve is reached.")
      .sample(now.roomLeft);
  Family(out, "tolvane_live_polls_held", "gauge",
         "Live polls held open now, each waiting for its web user's next event.")
      .sample(now.livePollsHeld);
  Family(out, "tolvane_login_queue_length", "gauge",
         "Web users waiting in line to log in to the hub now.")
      .sample(now.loginQueueLength);
  // The wait is in milliseconds and sampleSeconds takes microseconds: 1500 becomes 1500000 and
  // prints as 1.500000.
  Family(out, "tolvane_login_queue_oldest_wait_seconds", "gauge",
         "How long the first in line to log in to the hub has waited.")
      .sampleSeconds(now.loginQueueOldestMs * 1000);
  Family(out, "tolvane_login_queue_waits_total", "counter",
         "Logins to the hub that started after waiting in line.")
      .sample(counters.loginWaits);
  Family(out, "tolvane_login_queue_wait_seconds_total", "counter",
         "The waits in line of the logins that started, added up.")
      .sampleSeconds(counters.loginWaitMs * 1000);
  // Already in microseconds, so not multiplied as the waits above are.
  Family(out, "tolvane_turn_busy_seconds_total", "counter",
         "Time the turn loop spent working rather than waiting.")
      .sampleSeconds(counters.busyMicroseconds);
  Family(out, "process_start_time_seconds", "gauge",
         "Start time of the process since the Unix epoch.")
      .sample(now.startTimeSeconds);
  // The version is text and a sample's value is a number, so the label carries it.
  Family(out, "tolvane_build_info", "gauge", "The service's version, as a label; always 1.")
      .sample("version", now.version, 1);
  return out;
}

}  // namespace tolvane
