// The /metrics body: well-formed Prometheus text whatever the counts, every
// family announced once with its type, and the counts where they belong.
#include "gateway/status/Metrics.h"

#include <gtest/gtest.h>

#include "tests/support/PrometheusText.h"

using namespace tolvane;

namespace {

TEST(Metrics, AFreshServiceRendersEveryFamilyAtZero) {
  const prometheus::Exposition parsed =
      prometheus::parse(renderMetrics(MetricsCounters{}, MetricsSnapshot{.version = "1.0.0"}));
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.value("tolvane_web_users"), 0.0);
  EXPECT_EQ(parsed.value("tolvane_hub_connections_ended_total{reason=\"web_user_timeout\"}"), 0.0);
  EXPECT_EQ(parsed.value("tolvane_requests_total{route=\"poll\"}"), 0.0);
  EXPECT_EQ(parsed.value("tolvane_bounds_hit_total{bound=\"reply_timeout\"}"), 0.0);
  EXPECT_EQ(parsed.value("tolvane_build_info{version=\"1.0.0\"}"), 1.0);
  EXPECT_EQ(parsed.types.at("tolvane_joins_total"), "counter");
  EXPECT_EQ(parsed.types.at("tolvane_events_pending"), "gauge");
}

TEST(Metrics, CountsAndGaugesLandOnTheirSamples) {
  MetricsCounters counters;
  counters.joins = 7;
  counters.count(HubEnd::ConnectTimeout);
  counters.count(HubEnd::ConnectTimeout);
  counters.count(RouteKind::Say);
  counters.count(RouteKind::LiveUnknown);
  counters.count(HubEnd::WebUserLeft);
  counters.count(Bound::PendingEvents);
  counters.count(Bound::KeptConnectionIdle);
  counters.webBytesIn = 1234;
  counters.hubBytesOut = 99;
  counters.busyMicroseconds = 2500001;
  counters.count(Bound::LoginQueue);
  counters.loginWaits = 3;
  counters.loginWaitMs = 61500;
  MetricsSnapshot now{.webUsers = 3,
                      .hubsLookingUp = 1,
                      .hubsOpen = 2,
                      .eventsPending = 10,
                      .eventsPendingLargest = 8,
                      .openDescriptors = 20,
                      .roomLeft = 1000,
                      .livePollsHeld = 4,
                      .loginQueueLength = 5,
                      .loginQueueOldestMs = 2250,
                      .startTimeSeconds = 1800000000,
                      .version = "1.0.0"};
  const prometheus::Exposition parsed = prometheus::parse(renderMetrics(counters, now));
  ASSERT_EQ(parsed.error, "");
  const std::pair<const char*, double> expected[] = {
      {"tolvane_joins_total", 7},
      {"tolvane_hub_connections_ended_total{reason=\"connect_timeout\"}", 2},
      {"tolvane_requests_total{route=\"say\"}", 1},
      {"tolvane_requests_total{route=\"live_unknown\"}", 1},
      {"tolvane_requests_total{route=\"live_poll\"}", 0},
      {"tolvane_hub_connections_ended_total{reason=\"web_user_left\"}", 1},
      {"tolvane_bounds_hit_total{bound=\"kept_connection_idle\"}", 1},
      {"tolvane_live_polls_held", 4},
      {"tolvane_bounds_hit_total{bound=\"pending_events\"}", 1},
      {"tolvane_received_bytes_total{side=\"web\"}", 1234},
      {"tolvane_sent_bytes_total{side=\"hub\"}", 99},
      {"tolvane_turn_busy_seconds_total", 2.500001},
      {"tolvane_web_users", 3},
      {"tolvane_hub_connections{state=\"looking_up\"}", 1},
      {"tolvane_hub_connections{state=\"open\"}", 2},
      {"tolvane_events_pending_largest", 8},
      {"tolvane_web_user_room", 1000},
      {"process_start_time_seconds", 1800000000},
      {"tolvane_bounds_hit_total{bound=\"login_queue\"}", 1},
      {"tolvane_login_queue_length", 5},
      {"tolvane_login_queue_oldest_wait_seconds", 2.25},
      {"tolvane_login_queue_waits_total", 3},
      {"tolvane_login_queue_wait_seconds_total", 61.5},
  };
  for (const auto& [sample, value] : expected) EXPECT_EQ(parsed.value(sample), value) << sample;
}

// The test's reader is strict: it would let a malformed body through only if
// it read nothing, so it is shown to refuse what Prometheus refuses.
TEST(Metrics, TheTestsReaderRefusesWhatPrometheusRefuses) {
  const char* bad[] = {
      "# TYPE a counter\na 1\n",                // a counter without _total
      "# TYPE a_total counter\nb_total 1\n",    // a sample of another family
      "# TYPE a gauge\na{x=\"1} 2\n",           // an unfinished label value
      "# TYPE a gauge\na one\n",                // not a number
      "# TYPE a gauge\na 1",                    // no final line feed
      "# TYPE a gauge\n# TYPE a gauge\na 1\n",  // a family announced twice
  };
  for (const char* body : bad) EXPECT_NE(prometheus::parse(body).error, "") << body;
}

}  // namespace
