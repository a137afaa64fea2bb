// WebApiFixture: the harness of the web API's end-to-end tests: the built
// service started in a temporary directory against a fake hub, raw HTTP
// requests on loopback, the reply framing and helpers that read the console
// log. One fixture per test; included only by end-to-end tests (TOLVANE_EXE).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ExpectedReply.h"
#include "tests/support/FakeHub.h"
#include "tests/support/FreePort.h"
#include "tests/support/Loopback.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TempDir.h"

namespace tolvane {

namespace webapi_e2e {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

inline constexpr int kPatienceMs = 30000;

// What a raw client saw: the bytes, and whether the service ended the
// connection (rather than the wait running out).
struct Answer {
  std::string bytes;
  bool ended = false;
};

inline bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length of the lower-case hexadecimal number that starts at `at`.
inline std::size_t hexRunAt(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && isHexDigit(text[end])) ++end;
  return end - at;
}

// The numbers written right after each `before` and followed by `after`.
inline std::vector<std::string> hubIdentities(const std::string& log, const std::string& before,
                                              const std::string& after) {
  std::vector<std::string> found;
  for (std::size_t at = log.find(before); at != std::string::npos; at = log.find(before, at + 1)) {
    const std::size_t start = at + before.size();
    const std::size_t digits = hexRunAt(log, start);
    if (digits > 0 && log.compare(start + digits, after.size(), after) == 0)
      found.push_back(log.substr(start, digits));
  }
  return found;
}

// "[hh:mm] * " with digits, at `at`.
inline bool isTimePrefixAt(const std::string& log, std::size_t at) {
  static const char kForm[] = "[00:00] * ";
  if (log.size() - at < sizeof kForm - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kForm; ++i) {
    const char c = log[at + i];
    if (kForm[i] == '0' ? (c < '0' || c > '9') : c != kForm[i]) return false;
  }
  return true;
}

// Replaces every time prefix by "[hh:mm]", every hub identity by "#" and
// every CID's tag ("#" and 12 digits, see CidTag) by "#", so that log
// text can be compared whole.
inline std::string masked(std::string log) {
  for (std::size_t at = 0; at < log.size();) {
    if (isTimePrefixAt(log, at)) log.replace(at, 7, "[hh:mm]");
    const std::size_t lineEnd = log.find('\n', at);
    at = lineEnd == std::string::npos ? log.size() : lineEnd + 1;
  }
  const std::string head = "New hub 0x";
  for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
    const std::size_t start = at + head.size();
    const std::size_t digits = hexRunAt(log, start);
    if (digits > 0 && log.compare(start + digits, 1, " ") == 0) log.replace(start, digits, "#");
  }
  for (std::size_t at = log.find('#'); at != std::string::npos; at = log.find('#', at + 1)) {
    if (at > 0 && (log[at - 1] == '/' || log[at - 1] == '\'') && hexRunAt(log, at + 1) == 12)
      log.erase(at + 1, 12);
  }
  return log;
}

class WebApiE2E : public testing::Test {
 protected:
  // Whatever a test sent, the service must still run and must not have
  // reported anything (a sanitizer's report goes to standard error).
  void TearDown() override {
    if (!service_) return;
    EXPECT_FALSE(service_->waitForExit(0ms).has_value());
    EXPECT_EQ(service_->errorOutput(), "");
  }

  // `moreSettings` are further "key=value\n" lines of the settings file,
  // e.g. the optional webroot or hubencoding. Chat lines go out at once
  // unless they set `chatlines`: the tests of other things say many lines
  // in a moment.
  void startService(int hubport, int hubtimeout = 60000, int webtimeout = 1000,
                    const std::string& moreSettings = "") {
    webport_ = pickFreePort();
    ASSERT_NE(webport_, 0);
    dir_.writeFile(
        "tolvane.ini",
        "[tolvane]\nhubaddress=127.0.0.1\nhubport=" + std::to_string(hubport) +
            "\nhubshare=1000\nhubtimeout=" + std::to_string(hubtimeout) +
            "\nwebport=" + std::to_string(webport_) + "\nwebtimeout=" + std::to_string(webtimeout) +
            "\n" + (moreSettings.find("chatlines=") == std::string::npos ? "chatlines=0\n" : "") +
            moreSettings);
    service_ = std::make_unique<ServiceProcess>(TOLVANE_EXE, dir_.path());
    ASSERT_TRUE(service_->started());
    ASSERT_NE(service_->waitForOutput("Listening for connections...\n"), std::string::npos);
  }

  // A client of the service, retrying while the listener is not up yet: the
  // service says it listens just before it opens the listener.
  loopback::Peer connectClient() { return connectWhenListening(webport_); }

  // The same for any port the service opens after saying it listens.
  static loopback::Peer connectWhenListening(std::uint16_t port) {
    loopback::Peer client;
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (!(client = loopback::connectTo(port)).valid() && Clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return client;
  }

  // Connects, sends the bytes and reads until the service ends the connection.
  Answer exchange(std::string_view request) {
    loopback::Peer client = connectClient();
    Answer answer;
    if (!client.valid() || !client.sendAll(request)) return answer;
    answer.bytes = client.readUntilEnd(kPatienceMs);
    answer.ended = loopback::waitForPeerEnd(client.fd(), 0);
    return answer;
  }
  Answer get(std::string_view path) {
    return exchange("GET "s.append(path) + " HTTP/1.1\r\nHost: t\r\n\r\n");
  }

  // The body of a poll reply, checked against its fixed head.
  std::string pollBody(std::string_view path) {
    const Answer answer = get(path);
    EXPECT_TRUE(answer.ended);
    const std::size_t headEnd = answer.bytes.find("\r\n\r\n");
    EXPECT_NE(headEnd, std::string::npos) << answer.bytes;
    if (headEnd == std::string::npos) return "";
    std::string body = answer.bytes.substr(headEnd + 4);
    EXPECT_EQ(answer.bytes, framed(body));
    return body;
  }

  // Polls until `count` event lines have come, and returns them in order.
  // Every body must be "0||\n" and event lines, with the closed-hub tail
  // "-1||\n" only as its last line; the tail is not collected.
  std::vector<std::string> collectEvents(const std::string& cid, std::size_t count,
                                         int* polls = nullptr) {
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (lines.size() < count && Clock::now() < deadline) {
      std::string body = pollBody("/" + cid);
      EXPECT_EQ(body.substr(0, 4), "0||\n");
      const std::size_t tail = body.find("-1||\n");
      if (tail != std::string::npos) {
        EXPECT_EQ(tail + 5, body.size()) << body;
        body.resize(tail);
      }
      if (polls != nullptr && body.size() > 4) ++*polls;
      for (std::size_t at = 4, end; at < body.size(); at = end + 1) {
        end = body.find('\n', at);
        lines.push_back(body.substr(at, end - at));
      }
    }
    return lines;
  }

  // Creates a web user with a quiet hub connection (the fake hub sends
  // nothing unasked), as the next connection of `hub`.
  FakeHubPeer& createUser(FakeHub& hub, const std::string& cid, const std::string& nick) {
    const std::size_t before = hub.connectionCount();
    EXPECT_EQ(get("/" + cid + "/join/" + nick).bytes, framed("0||"));
    EXPECT_TRUE(hub.waitForConnections(before + 1));
    return hub.peer(before);
  }

  // How this service's log names `cid`: its key is its own, so the name is
  // read from the log of a live request refused before any web user is
  // looked at (nothing created, polled or sent).
  std::string tagOf(const std::string& cid) {
    const std::size_t from = service_->output().size();
    exchange("GET /live/" + cid + "/tag HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    const std::string head = "Web request '/live/";
    const std::size_t at = waitFor(head, from);
    if (at == std::string::npos) return "";
    return service_->output().substr(at + head.size(), 13);
  }

  // The path of the old routes as the log shows it: element 1 as its tag.
  std::string loggedPath(const std::string& path) {
    const std::size_t first = path.find('/');
    if (first == std::string::npos) return path;
    const std::size_t end = std::min(path.find('/', first + 1), path.size());
    if (end == first + 1) return path;
    return path.substr(0, first + 1) + tagOf(path.substr(first + 1, end - first - 1)) +
           path.substr(end);
  }

  // The tag the log gave the CID under which `nick` joined (the first such).
  std::string tagOfNick(const std::string& nick) {
    const std::string output = service_->output();
    const std::size_t at = output.find("' (nick '" + nick + "').\n");
    return at == std::string::npos || at < 13 ? "" : output.substr(at - 13, 13);
  }

  std::size_t waitFor(std::string_view text, std::size_t from = 0) {
    const std::size_t at = service_->waitForOutput(text, ServiceProcess::kPatience, from);
    EXPECT_NE(at, std::string::npos) << "no '" << text << "' in:\n" << service_->output();
    return at;
  }

  TempDir dir_;
  std::uint16_t webport_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

// ---- The route table ------------------------------------------------------

enum class Reply { None, NewUser, Poll };

}  // namespace webapi_e2e

}  // namespace tolvane
