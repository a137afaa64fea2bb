// StatusListener: the operator's port, apart from the web port: its listener
// and the connections on it, each read and answered like a web connection
// (the same head cap, a short bound for the request, webtimeout for its
// reply) and closed after one reply. It answers GET /metrics and GET /health from what
// the turn loop reports, 404 anything else, and never touches a web user.
// Owned by the turn loop, when the `statusport` setting is given, for the
// life of the service; the loop hands it its poller tokens' readiness.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "gateway/http/WebConnection.h"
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
  // A scraper or a health check sends its request as it connects: one that
  // has not sent it whole within this bound (or webtimeout if shorter) is
  // closed. And when all kMaxConnections are open, the one that has waited
  // longest for its request gives way to the newcomer, so idle connections
  // cannot lock the operator out; a web port's webtimeout was rejected as
  // this bound: 64 idle peers would hold the port for all of it.
  static constexpr std::uint64_t kRequestBoundMs = 2000;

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
  // Connections open now, reading or replying.
  std::size_t size() const { return connections_.size(); }
  // The earliest deadline of a connection; UINT64_MAX when none is open.
  std::uint64_t nextDeadline() const;
  // Stops taking new connections (the service is stopping).
  void close();

 private:
  struct Tracked {
    std::unique_ptr<WebConnection> connection;
    bool replying = false;  // in replying_, else in reading_
    std::list<std::uint64_t>::iterator slot;
  };
  void answer(WebConnection& connection, std::uint64_t now, StatusReport& report);
  void afterProgress(std::uint64_t id, Tracked& tracked);
  void finish(std::uint64_t id);

  Socket listener_;
  platform::Poller& poller_;
  const TokenMaker tokenOf_;
  const std::uint64_t webTimeoutMs_;
  const std::uint64_t requestBoundMs_;
  std::unordered_map<std::uint64_t, Tracked> connections_;
  // Each in deadline order: the requests in the order they connected, the
  // replies in the order they began (their bounds differ, so one list would
  // not stay in order).
  std::list<std::uint64_t> reading_;
  std::list<std::uint64_t> replying_;
  std::uint64_t nextId_ = 1;
};

}  // namespace tolvane
