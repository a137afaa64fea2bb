// InProcessLoop: a test fixture that runs the gateway's turn loop in the test's
// own process, on a loopback listener, with a clock the test moves by hand.
// Each test builds one loop with start(); its console lines are captured for
// the test to read, and its poller refuses the watches the test names.
// Used by the turn loop's and the live routes' tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "gateway/TurnLoop.h"
#include "log/ConsoleLog.h"
#include "net/Socket.h"
#include "platform/SocketCalls.h"
#include "settings/ServiceSettings.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/FreePort.h"
#include "tests/support/Loopback.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RefusingPoller.h"

namespace tolvane {

class InProcessLoop : public testing::Test {
 public:
  using RealClock = std::chrono::steady_clock;
  static constexpr auto kPatience = std::chrono::seconds(10);
  // Time-outs long enough that only a test that moves the clock meets them.
  static constexpr std::int32_t kLongMs = 600000;

 protected:
  // Chat lines go out at once unless a test sets the hub's chat rate before
  // start(): the tests of other things say many lines in a moment.
  InProcessLoop() { settings_.chatlines = 0; }

  void start(std::uint16_t hubport, std::int32_t hubtimeout = kLongMs,
             std::int32_t webtimeout = kLongMs, WebUserLimits limits = {}) {
    ASSERT_TRUE(console_.capturing());
    settings_.hubaddress = "127.0.0.1";
    settings_.hubport = hubport;
    settings_.hubshare = 1000;
    settings_.hubtimeout = std::chrono::milliseconds(hubtimeout);
    settings_.webtimeout = std::chrono::milliseconds(webtimeout);
    std::uint32_t loopbackAddress = 0;
    ASSERT_TRUE(platform::lookupIPv4("127.0.0.1", &loopbackAddress));
    webport_ = pickFreePort();
    ASSERT_NE(webport_, 0);
    settings_.webport = webport_;
    Socket listener = Socket::listen(webport_, 64, loopbackAddress);
    ASSERT_TRUE(listener.isOpen());
    loop_ = std::make_unique<TurnLoop>(settings_, std::move(listener), log_, clock_, limits,
                                       nullptr, &poller_);
  }

  // Turns until `done` holds, each turn waiting a few milliseconds at most
  // for the peers; false once the (real) patience has run out.
  template <typename Done>
  bool turnUntil(Done done) {
    const auto until = RealClock::now() + kPatience;
    while (!done()) {
      if (RealClock::now() > until) return false;
      loop_->turn(5);
    }
    return true;
  }

  // Everything the service answers to one GET of `path` on a connection of
  // its own (to `port`, the web port unless named), read while turning.
  std::string answerTo(const std::string& path, std::uint16_t port = 0) {
    loopback::Peer client = loopback::connectTo(port == 0 ? webport_ : port);
    EXPECT_TRUE(
        client.sendAll("GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    std::string bytes;
    EXPECT_TRUE(turnUntil([&] {
      for (std::string chunk; !(chunk = client.readSome(0)).empty();) bytes += chunk;
      return loopback::waitForPeerEnd(client.fd(), 0) && client.readSome(0).empty();
    })) << path;
    return bytes;
  }

  // How the loop's log names a CID (its key is drawn afresh per loop).
  std::string tagOf(std::string_view cid) const { return loop_->users().cidTag().of(cid); }

  ConsoleCapture console_;  // first: it sees every line, and is restored last
  ManualClock clock_;
  ServiceSettings settings_;
  ConsoleLog log_;
  RefusingPoller poller_;  // outlives the loop it is lent to
  std::uint16_t webport_ = 0;
  std::unique_ptr<TurnLoop> loop_;
};

}  // namespace tolvane
