// The built service's status port and its stop: /metrics as strict
// Prometheus text that moves with joins, chat, drops and refusals; /health
// that follows the hub down and up; none of it on the web port; a crowd on
// the status port that no web user notices; and SIGTERM ending every hub
// connection as a normal close, with exit code 0.
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/PrometheusText.h"
#include "tests/support/WebApiFixture.h"

using namespace tolvane;
using namespace tolvane::webapi_e2e;

namespace {

class StatusE2E : public WebApiE2E {
 protected:
  void startWithStatus(int hubport, int hubtimeout = 60000, const std::string& more = "") {
    statusport_ = pickFreePort();
    ASSERT_NE(statusport_, 0);
    startService(hubport, hubtimeout, 1000,
                 "statusport=" + std::to_string(statusport_) + "\n" + more);
    ASSERT_NE(waitFor("--> Status served on 127.0.0.1:" + std::to_string(statusport_) + ".\n"),
              std::string::npos);
  }

  Answer status(const std::string& path) {
    loopback::Peer client = connectWhenListening(statusport_);
    Answer answer;
    if (!client.valid() || !client.sendAll("GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n"))
      return answer;
    answer.bytes = client.readUntilEnd(kPatienceMs);
    answer.ended = loopback::waitForPeerEnd(client.fd(), 0);
    return answer;
  }

  static std::string bodyOf(const Answer& answer) {
    const std::size_t end = answer.bytes.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.bytes.substr(end + 4);
  }

  prometheus::Exposition metrics() {
    const Answer answer = status("/metrics");
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.bytes;
    prometheus::Exposition parsed = prometheus::parse(bodyOf(answer));
    EXPECT_EQ(parsed.error, "");
    return parsed;
  }

  // Scrapes until the sample has the value (the loop counts in its own turn).
  bool metricReaches(const std::string& sample, double value) {
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (Clock::now() < deadline) {
      if (metrics().value(sample) == value) return true;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << sample << " never reached " << value;
    return false;
  }

  std::uint16_t statusport_ = 0;
};

// A hub that greets and logs every client in, as a hub that is up does.
FakeHubOptions greetingHub() {
  FakeHubOptions options;
  options.autoLogin = true;
  return options;
}

TEST_F(StatusE2E, MetricsMoveWithAJoinAChatLineADropAndARefusal) {
  FakeHub hub(greetingHub());
  startWithStatus(hub.port(), 1500);
  const prometheus::Exposition fresh = metrics();
  EXPECT_EQ(fresh.value("tolvane_web_users"), 0.0);
  EXPECT_EQ(fresh.value("tolvane_joins_total"), 0.0);
  EXPECT_TRUE(fresh.value("process_start_time_seconds").has_value());

  FakeHubPeer& peer = createUser(hub, "c1", "Ann");
  ASSERT_TRUE(peer.waitForReceived("$MyINFO $ALL Ann"));
  EXPECT_TRUE(metricReaches("tolvane_joins_total", 1));
  EXPECT_TRUE(metricReaches("tolvane_hub_connections{state=\"open\"}", 1));
  peer.sendNow("<Bob> hello|");
  // The login's notices and user list, then the chat line, all handed out.
  bool chatSeen = false;
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while (!chatSeen && Clock::now() < deadline) {
    chatSeen = pollBody("/c1").find("\n2|Bob|hello\n") != std::string::npos;
  }
  EXPECT_TRUE(chatSeen);
  const prometheus::Exposition polled = metrics();
  EXPECT_EQ(polled.value("tolvane_requests_total{route=\"create\"}"), 1.0);
  EXPECT_GE(polled.value("tolvane_requests_total{route=\"poll\"}").value_or(0), 1.0);
  EXPECT_GE(polled.value("tolvane_events_handed_out_total").value_or(0), 2.0);
  EXPECT_EQ(polled.value("tolvane_events_pending"), 0.0);
  EXPECT_GT(polled.value("tolvane_received_bytes_total{side=\"hub\"}").value_or(0), 0.0);
  EXPECT_GT(polled.value("tolvane_sent_bytes_total{side=\"web\"}").value_or(0), 0.0);

  // Silent past hubtimeout: dropped, counted by its reason.
  EXPECT_TRUE(metricReaches("tolvane_hub_connections_ended_total{reason=\"web_user_timeout\"}", 1));
  EXPECT_EQ(metrics().value("tolvane_web_users"), 0.0);

  // The hub ends the connection of its one web user: everybody's end.
  FakeHubPeer& refused = createUser(hub, "c2", "Cy");
  ASSERT_TRUE(refused.waitForReceived("$ValidateNick Cy|"));
  refused.end();
  EXPECT_TRUE(metricReaches("tolvane_hub_connections_ended_total{reason=\"hub_closed_all\"}", 1));
}

TEST_F(StatusE2E, HealthFollowsTheHubDownAndUpAgain) {
  // A port nobody listens on: every connect is refused.
  const std::uint16_t hubport = pickFreePort();
  startWithStatus(hubport);
  Answer health = status("/health");
  EXPECT_EQ(health.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(bodyOf(health), "{\"hub\":\"ok\",\"failed_logins_in_a_row\":0,\"web_users\":0}\n");

  for (const char* cid : {"d1", "d2", "d3"}) {
    EXPECT_EQ(get("/"s + cid + "/join/Nick" + cid).bytes, framed("0||"));
    EXPECT_EQ(collectEvents(cid, 1).size(), 1u);  // the notice of the refused connect
  }
  health = status("/health");
  EXPECT_EQ(health.bytes.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << health.bytes;
  EXPECT_EQ(
      bodyOf(health),
      "{\"hub\":\"down\",\"reason\":\"refused\",\"failed_logins_in_a_row\":3,\"web_users\":3}\n");

  FakeHub hub(greetingHub(), hubport);
  ASSERT_TRUE(hub.listening());
  FakeHubPeer& peer = createUser(hub, "u1", "Ann");
  ASSERT_TRUE(peer.waitForReceived("$ValidateNick Ann|"));
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while (status("/health").bytes.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(bodyOf(status("/health")),
            "{\"hub\":\"ok\",\"failed_logins_in_a_row\":0,\"web_users\":4}\n");
}

// The status paths belong to the status port alone: on the web port they
// are requests like any other that name no web user, page folder or not.
TEST_F(StatusE2E, TheWebPortServesNoStatusPath) {
  FakeHub hub;
  dir_.makeDirectory("web");
  dir_.writeFile("web/index.html", "<p>page</p>");
  startWithStatus(hub.port(), 60000, "webroot=web\n");
  for (const char* path : {"/metrics", "/health", "/metrics?x=1"}) {
    const Answer answer = get(path);
    EXPECT_EQ(answer.bytes, "") << path;
    EXPECT_TRUE(answer.ended) << path;
  }
  EXPECT_EQ(status("/nothing").bytes.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

// Hundreds of idle status clients and some garbage: the status port holds a
// bounded number, the web users' polls go on, and the port still answers.
TEST_F(StatusE2E, ACrowdOnTheStatusPortGoesUnnoticedByWebUsers) {
  FakeHub hub;
  startWithStatus(hub.port());
  createUser(hub, "c1", "Ann");
  std::vector<loopback::Peer> crowd;
  for (int i = 0; i < 300; ++i) {
    crowd.push_back(loopback::connectTo(statusport_));
    if (i % 3 == 0) crowd.back().sendAll("\x16\x03\x01 garbage\r\n");
  }
  EXPECT_EQ(pollBody("/c1"), "0||\n");
  crowd.clear();
  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  while (status("/metrics").bytes.empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(metrics().error, "");
}

TEST_F(StatusE2E, SigtermClosesEveryHubConnectionNormallyAndExitsZero) {
  FakeHub hub(greetingHub());
  startWithStatus(hub.port());
  std::vector<FakeHubPeer*> peers;
  for (const char* nick : {"Ann", "Bob", "Cy"}) {
    peers.push_back(&createUser(hub, "c"s + nick, nick));
    ASSERT_TRUE(peers.back()->waitForReceived("$ValidateNick "s + nick + "|"));
  }
  // Unread bytes at the service's end would turn a plain close into a reset.
  peers[0]->sendNow("<Hub> unread|");
  ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
  EXPECT_EQ(service_->waitForExit(), std::optional<int>(0));
  for (FakeHubPeer* peer : peers) {
    EXPECT_TRUE(peer->waitForClientClose());
    EXPECT_FALSE(peer->clientReset()) << peer->nick();
  }
  const std::string log = service_->readAllOutput();
  EXPECT_NE(log.find("* Stopping: 3 web users, their hub connections closed.\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("* Stopped.\n"), std::string::npos) << log;
  service_.reset();  // it has exited, as it should
}

}  // namespace
