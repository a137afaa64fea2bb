// Reading one request head and sending one reply, over real loopback
// connections: the service's side is a Socket adopted from an accepted,
// non-blocking handle as the turn loop makes it; the browser's side is a plain
// blocking socket driven from the test, often from a thread of its own.
#include "gateway/RequestReader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/Socket.h"
#include "platform/Platform.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const std::string kReplyHead =
    "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
    "Content-Type: text/plain\r\nContent-Length: ";

// The browser's end of one connection: blocking, with Nagle off so that every
// piece the test writes travels as its own segment.
class Client {
 public:
  explicit Client(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A small receive window, set before connecting, keeps a large reply
    // from fitting the kernel's buffers at once.
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    timeval timeout{10, 0};  // no test hangs on a reply that never comes
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::close(fd_); }

  bool connected() const { return connected_; }

  void write(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }

  // Everything up to the service's end of the connection (or a read time-out).
  std::string readAll() {
    std::string all;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }
  // True when the service has ended the connection: end of stream or reset,
  // not the read time-out.
  bool seesEnd() {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class RequestReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = std::make_unique<Socket>(Socket::listen(0));
    ASSERT_TRUE(listener_->isOpen());
    port_ = platform::boundPort(listener_->handle());
  }
  void TearDown() override {
    if (feeder_.joinable()) feeder_.join();
    platform::setTickCountOffset(0);
  }

  // Connects a client and accepts it the way the turn loop does. The client's
  // blocking connect has completed, so the connection is waiting to be taken.
  Socket accept(Client& client) {
    EXPECT_TRUE(client.connected());
    const SOCKET handle = platform::accept(listener_->handle());
    EXPECT_NE(handle, platform::INVALID_SOCKET);
    setNonBlocking(handle);
    return Socket::adopt(handle);
  }

  // Writes the pieces from a thread of their own, a short pause before each,
  // and raises `lastPieceGoing` just before the last one is written.
  void feed(Client& client, std::vector<std::string> pieces, std::chrono::milliseconds pause,
            bool endAfter = false) {
    feeder_ = std::thread([&client, pieces = std::move(pieces), pause, endAfter, this] {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::this_thread::sleep_for(pause);
        if (i + 1 == pieces.size()) lastPieceGoing_ = true;
        client.write(pieces[i]);
      }
      if (endAfter) client.endSending();
    });
  }
  void waitForFeeder() {
    if (feeder_.joinable()) feeder_.join();
  }

  std::unique_ptr<Socket> listener_;
  std::uint16_t port_ = 0;
  std::thread feeder_;
  std::atomic<bool> lastPieceGoing_{false};
};

std::vector<std::string> cutAt(const std::string& text, const std::vector<std::size_t>& cuts) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    pieces.push_back(text.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// ---- readRequestPath: heads that complete -------------------------------------

struct PathCase {
  const char* name;
  std::string request;
  std::string path;
};

TEST_F(RequestReaderTest, ReturnsThePathOfACompleteHeadAndKeepsTheConnectionOpen) {
  const std::vector<PathCase> cases = {
      {"http 1.1", "GET /abc/x/Bob HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n", "/abc/x/Bob"},
      {"http 1.0", "GET /abc/x/Bob HTTP/1.0\r\n\r\n", "/abc/x/Bob"},
      {"query kept", "GET /abc?x=1&y=2 HTTP/1.1\r\n\r\n", "/abc?x=1&y=2"},
      {"escapes undecoded", "GET /abc/x/Hi%20there%7C+you HTTP/1.1\r\n\r\n", "/abc/x/Hi%20there%7C+you"},
      {"bytes after the head dropped", "GET /p HTTP/1.1\r\n\r\nbody bytes", "/p"},
      {"GET not at the start", "xyGET /p HTTP/1.1\r\n\r\n", "/p"},
      {"NUL inside the path", "GET /a\0b HTTP/1.1\r\n\r\n"s, "/a\0b"s},
      {"a head of many receives", "GET /long HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", "/long"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    Socket connection = accept(client);
    client.write(c.request);
    EXPECT_EQ(readRequestPath(connection, 5000), c.path);
    EXPECT_TRUE(connection.isOpen());
  }
}

TEST_F(RequestReaderTest, AHeadInPiecesYieldsItsPathOnlyOnceTheLastPieceIsIn) {
  const std::string request = "GET /abc/x/Bob HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::size_t blank = request.size() - 4;
  const std::vector<std::vector<std::size_t>> splits = {
      {1}, {2}, {3}, {1, 2, 3},                       // inside "GET "
      {blank + 1}, {blank + 2}, {blank + 3},          // inside the blank line
      {blank + 1, blank + 2, blank + 3},
      {2, 10, 16, blank + 2},                         // here and there
  };
  for (const auto& cuts : splits) {
    SCOPED_TRACE(::testing::PrintToString(cuts));
    Client client(port_);
    Socket connection = accept(client);
    lastPieceGoing_ = false;
    feed(client, cutAt(request, cuts), 20ms);
    EXPECT_EQ(readRequestPath(connection, 5000), "/abc/x/Bob");
    EXPECT_TRUE(lastPieceGoing_);
    EXPECT_TRUE(connection.isOpen());
    waitForFeeder();
  }
}

TEST_F(RequestReaderTest, ARequestFollowedAtOnceByTheClientsEndIsStillRead) {
  Client client(port_);
  client.write("GET /abc/x/Bob HTTP/1.1\r\n\r\n");
  client.endSending();
  Socket connection = accept(client);
  EXPECT_EQ(readRequestPath(connection, 5000), "/abc/x/Bob");
  // Whether the end was seen already or not, a reply must be harmless.
  sendReply(connection, "0||", 5000);
}

TEST_F(RequestReaderTest, AClientEndingBeforeTheHeadIsCompleteGetsNoPathAndNoWait) {
  Client client(port_);
  Socket connection = accept(client);
  feed(client, {"GET /abc HTTP/1.1\r\n"}, 20ms, true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(readRequestPath(connection, 20000), "");
  EXPECT_FALSE(connection.isOpen());
  // The read ends with the connection, long before its time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// ---- readRequestPath: heads that never complete --------------------------------

TEST_F(RequestReaderTest, AHeadThatNeverCompletesEndsInTheTimeOutWithTheConnectionClosed) {
  const std::uint32_t webtimeout = 300;
  const std::vector<PathCase> cases = {
      {"sends nothing", "", ""},
      {"no blank line", "GET /abc HTTP/1.1\r\nHost: h\r\n", ""},
      {"empty path", "GET  HTTP/1.1\r\n\r\n", ""},
      {"another method", "POST /abc HTTP/1.1\r\n\r\n", ""},
      {"version before method", "X HTTP/1.0 GET /abc HTTP/1.1\r\n\r\n", ""},
      {"no version", "GET /abc HTTP/2\r\n\r\n", ""},
      {"method only at the end", "\r\n\r\n HTTP/1.1 GET ", ""},
      {"NUL bytes and high bytes", "\0\xff\r\n\0\r\n\r\n\x80GET"s, ""},
      {"a long head of noise", std::string(50000, '\n'), ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    Socket connection = accept(client);
    client.write(c.request);
    const std::uint32_t started = platform::GetTickCount();
    EXPECT_EQ(readRequestPath(connection, webtimeout), "");
    const std::uint32_t took = platform::GetTickCount() - started;
    EXPECT_FALSE(connection.isOpen());
    EXPECT_GT(took, webtimeout);
    EXPECT_LT(took, webtimeout + 2000);
    EXPECT_TRUE(client.seesEnd());
  }
}

TEST_F(RequestReaderTest, AReadAcrossTheWrapOfTheTickCounterGetsItsFullTimeOut) {
  Client client(port_);
  Socket connection = accept(client);
  // Put the counter 30 ms before its wrap, so that it wraps during the read.
  platform::setTickCountOffset(0);
  platform::setTickCountOffset(0xFFFFFFFFu - 30u - platform::GetTickCount());
  const std::uint32_t before = platform::GetTickCount();
  ASSERT_GT(before, 0xFFFFFF00u);
  feed(client, {"GET /after/wrap HTTP/1.1\r\n\r\n"}, 100ms);
  EXPECT_EQ(readRequestPath(connection, 2000), "/after/wrap");
  EXPECT_LT(platform::GetTickCount(), before) << "the counter did not wrap during the read";
  EXPECT_TRUE(connection.isOpen());
}

// Any bytes in any pieces: the reader must agree with a plain reading of the
// whole text, whatever the split. The client ends its side after the last
// piece, so a head that never completes ends the read without a time-out.
std::string expectedPath(const std::string& text) {
  if (text.find("\r\n\r\n") == std::string::npos) return "";
  const auto g = text.find("GET ");
  const auto h = text.find(" HTTP/1");
  if (g == std::string::npos || h == std::string::npos || g + 4 >= h) return "";
  return text.substr(g + 4, h - g - 4);
}

TEST_F(RequestReaderTest, RandomBytesInRandomPiecesGiveThePathOfTheWholeText) {
  const std::vector<std::string> tokens = {"GET ", " HTTP/1", "\r\n", "\r\n\r\n", "\r", "\n", "G",
                                           "GE", "T ", " H", "/", "a", "%41", " ", "\0"s, "\xff"};
  std::mt19937 random(20240917);
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 14)(random);
    for (int i = 0; i < count; ++i) {
      text += tokens[std::uniform_int_distribution<std::size_t>(0, tokens.size() - 1)(random)];
    }
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < text.size(); ++at) {
      if (random() % 3 == 0) cuts.push_back(at);
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    Client client(port_);
    Socket connection = accept(client);
    feed(client, cutAt(text, cuts), 2ms, true);
    EXPECT_EQ(readRequestPath(connection, 20000), expectedPath(text));
    waitForFeeder();
  }
}

// ---- sendReply -----------------------------------------------------------------

TEST_F(RequestReaderTest, AReplyIsTheFixedHeadTheBodysLengthTheBlankLineAndTheBody) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abcd", "4"},
      {std::string(300, 'p'), "300"},
      {"0||", "3"},
      {"", "0"},
  };
  for (const auto& [body, length] : cases) {
    SCOPED_TRACE(length);
    Client client(port_);
    {
      Socket connection = accept(client);
      sendReply(connection, body, 5000);
      EXPECT_TRUE(connection.isOpen());
    }  // the turn loop's close ends the response for the client
    EXPECT_EQ(client.readAll(), kReplyHead + length + "\r\n\r\n" + body);
  }
}

std::string largeBody() {
  std::string body(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

TEST_F(RequestReaderTest, ALargeReplyReachesAClientThatStartsReadingLateWhole) {
  const std::string body = largeBody();
  Client client(port_, 65536);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(300ms);
    received = client.readAll();
  });
  {
    Socket connection = accept(client);
    sendReply(connection, body, 5000);
    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(connection.pendingOutput(), 0u);
  }
  reader.join();
  const std::string expected = kReplyHead + std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(RequestReaderTest, AReplyToAClientThatNeverReadsGivesUpAfterTheTimeOut) {
  const std::uint32_t webtimeout = 1000;
  Client client(port_, 65536);
  Socket connection = accept(client);
  const std::uint32_t started = platform::GetTickCount();
  sendReply(connection, largeBody(), webtimeout);
  const std::uint32_t took = platform::GetTickCount() - started;
  EXPECT_FALSE(connection.isOpen());
  EXPECT_GE(took, webtimeout);
  EXPECT_LT(took, webtimeout + 2000);
}

TEST_F(RequestReaderTest, AReplyOnAClosedConnectionSendsNothingAndReturns) {
  Client client(port_);
  Socket connection = accept(client);
  connection.close();
  sendReply(connection, largeBody(), 5000);
  EXPECT_FALSE(connection.isOpen());
  EXPECT_EQ(client.readAll(), "");
}

}  // namespace
