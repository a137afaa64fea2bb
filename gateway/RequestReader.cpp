#include "gateway/RequestReader.h"

#include <string>

#include "platform/Platform.h"

namespace {

constexpr const char* kHeadEnd = "\r\n\r\n";
constexpr const char* kMethod = "GET ";
constexpr std::string::size_type kMethodLength = 4;
constexpr const char* kVersion = " HTTP/1";

constexpr const char* kReplyHead =
    "HTTP/1.1 200 OK\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Cache-Control: no-cache\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: ";

// Milliseconds since `start`, in unsigned 32-bit arithmetic so that the tick
// counter wrapping through zero during a wait changes nothing.
std::uint32_t millisecondsSince(std::uint32_t start) { return platform::GetTickCount() - start; }

// The GET path of a complete request head, or false while the head is not
// complete. Every search runs over the whole text from its start: a head that
// arrived in pieces then gives the same answer as one that arrived at once,
// and no position has to be carried from one pass to the next.
bool findRequestPath(const std::string& text, std::string& path) {
  if (text.find(kHeadEnd) == std::string::npos) return false;
  const auto method = text.find(kMethod);
  if (method == std::string::npos) return false;
  const auto version = text.find(kVersion);
  if (version == std::string::npos) return false;
  // An empty path, or a version before the method, is no request of ours; it
  // is left to the time-out or the peer's end rather than refused at once.
  if (method + kMethodLength >= version) return false;
  path = text.substr(method + kMethodLength, version - method - kMethodLength);
  return true;
}

std::string replyText(std::string_view body) {
  std::string text(kReplyHead);
  text += std::to_string(body.size());
  text += kHeadEnd;
  text += body;
  return text;
}

// A large reply rarely fits the platform's buffer at once, and what it does
// not take would otherwise be dropped (with the events a poll carries). The
// rest goes out as the client reads, but a client that stops reading may hold
// the one thread no longer than a request may take to arrive.
void drainReply(Socket& connection, std::uint32_t start, std::uint32_t webtimeout) {
  while (connection.isOpen() && connection.pendingOutput() > 0) {
    if (millisecondsSince(start) > webtimeout) {
      connection.close();
      return;
    }
    platform::Sleep(1);
    connection.flush();
  }
}

}  // namespace

std::string readRequestPath(Socket& connection, std::uint32_t webtimeout) {
  std::string received;
  const std::uint32_t start = platform::GetTickCount();
  for (;;) {
    if (!connection.isOpen()) return std::string();
    platform::Sleep(1);
    connection.receive();
    // Taken even when this receive closed the connection: a request followed
    // at once by the client's end is still read whole.
    received += connection.takeInbox();
    // The time-out is tested before the head: bytes that would complete the
    // request after webtimeout are not looked at.
    if (millisecondsSince(start) > webtimeout) {
      connection.close();
      return std::string();
    }
    std::string path;
    if (findRequestPath(received, path)) return path;
  }
}

void sendReply(Socket& connection, std::string_view body, std::uint32_t webtimeout) {
  const std::uint32_t start = platform::GetTickCount();
  connection.send(replyText(body));
  drainReply(connection, start, webtimeout);
}

void sendWholeReply(Socket& connection, std::string_view reply, std::uint32_t webtimeout) {
  const std::uint32_t start = platform::GetTickCount();
  connection.sendBytes(reply);
  drainReply(connection, start, webtimeout);
}
