// The turn loop's clean stop in this process, with a clock the test moves:
// a client that does not take its reply holds the stop no longer than the
// replies' share of the bound, so the console's last lines and the end of
// the process still fit within the 2 s promised. The stop signal is this
// thread's own SIGTERM, taken through the loop's StopSignal as in the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <string>

#include "gateway/TurnLoop.h"
#include "platform/StopSignal.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

constexpr std::uint16_t kNoHubPort = 9;

class TurnLoopStop : public InProcessLoop {};

TEST_F(TurnLoopStop, AReplyNotTakenHoldsTheStopOnlyForTheRepliesShareOfTheBound) {
  platform::StopSignal stop;  // before the loop: its lookups' thread inherits the mask
  ASSERT_TRUE(stop.valid());
  TempDir page;
  page.writeFile("big.js", std::string(3 * 1024 * 1024, 'x'));
  settings_.webroot = page.path();
  start(kNoHubPort);
  loop_->watchStop(stop);

  loopback::Peer client = loopback::connectTo(webport_);
  const int small = 4096;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(client.sendAll("GET /big.js HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(
      turnUntil([&] { return console_.text().find("Served a page file.") != std::string::npos; }));
  for (int i = 0; i < 5; ++i) loop_->turn(1);
  ASSERT_EQ(loop_->connectionsInFlight(), 1u) << "the reply went out whole: nothing to wait for";

  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(turnUntil([&] { return console_.text().find("* Stopping: ") != std::string::npos; }));
  const std::uint64_t taken = clock_.milliseconds();
  // The reply is given its share, and not a millisecond more.
  clock_.advance(TurnLoop::kStopRepliesMs - 1);
  loop_->turn(0);
  EXPECT_FALSE(loop_->stopped());
  EXPECT_EQ(console_.text().find("* Stopped.\n"), std::string::npos);
  clock_.advance(1);
  loop_->turn(0);
  ASSERT_TRUE(loop_->stopped());
  EXPECT_NE(console_.text().find("* Stopped.\n"), std::string::npos);
  // What is left of the bound is the console's and the process's end.
  EXPECT_LT(clock_.milliseconds() - taken, TurnLoop::kStopBoundMs);
  EXPECT_EQ(loop_->run(), 0);  // stopped already: no more turns
}

}  // namespace
