#include "gateway/TurnLoop.h"

#include <algorithm>
#include <utility>

#include "gateway/api/Routes.h"
#include "gateway/http/ClientAddress.h"
#include "gateway/users/BanFile.h"
#include "gateway/users/PollerToken.h"
#include "platform/Clock.h"
#include "platform/ProcessSetup.h"
#include "text/Ipv4Address.h"

namespace tolvane {

namespace {

constexpr std::uint64_t kListenerToken = pollerToken(TokenKind::Listener);
constexpr std::uint64_t kWakeToken = pollerToken(TokenKind::Wake);
// Connections taken per turn, so a crowd at the door cannot starve the
// connections and hubs already being served; the rest wait for the next turn.
// Each is read at once, and on the old routes a join costs some 35 us with
// its web user's creation: 64 keep a burst of joins to a few milliseconds.
constexpr int kAcceptsPerTurn = 64;
// Hub connections served per turn. Those passed over are still ready, and
// the level-triggered poller reports them again, behind the others, in the
// next turn, which does not wait: a burst of logins, each with its lock,
// key and user list, is spread over turns instead of holding one.
constexpr int kHubsPerTurn = 256;
// After descriptors ran out the listener rests this long, rather than
// reporting the same waiting connection in every turn.
constexpr std::uint64_t kListenerRestMs = 50;
// While console lines wait for a stalled reader, turns come at least this
// often to offer them again. Watching the console in the poller instead was
// rejected: a regular file cannot be watched, and a reader gone would report
// itself ready in every turn. A retry costs one system call that fails.
constexpr int kConsoleRetryMs = 25;

std::uint64_t statusConnectionToken(std::uint64_t id) {
  return pollerToken(TokenKind::StatusConnection, id);
}

// The service's version, as the build names it.
#ifndef TOLVANE_VERSION
#define TOLVANE_VERSION "unknown"
#endif
constexpr std::string_view kVersion = TOLVANE_VERSION;

}  // namespace

TurnLoop::TurnLoop(const ServiceSettings& settings, Socket listener, ConsoleLog& log,
                   const platform::Clock& clock, WebUserLimits limits,
                   platform::TextEncoding* encoding, platform::Poller* poller)
    : settings_(settings),
      log_(log),
      clock_(clock),
      // The settings refuse a time-out of zero or below, so it reads as unsigned.
      webTimeoutMs_(static_cast<std::uint64_t>(settings.webtimeout.count())),
      startTimeSeconds_(platform::unixTimeSeconds()),
      ownPoller_(poller != nullptr ? nullptr : std::make_unique<platform::Poller>()),
      poller_(poller != nullptr ? *poller : *ownPoller_),
      resolver_(wake_, platform::lookupIPv4),
      limits_(settings.webconnectionsperaddress, settings.joinsperminute),
      users_(settings, poller_, resolver_, log, metrics_, limits, encoding),
      listener_(std::move(listener)),
      spare_(platform::openSpareDescriptor()),
      connections_(settings, poller_, users_, log, metrics_, limits_) {
  poller_.watch(listener_.handle(), platform::kReadable, kListenerToken);
  poller_.watch(wake_.handle(), platform::kReadable, kWakeToken);
}

TurnLoop::~TurnLoop() { platform::closeSocket(spare_); }

void TurnLoop::serveStatus(Socket listener) {
  const platform::SocketHandle handle = listener.handle();
  status_ = std::make_unique<StatusListener>(std::move(listener), poller_, statusConnectionToken,
                                             webTimeoutMs_);
  poller_.watch(handle, platform::kReadable, pollerToken(TokenKind::StatusListener));
}

void TurnLoop::watchStop(platform::StopSignal& stop) {
  stop_ = &stop;
  poller_.watch(stop.handle(), platform::kReadable, pollerToken(TokenKind::Stop));
}

int TurnLoop::run() {
  while (!stopped_) turn();
  return 0;
}

void TurnLoop::turn(int maxWaitMs) {
  poller_.wait(ready_, waitBudget(clock_.milliseconds(), maxWaitMs));
  const std::uint64_t workStart = platform::monotonicMicroseconds();
  const std::uint64_t now = clock_.milliseconds();
  bool lookupsTaken = false;
  int hubsLeft = kHubsPerTurn;
  connections_.beginTurn();
  for (const platform::Readiness& ready : ready_) {
    switch (tokenKind(ready.token)) {
      case TokenKind::Listener:
        acceptWaiting(now);
        break;
      case TokenKind::Wake:
        wake_.drain();
        users_.takeLookups(now);
        lookupsTaken = true;
        break;
      case TokenKind::WebConnection:
        connections_.service(tokenId(ready.token), now);
        break;
      case TokenKind::Hub:
        if (hubsLeft > 0) {
          --hubsLeft;
          users_.serviceHub(tokenId(ready.token), now);
        }
        break;
      case TokenKind::StatusListener:
        if (status_) status_->acceptWaiting(now, *this);
        break;
      case TokenKind::StatusConnection:
        if (status_) status_->service(tokenId(ready.token), now, *this);
        break;
      case TokenKind::Stop:
        takeStopSignal(now);
        break;
    }
  }
  if (listenerPausedUntil_ != 0 && now >= listenerPausedUntil_) {
    listenerPausedUntil_ = 0;
    poller_.watch(listener_.handle(), platform::kReadable, kListenerToken);
    acceptWaiting(now);
  }
  // Answers that the last turn's share of connects left waiting.
  if (!lookupsTaken && users_.lookupsWaiting()) users_.takeLookups(now);
  // The requests to read, those the readiness just reported behind those
  // left from the last turn, within the turn's budget.
  connections_.serveRead(now);
  connections_.expire(now);
  users_.expire(now);
  // Last, so a held poll gets all that reached its web user in this turn,
  // what the expiries brought included.
  connections_.answerWoken(now);
  if (status_) status_->expire(now);
  afterTurn(now);
  // At the end of a turn that ran to it: a loop stuck inside a turn pings no more.
  if (notifier_ != nullptr) notifier_->afterTurn(now, users_.size(), users_.hubConnections());
  log_.flush();
  metrics_.busyMicroseconds += platform::monotonicMicroseconds() - workStart;
}

int TurnLoop::waitBudget(std::uint64_t now, int maxWaitMs) const {
  std::uint64_t next = std::min(users_.nextDeadline(), connections_.nextDeadline(now));
  if (listenerPausedUntil_ != 0) next = std::min(next, listenerPausedUntil_);
  if (status_) next = std::min(next, status_->nextDeadline());
  if (summaryDue_ != 0) next = std::min(next, summaryDue_);
  if (stopping_) next = std::min(next, stopDeadline_);
  if (notifier_ != nullptr) next = std::min(next, notifier_->nextDeadline());
  if (next <= now) return 0;
  if (log_.waiting()) maxWaitMs = std::min(maxWaitMs, kConsoleRetryMs);
  return static_cast<int>(
      std::min<std::uint64_t>(next - now, static_cast<std::uint64_t>(maxWaitMs)));
}

void TurnLoop::acceptWaiting(std::uint64_t now) {
  if (listenerPausedUntil_ != 0) return;
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    Socket accepted = listener_.accept();
    if (!accepted.isOpen()) {
      if (platform::isOutOfDescriptors(accepted.error())) shedOneConnection();
      // Anything else concerns one connection (gone before it was taken) or
      // nobody waiting; the listener itself stays as it is.
      return;
    }
    // A direct peer is counted at once, before it can hold anything; a
    // trusted proxy's connection only once a head names the client.
    std::string countedAs;
    const std::uint32_t peer = accepted.peerAddress();
    const bool fromProxy = isTrustedProxy(settings_.trustedproxies, peer);
    if (limits_.limitsConnections() && !fromProxy) {
      countedAs = ipv4Text(peer);
      if (!limits_.openConnection(countedAs)) {
        metrics_.count(Bound::ConnectionsPerAddress);
        logRefusedConnection(log_, countedAs, limits_.connectionsPerAddress());
        continue;  // the socket closes as it goes
      }
    }
    connections_.adopt(std::move(accepted), std::move(countedAs), fromProxy, now);
  }
}

// Descriptors have run out: the spare is given up to take one waiting
// connection and close it, so that client learns at once instead of hanging,
// and the listener rests for a moment. Web users already served go on.
void TurnLoop::shedOneConnection() {
  if (spare_ != platform::kNoSocket) {
    platform::closeSocket(spare_);
    listener_.accept().close();
    spare_ = platform::openSpareDescriptor();
  }
  poller_.forget(listener_.handle());
  listenerPausedUntil_ = clock_.milliseconds() + kListenerRestMs;
}

// The first stop signal starts a clean stop; one more, while it runs, is an
// operator who will not wait: the process ends at once.
void TurnLoop::takeStopSignal(std::uint64_t now) {
  const int signals = stop_ != nullptr ? stop_->take() : 0;
  if (stop_ != nullptr && stop_->takeReloads() > 0 && !stopping_) loadBans();
  if (signals == 0) return;
  if (stopping_ || signals > 1) {
    log_.printAt(LogPriority::Warning, "%s * Stopping at once (asked twice).\n",
                 timePrefix().c_str());
    log_.flush();
    platform::exitNow(1);
  }
  beginStop(now);
}

void TurnLoop::loadBans() {
  if (settings_.banfile.empty()) {
    log_.print("%s * No ban file is set; nothing to read again.\n", timePrefix().c_str());
    return;
  }
  BanRules rules;
  if (!readBanFile(settings_.banfile, log_, rules)) return;
  const std::size_t ended = users_.replaceBans(std::move(rules));
  if (ended > 0) {
    log_.print("%s * The ban file ended %zu web users.\n", timePrefix().c_str(), ended);
  }
}

// Nothing new is taken; requests not whole yet are dropped (they asked for
// nothing yet), kept connections closed, held live polls answered with what
// they have, replies under way go on until sent or the bound, and every hub
// connection ends as a client's normal close.
void TurnLoop::beginStop(std::uint64_t now) {
  stopping_ = true;
  stopDeadline_ = now + kStopRepliesMs;
  stopConsoleDeadline_ = now + kStopConsoleMs;
  if (notifier_ != nullptr) notifier_->stopping();
  log_.printAt(LogPriority::Notice, "%s * Stopping: %zu web users, their hub connections closed.\n",
               timePrefix().c_str(), users_.size());
  poller_.forget(listener_.handle());
  listener_.close();
  listenerPausedUntil_ = 0;
  if (status_) status_->close();
  connections_.beginStop(now);
  users_.closeAll();
}

void TurnLoop::afterTurn(std::uint64_t now) {
  if (stopping_) {
    if (!connections_.replying() || now >= stopDeadline_) {
      log_.printAt(LogPriority::Notice, "%s * Stopped.\n", timePrefix().c_str());
      // The console gets its share of the bound to take the last lines.
      log_.flush();
      while (log_.waiting() && clock_.milliseconds() < stopConsoleDeadline_) {
        platform::sleepMilliseconds(5);
        log_.flush();
      }
      stopped_ = true;
    }
    return;
  }
  users_.takeLoginOutcomes(outcomes_);
  for (const LoginOutcome& outcome : outcomes_) {
    if (outcome.joined) {
      health_.loggedIn();
    } else if (outcome.refusedBeforeLogin) {
      if (health_.refusedBeforeLogin(outcome.words, now)) {
        log_.printAt(LogPriority::Warning,
                     "%s * Logins keep ending before the hub lets the nick in: the hub refuses "
                     "this service's address (it said '%s'). Its operator can raise its limit "
                     "of connections from one address or lift the ban.\n",
                     timePrefix().c_str(), consoleSafe(outcome.words).c_str());
      }
    } else if (outcome.greeted) {
      health_.succeeded(now);
    } else {
      health_.failed(outcome.failure, now);
    }
  }
  const std::uint64_t nowActivity = activity();
  if (nowActivity != lastActivity_ && summaryDue_ == 0) summaryDue_ = now + kSummaryPeriodMs;
  lastActivity_ = nowActivity;
  if (summaryDue_ != 0 && now >= summaryDue_) summarize();
}

std::uint64_t TurnLoop::activity() const {
  std::uint64_t sum = metrics_.joins + users_.size();
  for (const std::uint64_t n : metrics_.requests) sum += n;
  for (const std::uint64_t n : metrics_.hubEnds) sum += n;
  return sum;
}

// One line for the minute: web users now, joins, hub connections ended by
// reason and requests, each counted since the last summary.
void TurnLoop::summarize() {
  summaryDue_ = 0;
  std::uint64_t requests = 0;
  for (std::size_t i = 0; i < metrics_.requests.size(); ++i) {
    requests += metrics_.requests[i] - summarized_.requests[i];
  }
  std::uint64_t ended = 0;
  std::string reasons;
  for (std::size_t i = 0; i < metrics_.hubEnds.size(); ++i) {
    const std::uint64_t n = metrics_.hubEnds[i] - summarized_.hubEnds[i];
    if (n == 0) continue;
    ended += n;
    reasons += reasons.empty() ? " (" : ", ";
    reasons += std::to_string(n) + " " + std::string(hubEndName(static_cast<HubEnd>(i)));
  }
  if (!reasons.empty()) reasons += ")";
  log_.print(
      "%s * In the last minute: %zu web users (%+lld), %llu joins, %llu hub connections ended%s, "
      "%llu requests.\n",
      timePrefix().c_str(), users_.size(),
      static_cast<long long>(users_.size()) - static_cast<long long>(summarizedUsers_),
      static_cast<unsigned long long>(metrics_.joins - summarized_.joins),
      static_cast<unsigned long long>(ended), reasons.c_str(),
      static_cast<unsigned long long>(requests));
  summarized_ = metrics_;
  summarizedUsers_ = users_.size();
}

std::string TurnLoop::metricsBody() {
  MetricsSnapshot now;
  users_.describe(now);
  now.openDescriptors = platform::openDescriptorCount();
  now.livePollsHeld = connections_.heldPolls();
  now.startTimeSeconds = startTimeSeconds_;
  now.version = kVersion;
  MetricsCounters counters = metrics_;
  // The hub side's bytes: those of connections gone, and of those still open.
  users_.addHubTraffic(counters);
  return renderMetrics(counters, now);
}

bool TurnLoop::health(std::string& body) {
  const HubHealth::Verdict verdict = health_.verdict(clock_.milliseconds());
  body = HubHealth::body(verdict, users_.size());
  return verdict.ok;
}

}  // namespace tolvane
