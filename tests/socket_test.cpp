// Socket against real loopback connections: receive chunking, NUL bytes, the
// peer's end and reset, every way of ending up closed, port handling, listener
// restarts, start-up balance across moves, and the outbox.
#include "net/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Loopback.h"

namespace {

int fdOf(const Socket& socket) { return static_cast<int>(socket.handle()); }

// Bytes 1 to 251, never NUL (send stops there); 251 is prime, so a shifted or
// repeated block never lines up by accident.
std::string pattern(std::size_t length, std::size_t seed = 0) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i + seed) % 251 + 1);
  return bytes;
}

struct Connection {
  Socket socket;
  loopback::Peer peer;
};

Connection connectTo(loopback::Listener& listener) {
  Socket socket = Socket::connect("127.0.0.1", listener.port());
  loopback::Peer peer = listener.accept();
  return {std::move(socket), std::move(peer)};
}

// Every test leaves the socket library's start-ups as it found them.
class SocketTest : public testing::Test {
 protected:
  void SetUp() override { startupsBefore_ = platform::outstandingStartups(); }
  void TearDown() override { EXPECT_EQ(platform::outstandingStartups(), startupsBefore_); }

 private:
  int startupsBefore_ = 0;
};

TEST_F(SocketTest, ConnectsAndIsNonBlocking) {
  loopback::Listener listener;
  Connection c = connectTo(listener);
  ASSERT_TRUE(c.socket.isOpen());
  ASSERT_TRUE(c.peer.valid());
  EXPECT_NE(c.socket.handle(), platform::INVALID_SOCKET);
  EXPECT_TRUE(loopback::isNonBlocking(fdOf(c.socket)));
  c.socket.receive();  // nothing there: would-block, still open
  EXPECT_TRUE(c.socket.isOpen());
  EXPECT_EQ(c.socket.takeInbox(), "");
}

TEST_F(SocketTest, ReceiveMovesAtMost4096BytesPerCall) {
  loopback::Listener listener;
  Connection c = connectTo(listener);
  const std::string sent = pattern(10000);
  ASSERT_TRUE(c.peer.sendAll(sent));
  ASSERT_TRUE(loopback::waitForReadableBytes(fdOf(c.socket), sent.size()));

  std::string received;
  for (const std::size_t expected : {4096u, 4096u, 1808u, 0u}) {
    c.socket.receive();
    const std::string chunk = c.socket.takeInbox();
    EXPECT_EQ(chunk.size(), expected);
    EXPECT_TRUE(c.socket.isOpen());
    received += chunk;
  }
  EXPECT_EQ(received, sent);
}

TEST_F(SocketTest, NulBytesArriveWhole) {
  loopback::Listener listener;
  Connection c = connectTo(listener);
  const std::string sent("\0a\0\0b\0", 6);
  ASSERT_TRUE(c.peer.sendAll(sent));
  ASSERT_TRUE(loopback::waitForReadableBytes(fdOf(c.socket), sent.size()));
  c.socket.receive();
  EXPECT_EQ(c.socket.takeInbox(), sent);
}

TEST_F(SocketTest, BytesBeforeThePeersEndSurviveTheClose) {
  loopback::Listener listener;
  Connection c = connectTo(listener);
  ASSERT_TRUE(c.peer.sendAll("abc"));
  c.peer.close();
  ASSERT_TRUE(loopback::waitForPeerEnd(fdOf(c.socket)));

  c.socket.receive();
  EXPECT_TRUE(c.socket.isOpen()) << "the bytes come first, the end with the next call";
  c.socket.receive();
  EXPECT_FALSE(c.socket.isOpen());
  EXPECT_EQ(c.socket.handle(), platform::INVALID_SOCKET);
  EXPECT_EQ(c.socket.takeInbox(), "abc");
  EXPECT_EQ(c.socket.takeInbox(), "");
}

// A reset surfaces on whichever call comes next; the inbox keeps what it held.
TEST_F(SocketTest, ResetByThePeerClosesOnTheNextCall) {
  const std::pair<const char*, std::function<void(Socket&)>> calls[] = {
      {"receive", [](Socket& s) { s.receive(); }},
      {"send", [](Socket& s) { s.send("after the reset"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    loopback::Listener listener;
    Connection c = connectTo(listener);
    ASSERT_TRUE(c.peer.sendAll("hi"));
    ASSERT_TRUE(loopback::waitForReadableBytes(fdOf(c.socket), 2));
    c.socket.receive();
    c.peer.closeWithReset();
    ASSERT_TRUE(loopback::waitForError(fdOf(c.socket)));

    call(c.socket);
    EXPECT_FALSE(c.socket.isOpen());
    EXPECT_EQ(c.socket.takeInbox(), "hi");
  }
}

// Each row ends with a closed Socket. A closed Socket answers but makes no
// platform call: the last-error code set beforehand survives everything, and
// no descriptor is left behind by a failed creation or a close.
TEST_F(SocketTest, EveryClosedSocketAnswersAndTouchesNothing) {
  loopback::Listener peerListener;
  std::uint16_t refusingPort = 0;
  loopback::Peer portHolder = loopback::holdUnlistenedPort(&refusingPort);
  Socket holder = Socket::listen(0);
  ASSERT_TRUE(holder.isOpen());
  const int heldPort = platform::boundPort(holder.handle());

  const std::pair<const char*, std::function<Socket()>> makers[] = {
      {"host that does not resolve", [] { return Socket::connect("no-such-host.invalid", 80); }},
      {"connection refused", [&] { return Socket::connect("127.0.0.1", refusingPort); }},
      {"port another Socket listens on", [&] { return Socket::listen(heldPort); }},
      {"adopted INVALID_SOCKET", [] { return Socket::adopt(platform::INVALID_SOCKET); }},
      {"closed by its owner",
       [&] {
         Socket s = Socket::connect("127.0.0.1", peerListener.port());
         EXPECT_TRUE(s.isOpen());
         s.close();
         return s;
       }},
  };
  for (const auto& [name, make] : makers) {
    SCOPED_TRACE(name);
    const int descriptorsBefore = loopback::openDescriptorCount();
    {
      Socket s = make();
      EXPECT_EQ(loopback::openDescriptorCount(), descriptorsBefore);
      EXPECT_FALSE(s.isOpen());
      EXPECT_EQ(s.handle(), platform::INVALID_SOCKET);
      EXPECT_EQ(s.takeInbox(), "");
      EXPECT_EQ(s.pendingOutput(), 0u);

      constexpr int kUntouched = 4242;
      platform::WSASetLastError(kUntouched);
      s.receive();
      s.send("ignored");
      s.flush();
      s.close();
      EXPECT_FALSE(s.isOpen());
      EXPECT_EQ(s.pendingOutput(), 0u);
      EXPECT_EQ(platform::WSAGetLastError(), kUntouched) << "a platform call was made";
    }
    // Neither shutdown nor closesocket when a closed Socket is destroyed.
    EXPECT_EQ(platform::WSAGetLastError(), 4242);
    peerListener.accept(0);  // drop what the last row connected, if anything
  }
}

TEST_F(SocketTest, OnlyTheLow16BitsOfAPortCount) {
  loopback::Listener listener;
  Socket connected = Socket::connect("127.0.0.1", listener.port() + 0x10000);
  EXPECT_TRUE(connected.isOpen());
  EXPECT_TRUE(listener.accept().valid());

  Socket listening = Socket::listen(70000);
  if (!listening.isOpen() && loopback::plainBindInUse(4464)) {
    GTEST_SKIP() << "port 4464 is taken on this machine";
  }
  ASSERT_TRUE(listening.isOpen());
  EXPECT_EQ(platform::boundPort(listening.handle()), 4464);
}

TEST_F(SocketTest, ListenerIsNonBlockingAndAdoptionReceivesWhatWaits) {
  Socket listener = Socket::listen(0);
  ASSERT_TRUE(listener.isOpen());
  ASSERT_TRUE(loopback::isNonBlocking(fdOf(listener)));
  EXPECT_FALSE(Socket::adopt(platform::accept(listener.handle())).isOpen()) << "nobody waiting";

  loopback::Peer client = loopback::connectTo(platform::boundPort(listener.handle()));
  ASSERT_TRUE(client.sendAll("GET /1 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(loopback::waitForConnection(fdOf(listener)));
  const SOCKET accepted = platform::accept(listener.handle());
  ASSERT_NE(accepted, platform::INVALID_SOCKET);
  ASSERT_EQ(setNonBlocking(accepted), 0);
  ASSERT_TRUE(loopback::waitForReadableBytes(static_cast<int>(accepted), 19));

  Socket adopted = Socket::adopt(accepted);
  EXPECT_TRUE(adopted.isOpen());
  EXPECT_EQ(adopted.handle(), accepted);
  EXPECT_EQ(adopted.takeInbox(), "GET /1 HTTP/1.1\r\n\r\n");
}

// A listener given an address takes connections there and only there; the
// plain listener stays on the any-address.
TEST_F(SocketTest, ListenerOnOneAddress) {
  Socket loopbackOnly = Socket::listenOn("127.0.0.1", 0);
  ASSERT_TRUE(loopbackOnly.isOpen());
  EXPECT_EQ(loopback::localAddress(fdOf(loopbackOnly)), "127.0.0.1");
  const std::uint16_t port = platform::boundPort(loopbackOnly.handle());
  loopback::Peer client = loopback::connectTo(port);
  EXPECT_TRUE(client.valid());
  EXPECT_TRUE(loopback::waitForConnection(fdOf(loopbackOnly)));
  EXPECT_FALSE(Socket::listenOn("127.0.0.1", port).isOpen()) << "the port is taken there";

  Socket everywhere = Socket::listen(0);
  ASSERT_TRUE(everywhere.isOpen());
  EXPECT_EQ(loopback::localAddress(fdOf(everywhere)), "0.0.0.0");
}

// A service that served a connection and closed it first leaves that
// connection in TIME_WAIT on its port; restarted at once, it must listen again.
TEST_F(SocketTest, ListenerPortBindsAgainRightAfterServedConnections) {
  std::uint16_t port = 0;
  {
    Socket listener = Socket::listen(0);
    ASSERT_TRUE(listener.isOpen());
    port = platform::boundPort(listener.handle());
    loopback::Peer client = loopback::connectTo(port);
    ASSERT_TRUE(loopback::waitForConnection(fdOf(listener)));
    const SOCKET accepted = platform::accept(listener.handle());
    setNonBlocking(accepted);
    Socket served = Socket::adopt(accepted);
    ASSERT_TRUE(served.isOpen());
    served.send("reply");
    served.close();  // the service closes first
    EXPECT_EQ(client.readUntilEnd(loopback::kPatience), "reply");
  }
  ASSERT_TRUE(loopback::plainBindInUse(port)) << "the old connection should still hold the port";

  Socket restarted = Socket::listen(port);
  ASSERT_TRUE(restarted.isOpen());
  EXPECT_EQ(platform::boundPort(restarted.handle()), port);
}

TEST_F(SocketTest, StartupsBalanceThroughMoves) {
  loopback::Listener peerListener;
  const int base = platform::outstandingStartups();
  {
    std::vector<Socket> sockets;
    sockets.push_back(Socket::connect("127.0.0.1", peerListener.port()));
    sockets.push_back(Socket::listen(0));
    sockets.push_back(Socket::adopt(platform::INVALID_SOCKET));
    sockets.push_back(Socket::connect("no-such-host.invalid", 1));
    EXPECT_EQ(platform::outstandingStartups(), base + 4);

    Socket moved(std::move(sockets[0]));  // moved-from shell holds nothing
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(platform::outstandingStartups(), base + 4);

    sockets[1] = std::move(sockets[2]);  // the listener it held is ended here
    EXPECT_EQ(platform::outstandingStartups(), base + 3);

    Socket& alias = moved;
    moved = std::move(alias);  // moving onto itself keeps it
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(platform::outstandingStartups(), base + 3);
  }
  EXPECT_EQ(platform::outstandingStartups(), base);
}

TEST_F(SocketTest, SendStopsAtTheFirstNulAndEmptyTextsChangeNothing) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"", ""},
      {std::string_view(), ""},
      {std::string_view("ab\0cd", 5), "ab"},
      {"plain", "plain"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(expected);
    loopback::Listener listener;
    Connection c = connectTo(listener);
    c.socket.send(text);
    EXPECT_TRUE(c.socket.isOpen());
    EXPECT_EQ(c.socket.pendingOutput(), 0u);
    c.socket.close();
    EXPECT_EQ(c.peer.readUntilEnd(loopback::kPatience), expected);
  }
}

// The peer advertises a small window, so a large text cannot all be taken
// at once whatever the machine's buffer limits are.
constexpr int kSmallWindow = 64 * 1024;
constexpr std::size_t kLarge = 16 * 1024 * 1024;

// Drains the peer while the owner keeps flushing, as the main loop would.
std::string flushWhileReading(Socket& socket, loopback::Peer& peer, std::size_t total) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received.size() < total && std::chrono::steady_clock::now() < deadline) {
    socket.flush();
    received += peer.readSome(10);
  }
  return received;
}

TEST_F(SocketTest, OutboxKeepsWhatThePlatformDidNotTakeAndSendsItInOrder) {
  loopback::Listener listener(kSmallWindow);
  Connection c = connectTo(listener);
  const std::string first = pattern(kLarge);
  c.socket.send(first);
  ASSERT_TRUE(c.socket.isOpen());
  ASSERT_GT(c.socket.pendingOutput(), 0u);

  // Room opens up once the peer reads, and later texts queue behind the
  // waiting bytes instead of using it.
  std::string received = c.peer.readSome(loopback::kPatience);
  ASSERT_FALSE(received.empty());
  std::string expected = first;
  for (int i = 0; i < 8; ++i) {
    const std::string later = pattern(100000, static_cast<std::size_t>(i) + 1);
    c.socket.send(later);
    expected += later;
    received += c.peer.readSome(10);
  }
  received += flushWhileReading(c.socket, c.peer, expected.size() - received.size());

  EXPECT_TRUE(c.socket.isOpen());
  EXPECT_EQ(c.socket.pendingOutput(), 0u);
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "bytes reordered or corrupted";
}

TEST_F(SocketTest, CloseDiscardsTheOutbox) {
  loopback::Listener listener(kSmallWindow);
  Connection c = connectTo(listener);
  const std::string sent = pattern(kLarge);
  c.socket.send(sent);
  ASSERT_GT(c.socket.pendingOutput(), 0u);

  c.socket.close();
  EXPECT_EQ(c.socket.pendingOutput(), 0u);
  c.socket.flush();
  const std::string received = c.peer.readUntilEnd(loopback::kPatience);
  EXPECT_LT(received.size(), sent.size());
  EXPECT_TRUE(received == sent.substr(0, received.size()));
}

}  // namespace
