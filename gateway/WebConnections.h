// WebConnections: the web connections in flight, each where it waits (reading
// a request, kept between requests, holding a live poll, replying) in lists in
// deadline order, and the routes each request goes to. Owned by the turn loop,
// which hands it each accepted connection and each readiness of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/LiveStreams.h"
#include "gateway/http/AddressLimits.h"
#include "gateway/http/GzipCopies.h"
#include "gateway/http/WebConnection.h"
#include "gateway/status/Metrics.h"
#include "gateway/users/HeldPolls.h"
#include "gateway/users/WebUsers.h"
#include "log/ConsoleLog.h"
#include "net/Socket.h"
#include "platform/Poller.h"
#include "settings/ServiceSettings.h"

namespace tolvane {

class WebConnections {
 public:
  // A kept connection with no request on its way is closed after this long,
  // so clients that keep connections and never use them cannot pile them up.
  static constexpr std::uint64_t kKeptIdleMs = 30000;
  // The longest a live poll is held, whatever hubtimeout allows.
  static constexpr std::uint64_t kMaxHoldMs = 60000;
  // Requests answered in one turn, all connections together. Connections
  // with a request to serve take turns one request at a time (round-robin),
  // so a client that pipelines many delays another's request by at most one
  // of its own, and a crowd of them delays it by one each, spread over
  // turns of this size: the hubs, the expiries and the console are served
  // between them. A share per connection alone was rejected: it bounds no
  // turn, since every connection can take its share in the same turn.
  static constexpr int kRequestsPerTurn = 256;
  // And the bytes those visits may read, all connections together: 256 heads
  // of 64 KiB would hold one turn for some 8 ms; 1 MiB of them about 1 ms.
  static constexpr std::uint64_t kReadBytesPerTurn = 1 << 20;
  // A turn begins: its budget of bytes read starts afresh (the accepts'
  // reads count against it, then serveRead's).
  void beginTurn() { turnReadBytes_ = 0; }
  // Once this many connections were open and half of them have gone, the
  // heap they used is handed back (WebUsers::releaseHeapSoon): a crowd's
  // buffers are scattered among what stays, and would be kept for good.
  static constexpr std::size_t kHeapReleaseConnections = 256;
  // A connection that brought this much, once finished, has the heap's free
  // pages handed back (WebUsers::releaseHeapSoon): a request head of up to
  // 64 KiB per connection, a thousand of them, is memory glibc keeps else.
  static constexpr std::uint64_t kBigConnectionBytes = 32 * 1024;

  // Everything is lent for the life of WebConnections.
  WebConnections(const ServiceSettings& settings, platform::Poller& poller, WebUsers& users,
                 ConsoleLog& log, MetricsCounters& metrics, AddressLimits& limits);
  ~WebConnections();
  WebConnections(const WebConnections&) = delete;
  WebConnections& operator=(const WebConnections&) = delete;

  // A connection just accepted, already counted under `countedAs` (empty:
  // not counted); one from a trusted proxy is counted request by request
  // under the client each head names. Its request is read at once.
  void adopt(Socket socket, std::string countedAs, bool fromProxy, std::uint64_t now);
  // The poller reported the connection with this id ready (the id of a
  // token of kind TokenKind::WebConnection).
  void service(std::uint64_t id, std::uint64_t now);
  // Serves the connections with a request to read, one request each in
  // turn, until none is left or the turn's budget is spent; the rest wait,
  // in order, for the next turn, which then does not wait. Called once a
  // turn, after the readiness of its sockets was taken.
  void serveRead(std::uint64_t now);
  // Ends what ran out of time and answers the held polls whose wait is over.
  void expire(std::uint64_t now);
  // Answers the held polls whose web users got events (or a closed hub)
  // this turn, everything that came in the turn in one reply.
  void answerWoken(std::uint64_t now);
  // When there is next something to do; `now` for requests read and waiting.
  std::uint64_t nextDeadline(std::uint64_t now) const;

  // The service stops: requests not whole are dropped, kept connections
  // closed, held polls answered with what they have; every reply from now on
  // ends its connection.
  void beginStop(std::uint64_t now);
  bool replying() const { return !replying_.empty(); }

  std::size_t size() const { return connections_.size(); }
  std::size_t heldPolls() const { return held_.size(); }
  std::size_t liveStreams() const { return streams_.size(); }

 private:
  // Where a connection waits; each list is in deadline order, a held poll's
  // deadline is kept by held_, a stream's by streams_.
  enum class Where { Reading, Idle, Replying, Held, Streaming };
  struct Tracked {
    std::unique_ptr<WebConnection> connection;
    Where where = Where::Reading;
    std::list<std::uint64_t>::iterator slot;  // in reading_, idle_ or replying_
    unsigned watching = platform::kNoInterest;
    // The address its open connection is counted under; empty: not counted.
    std::string countedAs;
    bool fromProxy = false;
    bool queued = false;  // in line for its visit (readByAddress_)
  };

  void schedule(std::uint64_t id, Tracked& tracked);
  void readRequest(std::uint64_t id, Tracked& tracked, std::uint64_t now);
  bool answer(std::uint64_t id, Tracked& tracked, std::uint64_t now);
  bool afterAnswer(std::uint64_t id, Tracked& tracked, std::uint64_t now);
  bool countProxiedConnection(Tracked& tracked, const std::string& client);
  void waitForNext(std::uint64_t id, Tracked& tracked, std::uint64_t now);
  void place(std::uint64_t id, Tracked& tracked, Where where, std::uint64_t deadline);
  std::list<std::uint64_t>* listOf(Where where);
  bool watch(std::uint64_t id, Tracked& tracked, unsigned interest);
  void finishConnection(std::uint64_t id, Tracked& tracked);
  void answerHeld(std::uint64_t id, bool empty, std::uint64_t now);
  void endHeldPollOf(const WebUser& user, std::uint64_t now);
  void openStream(std::uint64_t id, Tracked& tracked, std::uint64_t user, std::uint64_t after,
                  std::uint64_t now);
  void serviceStream(std::uint64_t id, Tracked& tracked, std::uint64_t now);
  void writeStream(std::uint64_t id, std::uint64_t now, bool keepAlive = false);
  void endStream(std::uint64_t id, std::uint64_t now);

  const ServiceSettings& settings_;
  platform::Poller& poller_;
  WebUsers& users_;
  ConsoleLog& log_;
  MetricsCounters& metrics_;
  AddressLimits& limits_;
  const std::uint64_t webTimeoutMs_;
  const std::uint64_t maxHoldMs_;
  std::unordered_map<std::uint64_t, Tracked> connections_;
  std::list<std::uint64_t> reading_;   // in deadline order: the order requests began
  std::list<std::uint64_t> idle_;      // kept ones between requests, in the order they fell idle
  std::list<std::uint64_t> replying_;  // in deadline order: reply order
  HeldPolls held_;
  LiveStreams streams_;
  GzipCopies gzipCopies_;
  // Connections with a request to read (just accepted, readable, or with
  // the next request read already), by peer address in the order of their
  // visits, and the addresses with any in the order of theirs.
  std::unordered_map<std::uint32_t, std::deque<std::uint64_t>> readByAddress_;
  std::deque<std::uint32_t> readAddresses_;
  std::uint64_t turnReadBytes_ = 0;  // what this turn's visits read
  std::vector<std::uint64_t> woken_;
  std::uint64_t now_ = 0;  // the turn's, for ends that come from deep inside it
  std::uint64_t nextId_ = 1;
  std::size_t peak_ = 0;    // the most open since the last heap release
  bool shrinking_ = false;  // a crowd's connections are still going
  bool stopping_ = false;
};

}  // namespace tolvane
