#include "bench/ServiceUnderTest.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "bench/HttpClient.h"
#include "tests/support/FreePort.h"
#include "tests/support/PrometheusText.h"

namespace tolvane {

namespace {

std::string settingsText(const ServiceConfig& config, std::uint16_t webPort,
                         std::uint16_t statusPort) {
  std::string text = "[tolvane]\nhubaddress=127.0.0.1\nhubport=" + std::to_string(config.hubPort) +
                     "\nhubshare=0\nhubtimeout=" + std::to_string(config.hubTimeoutMs) +
                     "\nwebport=" + std::to_string(webPort) +
                     "\nwebtimeout=" + std::to_string(config.webTimeoutMs) + "\n";
  // Every client of the benchmark comes from this machine's one address, and
  // its groups hold hundreds of connections at once: the default per-address
  // limit would measure itself, not the service.
  text += "webconnectionsperaddress=0\n";
  // Its chatters say lines faster than a hub's chat rate lets them out: a
  // line's time to the hub would measure the pacing, not the service.
  text += "chatlines=0\n";
  if (statusPort != 0) text += "statusport=" + std::to_string(statusPort) + "\n";
  return text;
}

// The number of lines of the poll body that start with the prefix.
std::size_t countLines(std::string_view body, std::string_view prefix) {
  std::size_t count = 0;
  std::size_t start = 0;
  // A last line without a newline still counts. With "5|a\n5|b" and the prefix "5|", lines start
  // at 0 and 4, the count is 2, and start becomes 8, past the size of 7, which ends the loop.
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    if (body.substr(start, end - start).rfind(prefix, 0) == 0) ++count;
    start = end + 1;
  }
  return count;
}

// One web user's progress, kept across polling rounds because its login notice and joins may be
// spread over several replies.
struct DrainState {
  bool loggedIn = false;
  std::size_t joins = 0;
  bool done = false;
};

}  // namespace

ServiceUnderTest::ServiceUnderTest(const std::string& executable, const ServiceConfig& config)
    : webPort_(pickFreePort()) {
  if (config.statusPort) {
    // The two picks are independent, so the second is repeated until the ports differ.
    do {
      statusPort_ = pickFreePort();
    } while (statusPort_ == webPort_);
  }
  // The settings must be on disk before the process starts in this folder.
  directory_.writeFile("tolvane.ini", settingsText(config, webPort_, statusPort_));
  process_ = std::make_unique<ServiceProcess>(executable, directory_.path());
  if (!process_->started()) return;
  const std::size_t listening =
      process_->waitForOutput("Listening for connections...", std::chrono::seconds(10));
  if (listening == std::string::npos) return;
  // The failure line follows at once when the port cannot be had.
  serving_ = process_->waitForOutput("Couldn't listen", std::chrono::milliseconds(200),
                                     listening) == std::string::npos;
}

ServiceUnderTest::~ServiceUnderTest() {
  if (!process_) return;
  const std::string errors = process_->errorOutput();
  if (!errors.empty()) {
    std::fprintf(stderr, "The service wrote to its standard error:\n%s\n", errors.c_str());
  }
}

bool ServiceUnderTest::createWebUser(const std::string& cid, const std::string& nick) {
  const std::optional<std::string> body = httpGet(webPort_, "/" + cid + "/join/" + nick);
  return body && *body == "0||";
}

std::optional<std::vector<std::string>> ServiceUnderTest::createWebUsers(
    const std::string& cidPrefix, const std::string& nickPrefix, std::size_t count) {
  std::vector<std::string> cids;
  cids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    cids.push_back(cidPrefix + std::to_string(i));
    // Stops at the first failure; web users made before it stay on the service.
    if (!createWebUser(cids.back(), nickPrefix + std::to_string(i))) return std::nullopt;
  }
  return cids;
}

std::optional<std::string> ServiceUnderTest::poll(const std::string& cid) {
  return httpGet(webPort_, "/" + cid);
}

bool ServiceUnderTest::drainWebUsers(const std::vector<std::string>& cids,
                                     std::size_t expectedJoins, int patienceSeconds) {
  // One deadline covers all the web users together, not each in turn.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(patienceSeconds);
  std::vector<DrainState> states(cids.size());
  std::size_t remaining = cids.size();
  while (remaining > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each round polls every unfinished web user once, so none has to wait for another to finish.
    for (std::size_t i = 0; i < cids.size(); ++i) {
      DrainState& state = states[i];
      if (state.done) continue;
      const std::optional<std::string> body = poll(cids[i]);
      if (!body) return false;
      const bool nothingPending = *body == "0||\n";
      // The login notice is the hub client's last event before the user
      // list; the last join is its last event of all.
      const bool complete = state.loggedIn && state.joins >= expectedJoins;
      // complete counts earlier polls only, so an empty reply before the login or between joins
      // doesn't end the drain. With three joins expected, a poll bringing the notice and two
      // joins, then one bringing the third, still need a further empty poll.
      if (complete && nothingPending) {
        state.done = true;
        --remaining;
        continue;
      }
      if (countLines(*body, "4||Joined the hub as") > 0) state.loggedIn = true;
      state.joins += countLines(*body, "5|");
    }
  }
  return true;
}

bool ServiceUnderTest::emptyWebUsers(const std::vector<std::string>& cids, int patienceSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(patienceSeconds);
  // Takes the web users one after another, so a later one may receive new events while an earlier
  // one is emptied.
  for (const std::string& cid : cids) {
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      const std::optional<std::string> body = poll(cid);
      if (!body) return false;
      if (*body == "0||\n") break;
    }
  }
  return true;
}

std::optional<double> ServiceUnderTest::metric(const std::string& sample) {
  if (statusPort_ == 0) return std::nullopt;
  const std::optional<std::string> body = httpGet(statusPort_, "/metrics");
  if (!body) return std::nullopt;
  return prometheus::parse(*body).value(sample);
}

}  // namespace tolvane
