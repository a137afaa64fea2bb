// StatusListener: the operator's port, apart from the web port: its listener
// and the connections on it, each read and answered like a web connection
// (the same head cap, webtimeout for the request and for its reply) and
// closed after one reply. It answers GET /metrics and GET /health from what
// the turn loop reports, 404 anything else, and never touches a web user.
// Owned by the turn loop, when the `statusport` setting is given, for the
// life of the service; the loop hands it its poller tokens' readiness.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "gateway/WebConnection.h"
#include "net/Socket.h"
#include "platform/Poller.h"

namespace tolvane {

// What the status port reports, asked for at the moment of each request.
class StatusReport {
 public:
  virtual ~StatusReport() = default;
  virtual std::string metricsBody() = 0;
  // True with a healthy hub; the body is the one-line JSON either way.
  virtual bool health(std::string& body) = 0;
};

class StatusListener {
 public:
  // A crowd on the status port (a scraper gone wild, a port scan) is held to
  // this many connections; past it a new one is closed at once, so no web
  // user ever waits for the status port's clients.
  static constexpr std::size_t kMaxConnections = 64;

  // `tokenOf(id)` makes the poller token of connection `id`.
  using TokenMaker = std::uint64_t (*)(std::uint64_t id);
  StatusListener(Socket listener, platform::Poller& poller, TokenMaker tokenOf,
                 std::uint64_t webTimeoutMs);
  ~StatusListener();
  StatusListener(const StatusListener&) = delete;
  StatusListener& operator=(const StatusListener&) = delete;

  platform::SocketHandle handle() const { return listener_.handle(); }
  void acceptWaiting(std::uint64_t now, StatusReport& report);
  void service(std::uint64_t id, std::uint64_t now, StatusReport& report);
  void expire(std::uint64_t now);
  // The earliest deadline of a connection; UINT64_MAX when none is open.
  std::uint64_t nextDeadline() const;
  // Stops taking new connections (the service is stopping).
  void close();

 private:
  struct Tracked {
    std::unique_ptr<WebConnection> connection;
    std::list<std::uint64_t>::iterator slot;
  };
  void answer(WebConnection& connection, std::uint64_t now, StatusReport& report);
  void afterProgress(std::uint64_t id, Tracked& tracked);
  void finish(std::uint64_t id);

  Socket listener_;
  platform::Poller& poller_;
  const TokenMaker tokenOf_;
  const std::uint64_t webTimeoutMs_;
  std::unordered_map<std::uint64_t, Tracked> connections_;
  std::list<std::uint64_t> byDeadline_;  // a request's and then its reply's deadline
  std::uint64_t nextId_ = 1;
};

}  // namespace tolvane
