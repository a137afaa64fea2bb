// A web connection's reply on a real loopback connection whose client reads
// as fast as it can: each start or drain writes at most Socket::kSendBudget
// bytes, however much the system would take, and the reply (from memory, a
// poll body made as it goes, or a head and a file from its descriptor) still
// arrives whole and in order; a client that goes away loses its reply; a
// kept connection's replies leave at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <deque>
#include <string>
#include <utility>

#include "gateway/api/PollReply.h"
#include "gateway/http/WebConnection.h"
#include "gateway/users/LiveEvents.h"
#include "gateway/users/PollBody.h"
#include "net/Socket.h"
#include "platform/Files.h"
#include "platform/ProcessSetup.h"
#include "platform/SocketCalls.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

constexpr std::uint64_t kDeadline = 1000;
constexpr std::size_t kBig = 3 * 1024 * 1024;

std::string pattern(std::size_t length, std::size_t seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i + seed) % 251);
  return bytes;
}

// The service's end (roomy enough to take a whole reply at once) and a
// client with a roomy window.
struct Ends {
  WebConnection connection;
  loopback::Peer client;
};

Ends connect() {
  std::uint32_t address = platform::loopbackAddress();
  Socket listener = Socket::listen(0, 4, address);
  EXPECT_TRUE(listener.isOpen());
  loopback::Peer client = loopback::connectTo(platform::localPort(listener.handle()));
  const int roomy = 16 * 1024 * 1024;
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy);
  EXPECT_TRUE(loopback::waitForConnection(listener.handle()));
  const platform::OpenResult accepted = platform::acceptConnection(listener.handle());
  EXPECT_NE(accepted.handle, platform::kNoSocket);
  ::setsockopt(accepted.handle, SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy);
  return Ends{WebConnection(Socket::adopt(accepted.handle), kDeadline), std::move(client)};
}

// Everything the client can read now; loopback delivers a send at once.
std::string readNow(loopback::Peer& client) {
  std::string got;
  for (std::string chunk; !(chunk = client.readSome(0)).empty();) got += chunk;
  return got;
}

// Drains as the turn loop would, one call per turn, checking each call's
// share; returns everything the client read.
std::string drainInShares(Ends& ends, std::size_t expected) {
  std::string received = readNow(ends.client);
  EXPECT_LE(received.size(), Socket::kSendBudget) << "the start wrote past its share";
  for (int turn = 0; turn < 10000 && ends.connection.phase() == WebConnection::Phase::Replying;
       ++turn) {
    ends.connection.drainReply();
    const std::string share = readNow(ends.client);
    EXPECT_LE(share.size(), Socket::kSendBudget) << "turn " << turn;
    received += share;
  }
  received += ends.client.readUntilEnd(loopback::kPatience);
  EXPECT_EQ(received.size(), expected);
  return received;
}

TEST(WebConnectionReplyTest, ABigReplyGoesOutAShareAPerTurnWholeAndInOrder) {
  Ends ends = connect();
  const std::string reply = pattern(kBig, 1);
  ends.connection.startReply(reply, kDeadline);
  const std::string received = drainInShares(ends, reply.size());
  EXPECT_TRUE(received == reply) << "bytes reordered, corrupted or missing";
  EXPECT_EQ(ends.connection.phase(), WebConnection::Phase::Finished);
  EXPECT_FALSE(ends.connection.replyLost());
}

TEST(WebConnectionReplyTest, APollBodyIsMadeAsItGoesOutAndIsTheSameBytes) {
  Ends ends = connect();
  std::deque<HubEvent> events;
  for (int i = 0; i < 3000; ++i) {
    events.push_back(
        {HubEventType::Chat, "n" + std::to_string(i), pattern(1000, static_cast<std::size_t>(i))});
  }
  const std::string head = "head\r\n\r\n";
  const std::string reply = head + pollBody(events, true);
  LiveEvents store;
  store.add(std::move(events));
  ends.connection.startLiveReply(
      head, pollReply(store.reply(true, false, LiveBodyWriter::Form::Old)), kDeadline, false);
  const std::string received = drainInShares(ends, reply.size());
  EXPECT_TRUE(received == reply) << "bytes reordered, corrupted or missing";
  EXPECT_FALSE(ends.connection.replyLost());
}

// A live reply shares its events: starting it copies none (the texts are
// shared by no one more), it goes out whole after a later poll has
// acknowledged every event, and once out its events are gone.
TEST(WebConnectionReplyTest, ALiveReplySharesItsEventsAndLetsGoOfThemOnceOut) {
  Ends ends = connect();
  LiveEvents live;
  std::deque<HubEvent> events;
  for (int i = 0; i < 3000; ++i) {
    events.push_back(
        {HubEventType::Chat, "n" + std::to_string(i), pattern(1000, static_cast<std::size_t>(i))});
  }
  live.add(std::move(events));
  const std::string head = "head\r\n\r\n";
  const std::string reply = head + pollBody(live.copyWaiting(), true, live.numbering());
  std::shared_ptr<LiveEvent> link = live.oldest();
  const std::weak_ptr<LiveEvent> first = link;
  while (link->next != nullptr) link = link->next;
  const std::weak_ptr<LiveEvent> last = link;
  const SharedText lastText = link->event.second;
  link.reset();
  const std::uint32_t shares = lastText.shares();
  ends.connection.startLiveReply(head, pollReply(live.reply(true)), kDeadline, false);
  EXPECT_EQ(lastText.shares(), shares) << "an event was copied";
  ASSERT_EQ(live.acknowledge(3000), LiveEvents::Ack::Taken);
  const std::string received = drainInShares(ends, reply.size());
  EXPECT_TRUE(received == reply) << "bytes reordered, corrupted or missing";
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(last.expired());
}

TEST(WebConnectionReplyTest, AFileFollowsItsHeadFromItsDescriptor) {
  TempDir dir;
  const std::string file = pattern(kBig, 2);
  dir.writeFile("big.js", file);
  platform::OpenFile opened = platform::openFileBeneath(dir.path(), "big.js");
  ASSERT_TRUE(opened.isOpen());
  Ends ends = connect();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3145728\r\n\r\n";
  ends.connection.startReply(head, std::move(opened), kDeadline);
  const std::string received = drainInShares(ends, head.size() + file.size());
  EXPECT_TRUE(received == head + file) << "bytes reordered, corrupted or missing";
  EXPECT_FALSE(ends.connection.replyLost());
}

TEST(WebConnectionReplyTest, AClientThatGoesAwayLosesItsReply) {
  // As the service does: sendfile to a peer that went away would raise it.
  platform::ignoreBrokenPipe();
  for (const bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    TempDir dir;
    dir.writeFile("big.js", pattern(kBig, 3));
    Ends ends = connect();
    if (fromFile) {
      ends.connection.startReply("head\r\n\r\n", platform::openFileBeneath(dir.path(), "big.js"),
                                 kDeadline);
    } else {
      ends.connection.startReply(pattern(kBig, 3), kDeadline);
    }
    ends.client.closeWithReset();
    for (int turn = 0; turn < 100 && ends.connection.phase() == WebConnection::Phase::Replying;
         ++turn)
      ends.connection.drainReply();
    EXPECT_EQ(ends.connection.phase(), WebConnection::Phase::Finished);
    EXPECT_TRUE(ends.connection.replyLost());
  }
}

// A kept connection's replies leave at once: held back for the client's
// acknowledgement of the one before, a small reply would wait as long as
// the client delays it (40 ms on Linux) behind each poll.
TEST(WebConnectionReplyTest, AKeptConnectionsRepliesLeaveAtOnce) {
  Ends ends = connect();
  ends.connection.startLiveReply("head\r\n\r\n", pollReply(LiveBodyWriter(nullptr, 0, 0, 0, false)),
                                 kDeadline, true);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(ends.connection.handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);
  EXPECT_EQ(readNow(ends.client), "head\r\n\r\nlive|0\n");
  EXPECT_EQ(ends.connection.phase(), WebConnection::Phase::Reading) << "kept for the next";
}

}  // namespace
