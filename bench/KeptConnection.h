// KeptConnection: one kept HTTP/1.1 client connection to a loopback port, as
// a page's fetches to the live routes use, made anew after the server closed
// it or it broke. Blocking, one caller at a time; lives as long as the live
// measurement's client that owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct HttpReply {
  int status = 0;
  std::string body;
  bool closes = false;  // it said "Connection: close"
};

// Cuts the first whole reply (head and Content-Length body) off `arrived`;
// nothing while it has not all come. `malformed` is set when what came is
// no HTTP/1.1 reply with a length.
std::optional<HttpReply> takeReply(std::string& arrived, bool& malformed);

class KeptConnection {
 public:
  explicit KeptConnection(std::uint16_t port) : port_(port) {}
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // "GET path" and its whole reply; nothing when the connection could not
  // be made, broke (a reset, an end before the reply was whole) or no reply
  // came within `patience`. The connection is closed then, and the next
  // request opens a new one.
  std::optional<HttpReply> get(std::string_view path, std::chrono::milliseconds patience);

  // Connections opened so far.
  std::uint64_t connects() const { return connects_; }

 private:
  bool open();
  void close();
  // One reply cut from what arrived; reads more until it is whole.
  std::optional<HttpReply> readReply(std::chrono::steady_clock::time_point deadline);

  std::uint16_t port_;
  int fd_ = -1;
  std::string arrived_;
  bool closeAfter_ = false;  // the last reply said "Connection: close"
  std::uint64_t connects_ = 0;
};

}  // namespace tolvane
