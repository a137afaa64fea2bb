// HostResolver with a scripted lookup in place of the system's: answers under
// their tickets through the WakeSignal, the minute-long memory of found hosts
// (and none of failures), a lookup that hangs without holding the caller, and
// a clean stop. One case runs the real lookup on loopback names.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/HostResolver.h"
#include "platform/Poller.h"
#include "platform/SocketCalls.h"
#include "tests/support/Loopback.h"

using namespace tolvane;

namespace {

// The lookup is a plain function, so the script it follows lives here; each
// test starts it afresh. Hosts not in `addresses` fail. While `held`, a
// lookup waits inside until released, as a dead name server would.
struct LookupScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::uint32_t> addresses;
  std::map<std::string, int> calls;
  int inside = 0;
  bool held = false;
};
LookupScript* script = nullptr;

bool scriptedLookup(const std::string& host, std::uint32_t* address) {
  std::unique_lock<std::mutex> lock(script->mutex);
  ++script->calls[host];
  ++script->inside;
  script->changed.notify_all();
  script->changed.wait(lock, [] { return !script->held; });
  --script->inside;
  const auto found = script->addresses.find(host);
  if (found == script->addresses.end()) return false;
  *address = found->second;
  return true;
}

class HostResolverTest : public testing::Test {
 protected:
  HostResolverTest() {
    script = &script_;
    script_.addresses = {{"hub.example", 0x0A000001u}, {"other.example", 0x0A000002u}};
    EXPECT_TRUE(wake_.valid());
    EXPECT_TRUE(poller_.watch(wake_.handle(), platform::kReadable, kWakeToken));
  }
  ~HostResolverTest() override { script = nullptr; }

  int callsFor(const std::string& host) {
    std::lock_guard<std::mutex> lock(script_.mutex);
    return script_.calls[host];
  }
  void hold(bool held) {
    std::lock_guard<std::mutex> lock(script_.mutex);
    script_.held = held;
    script_.changed.notify_all();
  }
  // Waits until a lookup is inside the scripted call (and held there).
  bool lookupInside() {
    std::unique_lock<std::mutex> lock(script_.mutex);
    return script_.changed.wait_for(lock, std::chrono::milliseconds(loopback::kPatience),
                                    [&] { return script_.inside > 0; });
  }

  // As the turn loop does: waits for the wake, drains it, takes the answers;
  // until `count` have come or patience runs out.
  std::vector<HostResolver::Answer> awaitAnswers(HostResolver& resolver, std::size_t count) {
    std::vector<HostResolver::Answer> all, taken;
    std::vector<platform::Readiness> ready;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(loopback::kPatience);
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
      poller_.wait(ready, 100);
      if (ready.empty()) continue;
      EXPECT_EQ(ready[0].token, kWakeToken);
      wake_.drain();
      resolver.takeAnswers(taken);
      all.insert(all.end(), taken.begin(), taken.end());
    }
    return all;
  }

  static constexpr std::uint64_t kWakeToken = 77;
  LookupScript script_;
  platform::WakeSignal wake_;
  platform::Poller poller_;
};

TEST_F(HostResolverTest, AnswersEachTicketThroughTheWakeSignal) {
  HostResolver resolver(wake_, scriptedLookup);
  resolver.request(1, "hub.example");
  resolver.request(2, "nowhere.example");
  resolver.request(3, "other.example");
  const std::vector<HostResolver::Answer> answers = awaitAnswers(resolver, 3);
  ASSERT_EQ(answers.size(), 3u);

  struct Expected {
    std::uint64_t ticket;
    bool found;
    std::uint32_t address;
  };
  const Expected expected[] = {{1, true, 0x0A000001u}, {2, false, 0}, {3, true, 0x0A000002u}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].ticket);
    EXPECT_EQ(answers[i].ticket, expected[i].ticket);
    EXPECT_EQ(answers[i].found, expected[i].found);
    if (expected[i].found) {
      EXPECT_EQ(answers[i].address, expected[i].address);
    }
  }
  std::vector<HostResolver::Answer> more{HostResolver::Answer{}};
  resolver.takeAnswers(more);
  EXPECT_TRUE(more.empty()) << "every answer is given once";
}

// A thousand joins to one hub must not make a thousand lookups; a name that
// failed is asked again, since the name server may have recovered.
TEST_F(HostResolverTest, RemembersFoundHostsButNotFailures) {
  HostResolver resolver(wake_, scriptedLookup);
  for (std::uint64_t ticket = 1; ticket <= 3; ++ticket) {
    resolver.request(ticket, "hub.example");
    resolver.request(ticket + 10, "late.example");
    const std::vector<HostResolver::Answer> answers = awaitAnswers(resolver, 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].found);
    EXPECT_EQ(answers[0].address, 0x0A000001u);
    EXPECT_FALSE(answers[1].found);
  }
  EXPECT_EQ(callsFor("hub.example"), 1);
  EXPECT_EQ(callsFor("late.example"), 3);

  {
    std::lock_guard<std::mutex> lock(script_.mutex);
    script_.addresses["late.example"] = 0x0A000003u;
  }
  resolver.request(20, "late.example");
  const std::vector<HostResolver::Answer> recovered = awaitAnswers(resolver, 1);
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_TRUE(recovered[0].found);
  EXPECT_EQ(recovered[0].address, 0x0A000003u);
}

TEST_F(HostResolverTest, AHangingLookupHoldsNeitherRequestsNorTakingAnswers) {
  hold(true);
  HostResolver resolver(wake_, scriptedLookup);
  resolver.request(1, "hub.example");
  ASSERT_TRUE(lookupInside());

  // These return while the lookup hangs; were they to wait for it, the test would hang.
  resolver.request(2, "other.example");
  std::vector<HostResolver::Answer> none;
  resolver.takeAnswers(none);
  EXPECT_TRUE(none.empty());
  std::vector<platform::Readiness> ready;
  EXPECT_EQ(poller_.wait(ready, 0), 0u) << "no wake before an answer";

  hold(false);
  const std::vector<HostResolver::Answer> answers = awaitAnswers(resolver, 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].ticket, 1u);
  EXPECT_EQ(answers[1].ticket, 2u);
}

TEST_F(HostResolverTest, StopsCleanlyIdleOrWithALookupInProgress) {
  { HostResolver idle(wake_, scriptedLookup); }
  {
    HostResolver unused(wake_, scriptedLookup);
    unused.request(1, "hub.example");
    unused.request(2, "other.example");
  }  // questions still queued are dropped or answered, never half-done

  hold(true);
  std::thread releaser;
  {
    HostResolver busy(wake_, scriptedLookup);
    busy.request(3, "hub.example");
    busy.request(4, "other.example");
    ASSERT_TRUE(lookupInside());
    // The destructor waits for the lookup in hand; release it meanwhile.
    releaser = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      hold(false);
    });
  }
  releaser.join();
  std::lock_guard<std::mutex> lock(script_.mutex);
  EXPECT_EQ(script_.inside, 0) << "no lookup outlives its resolver";
}

TEST_F(HostResolverTest, TheSystemsLookupResolvesLoopbackNames) {
  HostResolver resolver(wake_, platform::lookupIPv4);
  resolver.request(1, "127.0.0.1");
  resolver.request(2, "localhost");
  const std::vector<HostResolver::Answer> answers = awaitAnswers(resolver, 2);
  ASSERT_EQ(answers.size(), 2u);
  for (const HostResolver::Answer& answer : answers) {
    SCOPED_TRACE(answer.ticket);
    EXPECT_TRUE(answer.found);
    EXPECT_EQ(answer.address, platform::loopbackAddress());
  }
}

}  // namespace
