// The web API in-process: the poll body's lines and escapes, and the per-turn
// service of the web users (one event per web user and turn, traces dropped,
// the time-out across the tick counter's wrap, one drop per turn in CID
// order). The routes themselves are driven end to end in web_api_e2e_test.
#include "gateway/PollReply.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gateway/WebApi.h"
#include "gateway/WebUserRegistry.h"
#include "net/Socket.h"
#include "platform/Platform.h"
#include "tests/support/FakeHub.h"
#include "tests/support/Loopback.h"

using namespace std::string_literals;

namespace {

struct EscapeCase {
  std::string text;
  std::string escaped;
};

const EscapeCase escapeCases[] = {
    {"", ""},
    {"hi", "hi"},
    {"\\", "\\\\"},
    {"\n", "\\n"},
    {"\r", "\\r"},
    // Backslash, line feed, carriage return: six characters.
    {"\\\n\r", "\\\\\\n\\r"},
    // A backslash before an n stays apart from an escaped line feed.
    {"\\n", "\\\\n"},
    {"a\r\nb", "a\\r\\nb"},
    {"\\\\", "\\\\\\\\"},
    // Bars, tabs and other bytes pass as they are.
    {"a|b\t$\xff", "a|b\t$\xff"},
};

TEST(PollText, EscapesBackslashFirstThenLineFeedAndCarriageReturn) {
  for (const EscapeCase& c : escapeCases) {
    std::string text = c.text;
    escapePollText(text);
    EXPECT_EQ(text, c.escaped) << "text '" << c.text << "'";
  }
}

TEST(PollBody, NothingPendingIsTheHeadLineAlone) {
  std::deque<HubEvent> pending;
  EXPECT_EQ(takePendingLines(pending), "0||\n");
}

TEST(PollBody, OneLinePerEventOldestFirstAndPendingEmptied) {
  std::deque<HubEvent> pending = {
      {HubEventType::Chat, "Bob", "hi"},
      {HubEventType::Private, "Ann", "line1\nline2"},
      {HubEventType::Notice, "", "Found a hub."},
      {HubEventType::Join, "Cy", ""},
      {HubEventType::Quit, "Cy", ""},
      {HubEventType::Update, "Dee", ""},
      {HubEventType::PasswordRequest, "", ""},
      // The first text is sent unchanged, escapes and bars included.
      {HubEventType::Chat, "a\\b|c", "x|y\\"},
  };
  EXPECT_EQ(takePendingLines(pending),
            "0||\n"
            "2|Bob|hi\n"
            "3|Ann|line1\\nline2\n"
            "4||Found a hub.\n"
            "5|Cy|\n"
            "6|Cy|\n"
            "7|Dee|\n"
            "8||\n"
            "2|a\\b|c|x|y\\\\\n");
  EXPECT_TRUE(pending.empty());
}

// ---- The per-turn service and the hub identity in the log ----------------

// Hub clients whose hub refuses connections, so that each one's queue holds
// just its "CONN" trace plus what a test pushes.
class WebUsers : public testing::Test {
 protected:
  void SetUp() override {
    platform::setTickCountOffset(0);
    settings_.hubaddress = "127.0.0.1";
    settings_.hubport = refusedPort_;
    settings_.hubtimeout = 1000;
    settings_.webtimeout = 5000;
  }
  void TearDown() override { platform::setTickCountOffset(0); }

  WebUser& addUser(const std::string& cid, std::uint32_t lastRequestTick) {
    WebUser& user = registry_[cid];
    user.hub = std::make_unique<HubClient>(settings_.hubaddress.c_str(), settings_.hubport, "nick",
                                           settings_.hubshare);
    user.lastRequestTick = lastRequestTick;
    return user;
  }

  // Makes GetTickCount read about `now` from here on.
  static void setTickCountNear(std::uint32_t now) {
    platform::setTickCountOffset(0);
    platform::setTickCountOffset(now - platform::GetTickCount());
  }

  std::uint16_t refusedPort_ = 0;
  loopback::Peer portHolder_ = loopback::holdUnlistenedPort(&refusedPort_);
  ServiceSettings settings_;
  WebUserRegistry registry_;
};

TEST_F(WebUsers, MovesOneEventPerTurnAndDiscardsNoneAndTraces) {
  WebUser& user = addUser("abc", platform::GetTickCount());
  user.hub->pushEvent(HubEventType::Chat, "Ann", "one");
  user.hub->pushEvent(HubEventType::Trace, "SEND", "x");
  user.hub->pushEvent(HubEventType::Join, "Cy", "");
  // Queue: CONN trace, chat, trace, join; then nothing.
  const std::size_t pendingAfterTurn[] = {0, 1, 1, 2, 2};
  for (std::size_t turn = 0; turn < std::size(pendingAfterTurn); ++turn) {
    serviceWebUsers(registry_, settings_);
    EXPECT_EQ(user.pending.size(), pendingAfterTurn[turn]) << "turn " << turn;
  }
  ASSERT_EQ(user.pending.size(), 2u);
  EXPECT_EQ(user.pending[0].second, "one");
  EXPECT_EQ(user.pending[1].type, HubEventType::Join);
}

struct TimeOutCase {
  std::uint32_t now;
  std::uint32_t lastRequestTick;
  std::int32_t hubtimeout;
  bool dropped;
};

// The silence is the unsigned 32-bit difference, and the time-out is taken
// as unsigned, so -1 means never. Ticks move on while a case runs, hence
// margins of seconds.
const TimeOutCase timeOutCases[] = {
    {100000, 100000, 60000, false},
    {100000, 20000, 60000, true},
    {0x00000100u, 0xFFFFFF00u, 60000, false},  // 512 ms across the wrap
    {0x00100000u, 0xFFFFFF00u, 60000, true},   // about 1049 s across the wrap
    {0x00100000u, 0xFFFFFF00u, -1, false},
    {0xFFFFFF00u, 0x00000100u, 60000, true},   // a tick "ahead" is a silence of years
};

TEST_F(WebUsers, TimeOutIsTheUnsignedTickDifference) {
  for (const TimeOutCase& c : timeOutCases) {
    registry_.clear();
    settings_.hubtimeout = c.hubtimeout;
    setTickCountNear(c.now);
    addUser("abc", c.lastRequestTick);
    testing::internal::CaptureStdout();
    serviceWebUsers(registry_, settings_);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(registry_.empty(), c.dropped) << std::hex << "now " << c.now << " last " << c.lastRequestTick;
    EXPECT_EQ(log.find("(timeout from web user)") != std::string::npos, c.dropped);
  }
}

TEST_F(WebUsers, DropsOnePerTurnInByteOrderOfCidsAndServesNoneAfterIt) {
  const std::uint32_t longAgo = platform::GetTickCount() - 100000;
  // Byte order: "B" (0x42) before "a", "a" before "ab", and 0xFF last; the
  // web user "fresh" polled just now and stays.
  for (const char* cid : {"\xff", "ab", "a", "B"}) addUser(cid, longAgo);
  addUser("fresh", platform::GetTickCount());

  for (const std::string dropped : {"B", "a", "ab", "\xff"}) {
    testing::internal::CaptureStdout();
    serviceWebUsers(registry_, settings_);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(registry_.count(dropped), 0u) << dropped;
    // Each holds only its CONN trace until its first popEvent; those behind
    // the dropped web user were not served in this turn.
    for (const auto& [cid, user] : registry_) {
      if (cid > dropped) {
        EXPECT_EQ(user.hub->queuedEvents(), 1u) << "web user " << cid;
      }
    }
  }
  ASSERT_EQ(registry_.size(), 1u);
  EXPECT_EQ(registry_.at("fresh").hub->queuedEvents(), 0u);
}

// One web connection as the turn loop hands it over: accepted, non-blocking,
// adopted, with the client's request already sent.
struct WebConnection {
  loopback::Peer client;
  Socket server = Socket::adopt(platform::INVALID_SOCKET);
};

WebConnection connectWeb(Socket& listener, const std::string& request) {
  WebConnection connection;
  connection.client = loopback::connectTo(platform::boundPort(listener.handle()));
  EXPECT_TRUE(connection.client.sendAll(request));
  EXPECT_TRUE(loopback::waitForConnection(static_cast<int>(listener.handle())));
  const SOCKET accepted = platform::accept(listener.handle());
  setNonBlocking(accepted);
  connection.server = Socket::adopt(accepted);
  return connection;
}

// The reply the client gets once the service closed the connection.
std::string answer(WebConnection& connection) {
  connection.server.close();
  return connection.client.readUntilEnd(loopback::kPatience);
}

std::string hex(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
  return text;
}

TEST_F(WebUsers, LogNamesTheHubClientByItsWholeAddress) {
  Socket listener = Socket::listen(0);
  ASSERT_TRUE(listener.isOpen());
  WebConnection connection = connectWeb(listener, "GET /abc/join/Bob HTTP/1.1\r\n\r\n");
  testing::internal::CaptureStdout();
  handleWebRequest(connection.server, registry_, settings_);
  const std::string created = testing::internal::GetCapturedStdout();
  ASSERT_EQ(registry_.count("abc"), 1u);
  const std::string identity = hex(registry_.at("abc").hub.get());
  EXPECT_NE(created.find(" * New hub 0x" + identity + " for user CID 'abc' (nick 'Bob').\n"),
            std::string::npos)
      << created;

  registry_.at("abc").lastRequestTick = platform::GetTickCount() - 100000;
  testing::internal::CaptureStdout();
  serviceWebUsers(registry_, settings_);
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(7),
            " * Dropping hub " + identity + " (timeout from web user).\n");
  EXPECT_TRUE(registry_.empty());
}

// What a poll's own pump receives is parsed into the hub client's queue and
// reaches a later poll, not this one.
TEST_F(WebUsers, EventsReceivedByThePollsOwnPumpComeInALaterPoll) {
  FakeHub hub;
  settings_.hubport = hub.port();
  Socket listener = Socket::listen(0);
  ASSERT_TRUE(listener.isOpen());
  WebUser& user = addUser("abc", platform::GetTickCount());
  ASSERT_TRUE(hub.waitForConnections(1));
  ASSERT_EQ(user.hub->popEvent().first, "CONN");

  ASSERT_TRUE(hub.peer(0).sendNow("<Ann> hi|"));
  ASSERT_TRUE(loopback::waitForReadableBytes(static_cast<int>(user.hub->socket().handle()), 9));
  WebConnection first = connectWeb(listener, "GET /abc HTTP/1.1\r\n\r\n");
  testing::internal::CaptureStdout();
  handleWebRequest(first.server, registry_, settings_);
  testing::internal::GetCapturedStdout();
  const std::string firstReply = answer(first);
  EXPECT_EQ(firstReply.substr(firstReply.find("\r\n\r\n") + 4), "0||\n");
  EXPECT_EQ(user.hub->queuedEvents(), 2u);  // the RECV trace and the chat line

  serviceWebUsers(registry_, settings_);
  serviceWebUsers(registry_, settings_);
  WebConnection second = connectWeb(listener, "GET /abc HTTP/1.1\r\n\r\n");
  testing::internal::CaptureStdout();
  handleWebRequest(second.server, registry_, settings_);
  testing::internal::GetCapturedStdout();
  const std::string reply = answer(second);
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "0||\n2|Ann|hi\n");
}

}  // namespace
