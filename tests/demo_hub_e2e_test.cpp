// The built service against the built demo hub, both as child processes on
// loopback: two web users log in, chat in main chat and privately, a third is
// refused the nick in use, and a web user dropped by the service leaves the
// hub for the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/WebApiFixture.h"

using namespace tolvane;

namespace {

using namespace webapi_e2e;

// The service's hub time-out here: short, so that a web user that stops
// polling is dropped soon; the others are polled without pause.
constexpr int kHubTimeoutMs = 5000;

class DemoHubE2E : public WebApiE2E {
 protected:
  void SetUp() override {
    hub_ = std::make_unique<ServiceProcess>(TOLVANE_DEMO_HUB_EXE, hubDir_.path(),
                                            std::vector<std::string>{"0"});
    ASSERT_TRUE(hub_->started());
    const std::string prefix = "Tolvane demo hub listening on 127.0.0.1:";
    const std::size_t at = hub_->waitForOutput(prefix);
    ASSERT_NE(at, std::string::npos) << hub_->output() << hub_->errorOutput();
    ASSERT_NE(hub_->waitForOutput("\n", ServiceProcess::kPatience, at), std::string::npos);
    const int port = std::stoi(hub_->output().substr(at + prefix.size()));
    ASSERT_GT(port, 0);
    startService(port, kHubTimeoutMs);
  }

  void TearDown() override {
    WebApiE2E::TearDown();
    EXPECT_FALSE(hub_->waitForExit(0ms).has_value());
    EXPECT_EQ(hub_->errorOutput(), "");
  }

  // A request of the web user (each one polls too), its event lines kept in
  // seen_[cid]; false when it brought nothing new.
  bool request(const std::string& cid, const std::string& path = "") {
    const std::string body = pollBody("/" + cid + path);
    std::vector<std::string>& seen = seen_[cid];
    const std::size_t before = seen.size();
    for (std::size_t start = 0, end; start < body.size(); start = end + 1) {
      end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      if (end > start && body.compare(start, end - start, "0||") != 0)
        seen.push_back(body.substr(start, end - start));
    }
    return seen.size() > before;
  }
  // Polls the web user until one of its event lines passes the test.
  template <typename Test>
  bool pollFor(const std::string& cid, Test test) {
    const std::vector<std::string>& seen = seen_[cid];
    const auto deadline = Clock::now() + ServiceProcess::kPatience;
    for (std::size_t checked = 0; Clock::now() < deadline;) {
      for (; checked < seen.size(); ++checked) {
        if (test(seen[checked])) return true;
      }
      if (!request(cid)) std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool pollUntil(const std::string& cid, const std::string& line) {
    const bool found = pollFor(cid, [&](const std::string& seen) { return seen == line; });
    EXPECT_TRUE(found) << "no '" << line << "' for " << cid;
    return found;
  }
  bool saw(const std::string& cid, const std::string& line) {
    const std::vector<std::string>& seen = seen_[cid];
    return std::find(seen.begin(), seen.end(), line) != seen.end();
  }

  TempDir hubDir_;
  std::unique_ptr<ServiceProcess> hub_;
  std::map<std::string, std::vector<std::string>> seen_;
};

TEST_F(DemoHubE2E, TwoWebUsersChatThroughTheDemoHub) {
  ASSERT_EQ(get("/a1/join/alice").bytes, framed("0||"));
  ASSERT_TRUE(pollUntil("a1", "4||Now talking on 'Tolvane demo hub'."));
  ASSERT_TRUE(pollUntil("a1", "5|alice|")) << "its own information: in the list";
  EXPECT_TRUE(saw("a1", "5|DemoBot|"));
  ASSERT_TRUE(pollUntil("a1",
                        "2|DemoBot|Welcome to the Tolvane demo hub, alice! Say +help for "
                        "what this hub does."));

  ASSERT_EQ(get("/b1/join/bob").bytes, framed("0||"));
  ASSERT_TRUE(pollUntil("b1", "5|bob|"));
  EXPECT_TRUE(saw("b1", "5|alice|"));
  ASSERT_TRUE(pollUntil("a1", "5|bob|"));

  // Main chat reaches both, the sender too, with its text as written.
  request("a1", "/say/a%7Cb%24c%26amp%3B%20%3Cb%3Ex%3C%2Fb%3E");
  const std::string chat = "2|alice|a|b$c&amp; <b>x</b>";
  ASSERT_TRUE(pollUntil("a1", chat));
  ASSERT_TRUE(pollUntil("b1", chat));

  // A private message reaches its addressee only: bob's own later chat line
  // comes after it would have, had the hub sent it to bob as well.
  request("b1", "/pm/alice/psst%20alice");
  ASSERT_TRUE(pollUntil("a1", "3|bob|psst alice"));
  request("b1", "/say/done");
  ASSERT_TRUE(pollUntil("b1", "2|bob|done"));
  EXPECT_FALSE(saw("b1", "3|bob|psst alice"));

  // The bot's help goes to the asker alone.
  request("b1", "/say/%2Bhelp");
  auto isHelp = [](const std::string& line) {
    return line.rfind("2|DemoBot|This is a demo hub", 0) == 0;
  };
  EXPECT_TRUE(pollFor("b1", isHelp));
  request("b1", "/say/after%20help");
  ASSERT_TRUE(pollUntil("a1", "2|bob|after help"));
  EXPECT_EQ(std::count_if(seen_["a1"].begin(), seen_["a1"].end(), isHelp), 0);
}

TEST_F(DemoHubE2E, NickInUseIsRefusedAndADroppedWebUserLeavesTheHub) {
  ASSERT_EQ(get("/a1/join/alice").bytes, framed("0||"));
  ASSERT_TRUE(pollUntil("a1", "5|alice|"));
  ASSERT_EQ(get("/b1/join/bob").bytes, framed("0||"));
  ASSERT_TRUE(pollUntil("b1", "5|bob|"));
  ASSERT_TRUE(pollUntil("a1", "5|bob|"));

  ASSERT_EQ(get("/c1/join/Alice").bytes, framed("0||"));
  ASSERT_TRUE(pollUntil("c1", "4||This nick is already in use!"));
  ASSERT_TRUE(pollUntil("c1", "-1||")) << "the hub ended the connection";

  // bob stops polling; alice, polled all along, hears of its departure once
  // the service has dropped bob after the hub time-out.
  ASSERT_TRUE(pollUntil("a1", "6|bob|"));
  EXPECT_FALSE(saw("a1", "6|Alice|")) << "the refused nick never was in the list";
  EXPECT_NE(hub_->waitForOutput("bob left"), std::string::npos) << hub_->output();
}

}  // namespace
