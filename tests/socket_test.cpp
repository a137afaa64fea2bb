// Socket against real loopback connections: the non-blocking connect and its
// refusal, receiving whole and within a budget, the peer's end (with a reply
// still going out) and reset, every way of ending up closed, descriptors
// across moves, listener restarts, the outbox under a peer that reads slowly,
// the budget of one send or flush, and a file sent behind the outbox.
#include "net/Socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Poller.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"

using namespace tolvane;

namespace {

// Every byte value, NUL included; 251 is prime, so a shifted or repeated
// block never lines up by accident.
std::string pattern(std::size_t length, std::size_t seed = 0) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i + seed) % 251);
  return bytes;
}

// Waits, as the turn loop would, until a connecting socket is writable, then
// finishes the connect; false when it failed.
bool finishWhenWritable(Socket& socket) {
  if (!socket.isConnecting()) return socket.isOpen();
  platform::Poller poller;
  std::vector<platform::Readiness> ready;
  EXPECT_TRUE(poller.watch(socket.handle(), platform::kWritable, 1));
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(loopback::kPatience);
  while (ready.empty() && std::chrono::steady_clock::now() < deadline) poller.wait(ready, 50);
  EXPECT_FALSE(ready.empty()) << "never writable";
  return socket.finishConnect();
}

// Receives until the inbox holds `size` bytes or the peer's end has come.
void receiveUntil(Socket& socket, std::size_t size) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(loopback::kPatience);
  while (socket.isOpen() && !socket.peerEnded() && socket.inbox().size() < size &&
         std::chrono::steady_clock::now() < deadline) {
    if (socket.receive() == 0) loopback::waitForReadableBytes(socket.handle(), 1, 10);
  }
}

struct Connection {
  Socket socket;
  loopback::Peer peer;
};

Connection connectTo(loopback::Listener& listener) {
  Connection c{Socket::connect(platform::loopbackAddress(), listener.port()), loopback::Peer()};
  c.peer = listener.accept();
  EXPECT_TRUE(finishWhenWritable(c.socket));
  return c;
}

TEST(SocketConnectTest, ConnectsWithoutWaitingAndSendsWhatWasQueuedMeanwhile) {
  loopback::Listener listener;
  Socket socket = Socket::connect(platform::loopbackAddress(), listener.port());
  ASSERT_TRUE(socket.isOpen()) << platform::errorText(socket.error());
  EXPECT_TRUE(loopback::isNonBlocking(socket.handle()));
  const bool wasConnecting = socket.isConnecting();
  socket.send(std::string_view("early\0", 6));
  if (wasConnecting) {
    EXPECT_EQ(socket.pendingOutput(), 6u) << "kept until the connect stands";
  }

  EXPECT_TRUE(finishWhenWritable(socket));
  EXPECT_FALSE(socket.isConnecting());
  EXPECT_EQ(socket.pendingOutput(), 0u);
  EXPECT_EQ(socket.error(), 0);
  socket.close();
  EXPECT_EQ(listener.accept().readUntilEnd(loopback::kPatience), std::string("early\0", 6));
}

// Each row ends with a closed Socket. A closed Socket answers every call and
// does nothing; a failed creation leaves no descriptor behind.
TEST(SocketClosedTest, EveryClosedSocketAnswersAndDoesNothing) {
  loopback::Listener peerListener;
  std::uint16_t refusingPort = 0;
  loopback::Peer portHolder = loopback::holdUnlistenedPort(&refusingPort);
  Socket holder = Socket::listen(0, 16);
  ASSERT_TRUE(holder.isOpen());
  const std::uint16_t heldPort = platform::localPort(holder.handle());

  struct Case {
    const char* name;
    std::function<Socket()> make;
    int error;
  };
  const Case cases[] = {
      {"never opened", [] { return Socket(); }, 0},
      {"connection refused",
       [&] {
         Socket s = Socket::connect(platform::loopbackAddress(), refusingPort);
         EXPECT_FALSE(finishWhenWritable(s));
         return s;
       },
       ECONNREFUSED},
      {"port another socket listens on", [&] { return Socket::listen(heldPort, 16); }, EADDRINUSE},
      {"adopted nothing", [] { return Socket::adopt(platform::kNoSocket); }, 0},
      {"closed twice by its owner",
       [&] {
         Socket s = connectTo(peerListener).socket;
         EXPECT_TRUE(s.isOpen());
         s.close();
         s.close();
         return s;
       },
       0},
      {"moved from",
       [&] {
         Socket s = connectTo(peerListener).socket;
         Socket taker(std::move(s));
         return s;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int descriptorsBefore = loopback::openDescriptorCount();
    Socket s = c.make();
    EXPECT_EQ(loopback::openDescriptorCount(), descriptorsBefore);
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(s.handle(), platform::kNoSocket);
    EXPECT_EQ(s.error(), c.error) << platform::errorText(s.error());
    EXPECT_EQ(s.receive(), 0u);
    s.send("ignored");
    s.flush();
    EXPECT_EQ(s.pendingOutput(), 0u);
    EXPECT_EQ(s.takeInbox(), "");
    EXPECT_FALSE(s.finishConnect());
    s.close();
    EXPECT_EQ(s.error(), c.error);
  }
  EXPECT_EQ(platform::errorText(ECONNREFUSED), "Connection refused");
}

TEST(SocketReceiveTest, EveryByteArrivesWholeAndInOrder) {
  loopback::Listener listener;
  Connection c = connectTo(listener);
  const std::string sent = pattern(10000);
  ASSERT_TRUE(c.peer.sendAll(sent));
  receiveUntil(c.socket, sent.size());
  EXPECT_TRUE(c.socket.isOpen());
  EXPECT_TRUE(c.socket.takeInbox() == sent) << "bytes lost, reordered or cut at a NUL";
  EXPECT_EQ(c.socket.takeInbox(), "") << "taken already";
  EXPECT_EQ(c.socket.receive(), 0u) << "nothing more waits";
  EXPECT_TRUE(c.socket.isOpen());
}

// A busy peer cannot make one call take everything; the rest waits for the next.
TEST(SocketReceiveTest, ABudgetStopsAReceiveEarly) {
  loopback::Listener listener;
  Connection c = connectTo(listener);
  const std::string sent = pattern(40000);
  ASSERT_TRUE(c.peer.sendAll(sent));
  ASSERT_TRUE(loopback::waitForReadableBytes(c.socket.handle(), sent.size()));
  const std::size_t first = c.socket.receive(1);
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, sent.size());
  EXPECT_EQ(c.socket.inbox().size(), first);
  receiveUntil(c.socket, sent.size());
  EXPECT_TRUE(c.socket.takeInbox() == sent);
}

// A client that half-closes after its request still gets the reply.
TEST(SocketReceiveTest, ThePeersEndKeepsItsBytesAndTheSocketOpenForAReply) {
  loopback::Listener listener;
  Connection c = connectTo(listener);
  ASSERT_TRUE(c.peer.sendAll("abc"));
  platform::shutdownSending(c.peer.fd());
  receiveUntil(c.socket, 4);
  ASSERT_TRUE(c.socket.peerEnded());
  EXPECT_TRUE(c.socket.isOpen());
  EXPECT_EQ(c.socket.error(), 0);
  EXPECT_EQ(c.socket.inbox(), "abc");
  EXPECT_EQ(c.socket.receive(), 0u) << "nothing after the end";

  c.socket.send("reply");
  EXPECT_EQ(c.socket.pendingOutput(), 0u);
  c.socket.close();
  EXPECT_EQ(c.peer.readUntilEnd(loopback::kPatience), "reply");
}

// A reset surfaces on whichever call comes next; the inbox keeps what it held.
// The default SIGPIPE action is in force: surviving the sends shows none came.
TEST(SocketReceiveTest, AResetPeerClosesTheSocketWithItsError) {
  const std::pair<const char*, std::function<void(Socket&)>> calls[] = {
      {"receive", [](Socket& s) { s.receive(); }},
      {"send", [](Socket& s) { s.send("after the reset"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    loopback::Listener listener;
    Connection c = connectTo(listener);
    ASSERT_TRUE(c.peer.sendAll("hi"));
    receiveUntil(c.socket, 2);
    c.peer.closeWithReset();
    ASSERT_TRUE(loopback::waitForError(c.socket.handle()));

    call(c.socket);
    EXPECT_FALSE(c.socket.isOpen());
    EXPECT_EQ(c.socket.error(), ECONNRESET) << platform::errorText(c.socket.error());
    EXPECT_EQ(c.socket.takeInbox(), "hi");
    for (int i = 0; i < 3; ++i) c.socket.send("still nothing");
  }
}

TEST(SocketListenTest, AdoptedConnectionsReceiveWhatWaits) {
  Socket listener = Socket::listen(0, 16, platform::loopbackAddress());
  ASSERT_TRUE(listener.isOpen());
  loopback::Peer client = loopback::connectTo(platform::localPort(listener.handle()));
  ASSERT_TRUE(client.sendAll("GET /1 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(loopback::waitForConnection(listener.handle()));

  Socket adopted = Socket::adopt(platform::acceptConnection(listener.handle()).handle);
  ASSERT_TRUE(adopted.isOpen());
  receiveUntil(adopted, 19);
  EXPECT_EQ(adopted.takeInbox(), "GET /1 HTTP/1.1\r\n\r\n");
}

// Accept on the listener: nobody waiting is a closed socket that says so, and
// the listener goes on to take the connection that arrives next.
TEST(SocketListenTest, AcceptTakesTheWaitingConnectionOrReportsNobody) {
  Socket listener = Socket::listen(0, 16, platform::loopbackAddress());
  ASSERT_TRUE(listener.isOpen());
  const Socket nobody = listener.accept();
  EXPECT_FALSE(nobody.isOpen());
  EXPECT_TRUE(platform::isWouldBlock(nobody.error())) << platform::errorText(nobody.error());

  loopback::Peer client = loopback::connectTo(platform::localPort(listener.handle()));
  ASSERT_TRUE(client.sendAll("GET /2 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(loopback::waitForConnection(listener.handle()));
  Socket accepted = listener.accept();
  ASSERT_TRUE(accepted.isOpen()) << platform::errorText(accepted.error());
  EXPECT_EQ(accepted.error(), 0);
  receiveUntil(accepted, 19);
  EXPECT_EQ(accepted.takeInbox(), "GET /2 HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(listener.isOpen());
  EXPECT_EQ(accepted.peerAddress(), 0x7f000001u);  // 127.0.0.1

  // The peer's address is the one it connected from, here another loopback one.
  loopback::Peer other = loopback::connectFrom(0x7f000203, platform::localPort(listener.handle()));
  ASSERT_TRUE(other.valid());
  ASSERT_TRUE(loopback::waitForConnection(listener.handle()));
  const Socket fromOther = listener.accept();
  ASSERT_TRUE(fromOther.isOpen()) << platform::errorText(fromOther.error());
  EXPECT_EQ(fromOther.peerAddress(), 0x7f000203u);
  EXPECT_EQ(Socket().peerAddress(), 0u);
}

// A listener given an address takes connections there and only there; the
// plain listener stays on the any-address.
TEST(SocketListenTest, ListenerOnOneAddress) {
  Socket loopbackOnly = Socket::listen(0, 16, platform::loopbackAddress());
  ASSERT_TRUE(loopbackOnly.isOpen());
  EXPECT_EQ(loopback::localAddress(loopbackOnly.handle()), "127.0.0.1");
  const std::uint16_t port = platform::localPort(loopbackOnly.handle());
  loopback::Peer client = loopback::connectTo(port);
  EXPECT_TRUE(client.valid());
  EXPECT_TRUE(loopback::waitForConnection(loopbackOnly.handle()));
  EXPECT_FALSE(Socket::listen(port, 16, platform::loopbackAddress()).isOpen())
      << "the port is taken there";

  Socket everywhere = Socket::listen(0, 16);
  ASSERT_TRUE(everywhere.isOpen());
  EXPECT_EQ(loopback::localAddress(everywhere.handle()), "0.0.0.0");
}

// A service that served a connection and closed it first leaves that
// connection in TIME_WAIT on its port; restarted at once, it must listen again.
TEST(SocketListenTest, APortBindsAgainRightAfterServedConnections) {
  std::uint16_t port = 0;
  {
    Socket listener = Socket::listen(0, 16);
    ASSERT_TRUE(listener.isOpen());
    port = platform::localPort(listener.handle());
    loopback::Peer client = loopback::connectTo(port);
    ASSERT_TRUE(loopback::waitForConnection(listener.handle()));
    Socket served = Socket::adopt(platform::acceptConnection(listener.handle()).handle);
    ASSERT_TRUE(served.isOpen());
    served.send("reply");
    served.close();  // the service closes first
    EXPECT_EQ(client.readUntilEnd(loopback::kPatience), "reply");
  }
  ASSERT_TRUE(loopback::plainBindInUse(port)) << "the old connection should still hold the port";

  Socket restarted = Socket::listen(port, 16);
  ASSERT_TRUE(restarted.isOpen()) << platform::errorText(restarted.error());
  EXPECT_EQ(platform::localPort(restarted.handle()), port);
}

TEST(SocketMoveTest, EachDescriptorIsClosedExactlyOnceThroughMoves) {
  loopback::Listener peerListener;
  const int base = loopback::openDescriptorCount();
  {
    std::vector<Socket> sockets;
    sockets.push_back(Socket::connect(platform::loopbackAddress(), peerListener.port()));
    sockets.push_back(Socket::listen(0, 16));
    sockets.push_back(Socket());
    EXPECT_EQ(loopback::openDescriptorCount(), base + 2);

    Socket moved(std::move(sockets[0]));
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(loopback::openDescriptorCount(), base + 2);

    sockets[1] = std::move(sockets[2]);  // the listener it held is closed here
    EXPECT_EQ(loopback::openDescriptorCount(), base + 1);

    Socket& alias = moved;
    moved = std::move(alias);  // moving onto itself keeps it
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(loopback::openDescriptorCount(), base + 1);
  }
  EXPECT_EQ(loopback::openDescriptorCount(), base);
}

// Small buffers on both sides, so the system takes only part of a large send
// whatever the machine's limits are.
constexpr int kSmallBuffer = 16 * 1024;
constexpr std::size_t kLarge = 2 * 1024 * 1024;

Connection connectCramped(loopback::Listener& listener) {
  Connection c = connectTo(listener);
  ::setsockopt(c.socket.handle(), SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
  return c;
}

// Drains the peer while the owner keeps flushing, as the turn loop would.
std::string flushWhileReading(Socket& socket, loopback::Peer& peer, std::size_t total) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received.size() < total && std::chrono::steady_clock::now() < deadline) {
    socket.flush();
    received += peer.readSome(10);
  }
  return received;
}

TEST(SocketOutboxTest, KeepsWhatTheSystemDidNotTakeAndSendsItInOrder) {
  loopback::Listener listener(kSmallBuffer);
  Connection c = connectCramped(listener);
  const std::string first = pattern(kLarge);
  c.socket.send(first);
  ASSERT_TRUE(c.socket.isOpen());
  const std::size_t waiting = c.socket.pendingOutput();
  ASSERT_GT(waiting, 0u) << "the peer has not read: the system cannot take it all";

  // Later texts queue behind the waiting bytes even when room opens up.
  std::string expected = first;
  std::string received = c.peer.readSome(loopback::kPatience);
  for (int i = 0; i < 4; ++i) {
    const std::string later = pattern(10000, static_cast<std::size_t>(i) + 1);
    c.socket.send(later);
    expected += later;
    received += c.peer.readSome(10);
  }
  EXPECT_EQ(c.socket.pendingOutput(), waiting + 40000) << "a later text jumped the queue";
  received += flushWhileReading(c.socket, c.peer, expected.size() - received.size());

  EXPECT_TRUE(c.socket.isOpen());
  EXPECT_EQ(c.socket.pendingOutput(), 0u);
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected) << "bytes reordered or corrupted";
}

TEST(SocketOutboxTest, CloseDiscardsTheOutbox) {
  loopback::Listener listener(kSmallBuffer);
  Connection c = connectCramped(listener);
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

// A send or flush writes at most its budget, even where the system would
// take more, and what is left goes out in order with later flushes.
TEST(SocketOutboxTest, OneSendOrFlushWritesAtMostItsBudget) {
  loopback::Listener listener;
  Connection c = connectTo(listener);
  const int roomy = 8 * 1024 * 1024;
  ::setsockopt(c.socket.handle(), SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy);
  const std::string sent = pattern(kLarge);
  EXPECT_LE(c.socket.send(sent), Socket::kSendBudget);
  EXPECT_GE(c.socket.pendingOutput(), kLarge - Socket::kSendBudget);
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    EXPECT_LE(c.socket.flush(), Socket::kSendBudget);
    EXPECT_LE(c.socket.flush(1000), 1000u);
    received += c.peer.readSome(10);
  }
  EXPECT_TRUE(received == sent) << "bytes reordered, corrupted or missing";
}

// A file goes out from its descriptor, only behind the outbox, up to the
// count asked for; at its end it reports Ended.
TEST(SocketFileTest, SendsAFileBehindTheOutboxInOrder) {
  TempDir dir;
  const std::string file = pattern(600 * 1024, 7);
  dir.writeFile("f.js", file);
  const platform::OpenFile opened = platform::openFileBeneath(dir.path(), "f.js");
  ASSERT_TRUE(opened.isOpen());

  loopback::Listener listener(kSmallBuffer);
  Connection c = connectCramped(listener);
  const std::string head = pattern(kLarge, 3);
  c.socket.send(head);
  ASSERT_GT(c.socket.pendingOutput(), 0u);
  std::uint64_t offset = 0;
  EXPECT_EQ(c.socket.sendFile(opened.handle(), offset, 100), platform::IoStatus::WouldBlock);
  EXPECT_EQ(offset, 0u) << "the file jumped the outbox";

  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received.size() < head.size() + file.size() &&
         std::chrono::steady_clock::now() < deadline) {
    c.socket.flush();
    if (c.socket.pendingOutput() == 0 && offset < file.size()) {
      const std::uint64_t before = offset;
      const std::size_t count = static_cast<std::size_t>(
          std::min<std::uint64_t>(Socket::kSendBudget, file.size() - offset));
      const platform::IoStatus status = c.socket.sendFile(opened.handle(), offset, count);
      EXPECT_TRUE(status == platform::IoStatus::Progress ||
                  status == platform::IoStatus::WouldBlock);
      EXPECT_LE(offset - before, count);
    }
    received += c.peer.readSome(10);
  }
  EXPECT_EQ(offset, file.size());
  EXPECT_TRUE(received == head + file) << "bytes reordered, corrupted or missing";
  EXPECT_EQ(c.socket.sendFile(opened.handle(), offset, 1), platform::IoStatus::Ended);
  EXPECT_TRUE(c.socket.isOpen());
}

}  // namespace
