// The built service's live routes end to end: a leave frees the nick at the
// built demo hub at once, so a rejoin under it logs in; a held poll on a kept
// connection is answered by the hub's line and the connection serves on; the
// status port counts the live routes and the held polls; SIGTERM answers a
// held poll with what it has before the service exits; and the hub's
// operators, topic and user details reach a live poll and no old one.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/PrometheusText.h"
#include "tests/support/WebApiFixture.h"

using namespace tolvane;
using namespace tolvane::webapi_e2e;

namespace {

std::string request(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

// A client that keeps its connection: replies are cut from what arrived by
// their Content-Length.
class KeptClient {
 public:
  explicit KeptClient(loopback::Peer peer) : peer_(std::move(peer)) {}

  bool send(std::string_view path) { return peer_.sendAll(request(path)); }
  // The next whole reply; "" when none came within the patience.
  std::string next(int patienceMs = kPatienceMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(patienceMs);
    for (;;) {
      if (std::string whole = cut(); !whole.empty()) return whole;
      if (Clock::now() > deadline) return "";
      arrived_ += peer_.readSome(20);
    }
  }
  // The body of the next reply.
  std::string nextBody() {
    const std::string whole = next();
    const std::size_t end = whole.find("\r\n\r\n");
    return end == std::string::npos ? "" : whole.substr(end + 4);
  }
  loopback::Peer& peer() { return peer_; }

 private:
  std::string cut() {
    const std::size_t headEnd = arrived_.find("\r\n\r\n");
    const std::size_t at = arrived_.find("Content-Length: ");
    if (headEnd == std::string::npos || at == std::string::npos || at > headEnd) return "";
    const std::size_t length = std::stoul(arrived_.substr(at + 16));
    if (arrived_.size() < headEnd + 4 + length) return "";
    std::string whole = arrived_.substr(0, headEnd + 4 + length);
    arrived_.erase(0, whole.size());
    return whole;
  }

  loopback::Peer peer_;
  std::string arrived_;
};

class LiveE2E : public WebApiE2E {
 protected:
  std::unique_ptr<KeptClient> keptClient() { return std::make_unique<KeptClient>(connectClient()); }

  // Live polls of the web user, each acknowledging what the last brought,
  // until a line holds `text`; the lines seen go to `seen`.
  bool pollUntil(const std::string& cid, const std::string& text, std::uint64_t& ack,
                 std::vector<std::string>* seen = nullptr) {
    const auto client = keptClient();
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    while (Clock::now() < deadline) {
      client->send("/live/" + cid + "/poll?ack=" + std::to_string(ack) + "&wait=1000");
      const std::string body = client->nextBody();
      bool found = false;
      for (std::size_t at = body.find('\n') + 1, end; at < body.size(); at = end + 1) {
        end = body.find('\n', at);
        const std::string line = body.substr(at, end - at);
        if (seen != nullptr) seen->push_back(line);
        if (line.find(text) != std::string::npos) found = true;
        if (line != "-1||") ack = std::stoull(line.substr(0, line.find('|')));
      }
      if (found) return true;
      if (body.find("-1||\n") != std::string::npos) break;
    }
    ADD_FAILURE() << "no line with '" << text << "' for " << cid;
    return false;
  }
  // Live polls until one that waited brought nothing: whatever the login
  // brought is taken.
  void takeAll(const std::string& cid, std::uint64_t& ack) {
    const auto client = keptClient();
    for (int i = 0; i < 100; ++i) {
      client->send("/live/" + cid + "/poll?ack=" + std::to_string(ack) + "&wait=200");
      const std::string body = client->nextBody();
      const std::size_t last = body.rfind('\n', body.size() - 2);
      if (last == std::string::npos || body[last + 1] == '-') return;
      ack = std::stoull(body.substr(last + 1));
    }
    ADD_FAILURE() << "events without end for " << cid;
  }
};

class LiveDemoHubE2E : public LiveE2E {
 protected:
  void SetUp() override {
    hub_ = std::make_unique<ServiceProcess>(TOLVANE_DEMO_HUB_EXE, hubDir_.path(),
                                            std::vector<std::string>{"0"});
    ASSERT_TRUE(hub_->started());
    const std::string prefix = "Tolvane demo hub listening on 127.0.0.1:";
    const std::size_t at = hub_->waitForOutput(prefix);
    ASSERT_NE(at, std::string::npos) << hub_->output() << hub_->errorOutput();
    ASSERT_NE(hub_->waitForOutput("\n", ServiceProcess::kPatience, at), std::string::npos);
    startService(std::stoi(hub_->output().substr(at + prefix.size())));
  }

  TempDir hubDir_;
  std::unique_ptr<ServiceProcess> hub_;
};

// Without the leave the old hub connection would keep the nick until
// hubtimeout (a minute here), and the hub would refuse it as in use.
TEST_F(LiveDemoHubE2E, ALeaveFreesTheNickAtTheHubAtOnce) {
  ASSERT_EQ(get("/first/join/alice").bytes, framed("0||"));
  std::uint64_t ack = 0;
  ASSERT_TRUE(pollUntil("first", "5|alice|", ack));
  const auto client = keptClient();
  client->send("/live/first/leave");
  EXPECT_EQ(client->next(), framed("left\n"));
  client->send("/live/first/poll?ack=0");
  EXPECT_EQ(client->next(),
            "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: "
            "no-cache\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n\r\nunknown\n");

  ASSERT_EQ(get("/second/join/alice").bytes, framed("0||"));
  std::vector<std::string> seen;
  ack = 0;
  ASSERT_TRUE(pollUntil("second", "5|alice|", ack, &seen));
  for (const std::string& line : seen)
    EXPECT_EQ(line.find("already in use"), std::string::npos) << line;
}

FakeHubOptions relayingHub() {
  FakeHubOptions options;
  options.autoLogin = true;
  options.relayChat = true;
  return options;
}

// One kept connection carries a send, the held poll that the hub's echo
// answers, and the next poll; the service's log shows one connection.
TEST_F(LiveE2E, AHeldPollOnAKeptConnectionIsAnsweredByTheHubsLine) {
  FakeHub hub(relayingHub());
  startService(hub.port());
  ASSERT_EQ(get("/abc/join/Bob").bytes, framed("0||"));
  ASSERT_TRUE(hub.waitForLoggedIn(1));
  std::uint64_t ack = 0;
  ASSERT_TRUE(pollUntil("abc", "Found a hub.", ack));
  takeAll("abc", ack);

  const auto client = keptClient();
  client->send("/live/abc/poll?ack=" + std::to_string(ack) + "&wait=20000");
  EXPECT_EQ(client->next(300), "") << "held: nothing to hand out";
  const auto sender = keptClient();
  sender->send("/live/abc/say/1/hello%20live");
  EXPECT_EQ(sender->next(), framed("sent|1\n"));
  const std::string answer = client->nextBody();
  EXPECT_EQ(answer, "live|" + std::to_string(ack + 1) + "\n" + std::to_string(ack + 1) +
                        "|2|Bob|hello live\n");
  client->send("/live/abc/poll?ack=" + std::to_string(ack + 1));
  EXPECT_EQ(client->nextBody(), "live|" + std::to_string(ack + 1) + "\n");
  sender->send("/live/abc/say/1/hello%20live");
  EXPECT_EQ(sender->next(), framed("done|1\n"));
}

// The live routes are counted by name, the held polls as a gauge.
TEST_F(LiveE2E, TheStatusPortCountsTheLiveRoutesAndTheHeldPolls) {
  FakeHub hub(relayingHub());
  const std::uint16_t statusport = pickFreePort();
  startService(hub.port(), 60000, 1000, "statusport=" + std::to_string(statusport) + "\n");
  ASSERT_EQ(get("/abc/join/Bob").bytes, framed("0||"));
  ASSERT_TRUE(hub.waitForLoggedIn(1));
  const auto client = keptClient();
  client->send("/live/nobody/poll?ack=0");
  client->send("/live/abc/poll?ack=x");
  client->send("/live/abc/say/1/x");
  client->send("/live/abc/poll?ack=0&wait=0");
  for (int i = 0; i < 4; ++i) EXPECT_NE(client->next(), "") << i;
  std::uint64_t ack = 0;
  ASSERT_TRUE(pollUntil("abc", "2|Bob|x", ack));
  client->send("/live/abc/poll?ack=" + std::to_string(ack) + "&wait=20000");

  const auto deadline = Clock::now() + ServiceProcess::kPatience;
  prometheus::Exposition metrics;
  while (Clock::now() < deadline) {
    loopback::Peer scrape = connectWhenListening(statusport);
    ASSERT_TRUE(scrape.sendAll(request("/metrics")));
    const std::string reply = scrape.readUntilEnd(kPatienceMs);
    metrics = prometheus::parse(reply.substr(reply.find("\r\n\r\n") + 4));
    ASSERT_EQ(metrics.error, "");
    if (metrics.value("tolvane_live_polls_held") == 1.0) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(metrics.value("tolvane_live_polls_held"), 1.0);
  EXPECT_EQ(metrics.value("tolvane_requests_total{route=\"live_unknown\"}"), 1.0);
  EXPECT_EQ(metrics.value("tolvane_requests_total{route=\"live_refused\"}"), 1.0);
  EXPECT_EQ(metrics.value("tolvane_requests_total{route=\"live_say\"}"), 1.0);
  EXPECT_GE(metrics.value("tolvane_requests_total{route=\"live_poll\"}").value_or(0), 3.0);
  EXPECT_EQ(metrics.value("tolvane_web_users"), 1.0);
}

// The stop answers the held poll with what it has, and says the connection
// ends; the hub connection then closes as a client's normal end.
TEST_F(LiveE2E, SigtermAnswersAHeldPollBeforeTheServiceExits) {
  FakeHub hub(relayingHub());
  startService(hub.port());
  ASSERT_EQ(get("/abc/join/Bob").bytes, framed("0||"));
  ASSERT_TRUE(hub.waitForLoggedIn(1));
  std::uint64_t ack = 0;
  ASSERT_TRUE(pollUntil("abc", "Found a hub.", ack));
  takeAll("abc", ack);
  const auto client = keptClient();
  client->send("/live/abc/poll?ack=" + std::to_string(ack) + "&wait=20000");
  EXPECT_EQ(client->next(300), "");
  ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
  EXPECT_EQ(client->next(),
            expectedReply("200 OK", "live|" + std::to_string(ack) + "\n", /*close=*/true));
  EXPECT_EQ(client->peer().readUntilEnd(kPatienceMs), "");
  EXPECT_EQ(service_->waitForExit(), std::optional<int>(0));
  EXPECT_TRUE(hub.peer(0).waitForClientClose());
  EXPECT_FALSE(hub.peer(0).clientReset());
  service_.reset();
}

// The same bytes from a hub in windows-1251 to a web user of the live routes
// and one of the old routes: the live poll carries the operators, the topic
// beside its notice and the users' details, in UTF-8; the old poll is what
// it always was.
TEST_F(LiveE2E, OperatorsTopicAndUserDetailsReachALivePollAndNoOldOne) {
  FakeHub hub;
  startService(hub.port(), 60000, 1000, "hubencoding=CP1251\n");
  FakeHubPeer& live = createUser(hub, "abc", "Bob");
  FakeHubPeer& old = createUser(hub, "old", "Cy");
  std::uint64_t ack = 0;
  takeAll("abc", ack);  // the live routes taken from now on: nothing to catch up

  const std::string petr =
      "\xd0\x9f\xd1\x91\xd1\x82\xd1\x80";  // in UTF-8; \xcf\xb8\xf2\xf0 in 1251
  const std::string privet = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
  const std::string bytes =
      "$OpList Ann$$\xcf\xb8\xf2\xf0$$|$HubTopic \xcf\xf0\xe8\xe2\xe5\xf2 &#124; all|"
      "$MyINFO $ALL Ann away\x01\tnow\n<++ V:0.8>$ $LAN(T3)\x01$$1234$|$Hello Dee|<Ann> hi|";
  const std::string notice =
      "4||The server sent an unknown command: '$HubTopic " + privet + " &#124; all'.";
  old.send(bytes);
  EXPECT_EQ(collectEvents("old", 4),
            (std::vector<std::string>{notice, "5|Ann|", "5|Dee|", "2|Ann|hi"}));

  live.send(bytes);
  std::vector<std::string> seen;
  ASSERT_TRUE(pollUntil("abc", "|2|Ann|hi", ack, &seen));
  std::vector<std::string> expected{"9||Ann " + petr,
                                    notice,
                                    "10||" + privet + " | all",
                                    "5|Ann|1234 away\x01\tnow\\n<++ V:0.8>",
                                    "5|Dee|",
                                    "2|Ann|hi"};
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = std::to_string(ack - expected.size() + 1 + i) + "|" + expected[i];
  EXPECT_EQ(seen, expected);

  // An operator who just came is added to those known, as clients do.
  const std::string more = "$MyINFO $ALL Dee d$ $x$$5$|$OpList Dee$$|<Ann> bye|";
  old.send(more);
  EXPECT_EQ(collectEvents("old", 2), (std::vector<std::string>{"7|Dee|", "2|Ann|bye"}));
  live.send(more);
  seen.clear();
  ASSERT_TRUE(pollUntil("abc", "|2|Ann|bye", ack, &seen));
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(ack - 2) + "|7|Dee|5 d",
                                            std::to_string(ack - 1) + "|9||Ann " + petr + " Dee",
                                            std::to_string(ack) + "|2|Ann|bye"}));
}

// A body is never read as the next request: a head that announces one is
// answered 400 and its connection closed behind the reply, on a first
// request and on a kept one, the old routes' as the live ones'. What the
// body holds here is a whole request, which a proxy sharing its upstream
// connections would otherwise have had answered as nobody's.
TEST_F(LiveE2E, ARequestWithABodyIsRefusedAndItsConnectionClosed) {
  startService(9);
  const std::string smuggled = request("/live/nobody/leave");
  const struct {
    const char* name;
    std::string headers;
    bool refused;
  } cases[] = {
      {"Content-Length 0", "Content-Length: 0\r\n", false},
      {"Content-Length 5", "Content-Length: 5\r\n", true},
      {"Content-Length of the request behind",
       "Content-Length: " + std::to_string(smuggled.size()) + "\r\n", true},
      {"Transfer-Encoding chunked", "Transfer-Encoding: chunked\r\n", true},
  };
  const std::string refusal =
      "HTTP/1.1 400 Bad Request\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
      "Content-Type: text/plain\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"
      "bad|a request with a body\n";
  int refusedCount = 0;
  for (const auto& c : cases) {
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (kept ? " on a kept connection" : " as the first"));
      KeptClient client(connectClient());
      if (kept) {
        ASSERT_TRUE(client.send("/live/nobody/poll?ack=0"));
        ASSERT_EQ(client.next().substr(0, 22), "HTTP/1.1 404 Not Found");
      }
      ASSERT_TRUE(client.peer().sendAll("GET /live/nobody/poll?ack=0 HTTP/1.1\r\nHost: t\r\n" +
                                        c.headers + "\r\n" + smuggled));
      if (c.refused) {
        ++refusedCount;
        EXPECT_EQ(client.next(), refusal);
        EXPECT_EQ(client.peer().readUntilEnd(kPatienceMs), "");
      } else {
        EXPECT_EQ(client.next().substr(0, 22), "HTTP/1.1 404 Not Found");
        EXPECT_EQ(client.next().substr(0, 22), "HTTP/1.1 404 Not Found");  // the leave
      }
    }
  }
  // The old routes refuse it the same way, and create nobody.
  EXPECT_EQ(exchange("GET /new/join/Eve HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc").bytes, refusal);
  ++refusedCount;
  std::size_t at = 0;
  for (int i = 0; i < refusedCount; ++i) {
    at = service_->waitForOutput("* Refused a web request with a body.\n",
                                 ServiceProcess::kPatience, at) +
         1;
    ASSERT_NE(at, 0u) << "refusal " << i << " not logged: " << service_->output();
  }
  const std::string log = service_->output();
  EXPECT_EQ(log.find("* Refused a web request with a body.\n", at), std::string::npos) << log;
  EXPECT_EQ(log.find("New hub"), std::string::npos) << log;
}

}  // namespace
