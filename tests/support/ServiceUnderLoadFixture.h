// ServiceUnderLoadFixture: the web API harness widened for tests of the service under
// faults and load: settings written without starting (for a service run
// another way), a start under a low open-file limit, a restart on the same
// port, hub chat floods with the poll lines they must become, and polling
// until a web user's hub has closed. One fixture per test; included only by
// end-to-end tests (TOLVANE_EXE).
#pragma once

#include <string>
#include <vector>

#include "tests/support/FaultPeers.h"
#include "tests/support/WebApiFixture.h"

namespace tolvane {

namespace webapi_e2e {

// Chat lines as the hub sends them and as the poll must carry them.
struct ChatFlood {
  std::string wire;
  std::vector<std::string> lines;
};

// `count` lines "<Cy> <tag><i> " padded with 'x' to about `width` bytes.
inline ChatFlood chatFlood(const std::string& tag, int count, std::size_t width = 0) {
  ChatFlood flood;
  flood.lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string text = tag + std::to_string(i);
    if (text.size() < width) text.append(width - text.size(), 'x');
    flood.wire += "<Cy> " + text + "|";
    flood.lines.push_back("2|Cy|" + text);
  }
  return flood;
}

// How often `needle` occurs in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// The webtimeout of tests that are not about it: long enough that a client
// slowed down by a busy machine still takes its whole reply in time.
inline constexpr int kRoomyWebTimeoutMs = 30000;

// The two lines of a request that never arrived whole, masked.
inline const std::string kUnreadRequest =
    "[hh:mm] * Web request '' (1)..\n[hh:mm] * Malformed request.\n";

class ServiceUnderLoad : public WebApiE2E {
 protected:
  // The settings file for a service on a fresh web port, not started.
  void writeSettings(int hubport, int hubtimeout = 60000, int webtimeout = kRoomyWebTimeoutMs) {
    webport_ = pickFreePort();
    ASSERT_NE(webport_, 0);
    dir_.writeFile("tolvane.ini",
                   "[tolvane]\nhubaddress=127.0.0.1\nhubport=" + std::to_string(hubport) +
                       "\nhubshare=1000\nhubtimeout=" + std::to_string(hubtimeout) +
                       "\nwebport=" + std::to_string(webport_) +
                       "\nwebtimeout=" + std::to_string(webtimeout) + "\nchatlines=0\n");
  }

  // A new service process with the same settings and port as the last one.
  void startAgain() {
    service_ = std::make_unique<ServiceProcess>(TOLVANE_EXE, dir_.path());
    ASSERT_TRUE(service_->started());
    ASSERT_NE(service_->waitForOutput("Listening for connections...\n"), std::string::npos);
  }

  // The service started under a shell that first sets both open-file
  // limits to `limit`: the service raises only its soft limit, and only as
  // far as the hard one.
  void startWithOpenFileLimit(int hubport, int limit, int hubtimeout = 60000,
                              int webtimeout = kRoomyWebTimeoutMs) {
    writeSettings(hubport, hubtimeout, webtimeout);
    service_ = std::make_unique<ServiceProcess>(
        "/bin/sh", dir_.path(),
        std::vector<std::string>{"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\"",
                                 TOLVANE_EXE});
    ASSERT_TRUE(service_->started());
    ASSERT_NE(service_->waitForOutput("Listening for connections...\n"), std::string::npos)
        << service_->output();
  }

  // A connection to the service, retried while its listener is not up yet:
  // the service says it listens just before it opens the port.
  loopback::Peer connectWhenListening() {
    loopback::Peer peer;
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (!(peer = loopback::connectTo(webport_)).valid() && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(peer.valid()) << "nothing listens on port " << webport_;
    return peer;
  }

  // Creates the web user as createUser does, then waits for its log lines:
  // the log read from here on holds only what came after the join.
  FakeHubPeer& joinUser(FakeHub& hub, const std::string& cid, const std::string& nick) {
    FakeHubPeer& peer = createUser(hub, cid, nick);
    waitFor("' (nick '" + nick + "').\n");
    return peer;
  }

  // Sends the hub's lines and waits until the service has read all of them.
  static void sendBacklog(FakeHub& hub, FakeHubPeer& peer, const ChatFlood& backlog) {
    peer.send(backlog.wire);
    ASSERT_TRUE(peer.waitUntilSent());
    ASSERT_TRUE(faults::waitUntilDrained(hub.port()));
  }

  // The event lines of one reply, checked against its framing; `closed` is
  // set when the body ends in the closed-hub tail, which is not collected.
  static std::vector<std::string> eventLines(const std::string& reply, bool* closed) {
    std::vector<std::string> lines;
    const std::size_t headEnd = reply.find("\r\n\r\n");
    EXPECT_NE(headEnd, std::string::npos) << reply.substr(0, 200);
    if (headEnd == std::string::npos) return lines;
    std::string body = reply.substr(headEnd + 4);
    EXPECT_TRUE(reply == framed(body)) << "badly framed reply of " << reply.size() << " bytes";
    EXPECT_EQ(body.substr(0, 4), "0||\n");
    const std::size_t tail = body.find("-1||\n");
    *closed = tail != std::string::npos;
    if (*closed) {
      EXPECT_EQ(tail + 5, body.size());
      body.resize(tail);
    }
    for (std::size_t at = 4, end; at < body.size(); at = end + 1) {
      end = body.find('\n', at);
      lines.push_back(body.substr(at, end - at));
    }
    return lines;
  }

  // Polls until the web user's body ends in the closed tail; every event
  // line that came on the way, in order.
  std::vector<std::string> collectUntilClosed(const std::string& cid) {
    std::vector<std::string> lines;
    bool closed = false;
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (!closed && Clock::now() < deadline) {
      const Answer answer = get("/" + cid);
      EXPECT_TRUE(answer.ended);
      for (std::string& line : eventLines(answer.bytes, &closed)) lines.push_back(std::move(line));
      if (!closed) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(closed) << "the hub of '" << cid << "' never closed";
    return lines;
  }

  // Polls until the line `last` has come; every event line on the way, in order.
  std::vector<std::string> collectThrough(const std::string& cid, const std::string& last) {
    std::vector<std::string> lines;
    bool closed = false;
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while ((lines.empty() || lines.back() != last) && !closed && Clock::now() < deadline) {
      for (std::string& line : eventLines(get("/" + cid).bytes, &closed))
        lines.push_back(std::move(line));
    }
    EXPECT_FALSE(lines.empty() || lines.back() != last) << "'" << last << "' never came";
    return lines;
  }

  // The log from byte `from` on, masked.
  std::string logSince(std::size_t from) const { return masked(service_->output().substr(from)); }
};

}  // namespace webapi_e2e

}  // namespace tolvane
