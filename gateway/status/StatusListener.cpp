#include "gateway/status/StatusListener.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "gateway/http/ReplyHead.h"

namespace tolvane {

namespace {

// A status client is a scraper or a health check of the operator's: the
// reply says plainly what it is and that the connection ends with it.
std::string statusReply(std::string_view status, std::string_view type, std::string_view body) {
  std::string reply = ReplyHead(body.size(), status)
                          .add("Content-Type", type)
                          .add("Cache-Control", "no-cache")
                          .addContentLength(body.size())
                          .add("Connection", "close")
                          .finish();
  reply += body;
  return reply;
}

// The path without its query: a scraper may add parameters of its own.
std::string_view withoutQuery(std::string_view path) { return path.substr(0, path.find('?')); }

}  // namespace

StatusListener::StatusListener(Socket listener, platform::Poller& poller, TokenMaker tokenOf,
                               std::uint64_t webTimeoutMs)
    : listener_(std::move(listener)),
      poller_(poller),
      tokenOf_(tokenOf),
      webTimeoutMs_(webTimeoutMs),
      requestBoundMs_(std::min(kRequestBoundMs, webTimeoutMs)) {}

StatusListener::~StatusListener() {
  for (auto& [id, tracked] : connections_) {
    if (tracked.connection->handle() != platform::kNoSocket) {
      poller_.forget(tracked.connection->handle());
    }
  }
}

void StatusListener::acceptWaiting(std::uint64_t now, StatusReport& report) {
  if (!listener_.isOpen()) return;
  // A few per turn: the status port never takes a turn from web users.
  for (int i = 0; i < 16; ++i) {
    Socket accepted = listener_.accept();
    if (!accepted.isOpen()) return;
    if (connections_.size() >= kMaxConnections) {
      // Replies under way are let finish: only a request still awaited gives way.
      if (reading_.empty()) continue;  // the new one is closed as it goes
      finish(reading_.front());
    }
    const platform::SocketHandle handle = accepted.handle();
    const std::uint64_t id = nextId_++;
    Tracked& tracked = connections_[id];
    tracked.connection =
        std::make_unique<WebConnection>(std::move(accepted), now + requestBoundMs_);
    // In deadline order by appending: the same bound from a later accept.
    assert(reading_.empty() ||
           connections_.at(reading_.back()).connection->deadline() <= now + requestBoundMs_);
    tracked.slot = reading_.insert(reading_.end(), id);
    if (!poller_.watch(handle, platform::kReadable, tokenOf_(id))) {
      finish(id);
      continue;
    }
    service(id, now, report);
  }
}

void StatusListener::service(std::uint64_t id, std::uint64_t now, StatusReport& report) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  WebConnection& connection = *found->second.connection;
  if (connection.phase() == WebConnection::Phase::Reading) {
    switch (connection.readHead()) {
      case WebConnection::ReadResult::Waiting:
        return;
      // A status request has no body either; each reply ends its connection,
      // so one is closed unanswered rather than read.
      case WebConnection::ReadResult::WithBody:
      case WebConnection::ReadResult::Failed:
        finish(id);
        return;
      case WebConnection::ReadResult::PathReady:
        answer(connection, now, report);
        // The reply's deadline is the latest of all replies': to their back.
        replying_.splice(replying_.end(), reading_, found->second.slot);
        found->second.replying = true;
        break;
    }
  } else {
    connection.drainReply();
  }
  afterProgress(id, found->second);
}

void StatusListener::answer(WebConnection& connection, std::uint64_t now, StatusReport& report) {
  const std::string_view path = withoutQuery(connection.path());
  std::string reply;
  if (path == "/metrics") {
    // The version of the text format Prometheus asks scrapers to name.
    reply = statusReply("200 OK", "text/plain; version=0.0.4; charset=utf-8", report.metricsBody());
  } else if (path == "/health") {
    std::string body;
    const bool healthy = report.health(body);
    reply = statusReply(healthy ? "200 OK" : "503 Service Unavailable", "application/json", body);
  } else {
    reply = statusReply("404 Not Found", "text/plain; charset=utf-8", "Not found.\n");
  }
  connection.startReply(reply, now + webTimeoutMs_);
}

void StatusListener::afterProgress(std::uint64_t id, Tracked& tracked) {
  WebConnection& connection = *tracked.connection;
  if (connection.phase() == WebConnection::Phase::Finished) {
    finish(id);
  } else if (connection.phase() == WebConnection::Phase::Replying) {
    if (!poller_.watch(connection.handle(), platform::kWritable, tokenOf_(id))) finish(id);
  }
}

void StatusListener::finish(std::uint64_t id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  WebConnection& connection = *found->second.connection;
  if (connection.handle() != platform::kNoSocket) poller_.forget(connection.handle());
  connection.finish();
  (found->second.replying ? replying_ : reading_).erase(found->second.slot);
  connections_.erase(found);
}

void StatusListener::expire(std::uint64_t now) {
  for (std::list<std::uint64_t>* list : {&reading_, &replying_}) {
    while (!list->empty() && connections_.at(list->front()).connection->deadline() <= now) {
      finish(list->front());
    }
  }
}

std::uint64_t StatusListener::nextDeadline() const {
  std::uint64_t next = UINT64_MAX;
  for (const std::list<std::uint64_t>* list : {&reading_, &replying_}) {
    if (!list->empty())
      next = std::min(next, connections_.at(list->front()).connection->deadline());
  }
  return next;
}

void StatusListener::close() {
  if (!listener_.isOpen()) return;
  poller_.forget(listener_.handle());
  listener_.close();
}

}  // namespace tolvane
