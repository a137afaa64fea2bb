// WebUsers with a real poller and lookup worker but a lookup that answers at
// once: a burst of joins whose lookups have all been answered starts its hub
// connects a bounded share per turn, in order, and every one in the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "gateway/Metrics.h"
#include "gateway/WebUsers.h"
#include "log/ConsoleLog.h"
#include "net/HostResolver.h"
#include "platform/Poller.h"
#include "platform/WakeSignal.h"
#include "settings/ServiceSettings.h"
#include "tests/support/ConsoleCapture.h"

using namespace tolvane;

namespace {

bool loopbackAtOnce(const std::string&, std::uint32_t* address) {
  *address = 0x0100007f;  // 127.0.0.1, network order
  return true;
}

std::uint64_t lookingUp(const WebUsers& users) {
  MetricsSnapshot now;
  users.describe(now);
  return now.hubsLookingUp;
}

TEST(WebUsersTest, ABurstOfJoinsStartsItsConnectsAShareATurn) {
  ConsoleCapture console;  // the joins' log lines
  ASSERT_TRUE(console.capturing());
  ServiceSettings settings;
  settings.hubaddress = "hub.example";
  settings.hubport = 9;  // nobody listens: each connect ends, refused
  platform::Poller poller;
  platform::WakeSignal wake;
  HostResolver resolver(wake, loopbackAtOnce);
  ConsoleLog log;
  MetricsCounters metrics;
  WebUsers users(settings, poller, resolver, log, metrics);
  constexpr std::uint64_t kJoins = 3 * WebUsers::kConnectsPerTurn + 10;
  for (std::uint64_t i = 0; i < kJoins; ++i) users.create("c" + std::to_string(i), "n", 0);
  // Every answer ready before the first turn takes them (were the worker
  // slower, the turns below would only share fewer each).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  int turns = 0;
  for (std::uint64_t before = lookingUp(users); before > 0 && turns < 1000; ++turns) {
    users.takeLookups(0);
    const std::uint64_t after = lookingUp(users);
    EXPECT_LE(before - after, WebUsers::kConnectsPerTurn) << "turn " << turns;
    // Answers left waiting make the next turn due at once.
    if (users.lookupsWaiting()) {
      EXPECT_EQ(users.nextDeadline(), 0u);
    }
    if (after == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    before = after;
  }
  EXPECT_EQ(lookingUp(users), 0u);
  EXPECT_GE(turns, 4);
  log.flush();
}

}  // namespace
