// TurnLoopFixture: the turn loop's tests' view of an InProcessLoop: a request
// on a connection of its own and what came back, a poll's body checked for
// its framing, a join, the console without its times, and a turn that ends
// right before the next deadline. One fixture per test; used by the turn
// loop's tests of its deadlines and of its faults.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/ExpectedReply.h"
#include "tests/support/InProcessLoop.h"
#include "tests/support/Loopback.h"

namespace tolvane {

inline constexpr int kLongerThanPatienceMs = 30000;

// The console log without the "[HH:MM]" that starts each line.
inline std::string withoutTimes(const std::string& log) {
  std::string lines;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string_view line(log.data() + at, end - at);
    if (line.size() >= 7 && line[0] == '[' && line[6] == ']') line.remove_prefix(7);
    lines += line;
    at = end;
  }
  return lines;
}

// The hexadecimal number after "New hub 0x" in the log.
inline std::string newHubIdentity(const std::string& log) {
  const std::string head = "New hub 0x";
  const std::size_t at = log.find(head);
  if (at == std::string::npos) return "";
  const std::size_t start = at + head.size();
  return log.substr(start, log.find(' ', start) - start);
}

class TurnLoopTest : public InProcessLoop {
 protected:
  // A turn one millisecond before the next deadline, asked to wait far
  // longer for readiness that does not come: it returns once that
  // millisecond has passed, since a turn waits no longer than the next
  // deadline. Nothing ends yet: the loop's clock stands still meanwhile.
  void turnJustBeforeTheDeadline() {
    const auto began = RealClock::now();
    loop_->turn(kLongerThanPatienceMs);
    EXPECT_LT(RealClock::now() - began, kPatience) << "the turn waited past its next deadline";
  }

  // Takes what has arrived; true once the loop has ended the connection.
  static bool readAvailable(loopback::Peer& client, std::string& into) {
    for (;;) {
      const std::string chunk = client.readSome(0);
      if (chunk.empty()) return loopback::waitForPeerEnd(client.fd(), 0);
      into += chunk;
    }
  }

  // Sends the request on a connection of its own and turns until the loop
  // ends it: what came back ("" for a request that earned no reply).
  std::string exchange(std::string_view request) {
    loopback::Peer client = loopback::connectTo(webport_);
    EXPECT_TRUE(client.valid() && client.sendAll(request));
    std::string reply;
    EXPECT_TRUE(turnUntil([&] { return readAvailable(client, reply); })) << request;
    return reply;
  }
  std::string get(std::string_view path) {
    return exchange("GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n");
  }
  std::string pollBody(std::string_view path) {
    const std::string reply = get(path);
    const std::size_t headEnd = reply.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      ADD_FAILURE() << "no reply head: " << reply.substr(0, 200);
      return "";
    }
    const std::string body = reply.substr(headEnd + 4);
    EXPECT_TRUE(reply == framed(body)) << "badly framed: " << reply.substr(0, 200);
    return body;
  }
  void join(std::string_view cid, std::string_view nick) {
    EXPECT_EQ(get("/" + std::string(cid) + "/join/" + std::string(nick)), framed("0||"));
  }

  // The loop's console log so far, without its time prefixes.
  std::string log() const { return withoutTimes(console_.text()); }
};

}  // namespace tolvane
