// TurnLoop: the service's one thread of work once it listens: each turn waits
// for readiness or the next deadline, serves what is ready and ends what ran
// out of time, never waiting for a peer. Owns the poller, web connections and
// web users; built by the service's start with a clock read once per turn.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/ServiceNotifier.h"
#include "gateway/WebConnections.h"
#include "gateway/http/AddressLimits.h"
#include "gateway/status/HubHealth.h"
#include "gateway/status/Metrics.h"
#include "gateway/status/StatusListener.h"
#include "gateway/users/WebUsers.h"
#include "log/ConsoleLog.h"
#include "net/HostResolver.h"
#include "net/Socket.h"
#include "platform/Clock.h"
#include "platform/Poller.h"
#include "platform/StopSignal.h"
#include "platform/WakeSignal.h"
#include "settings/ServiceSettings.h"

namespace tolvane {

class TurnLoop : private StatusReport {
 public:
  // A stop (see run) ends within this bound from the turn that takes its
  // signal. The replies under way get the first kStopRepliesMs of it (what is
  // still unsent by then is lost), the console's last lines until
  // kStopConsoleMs; the rest is for ending the process. Giving the replies
  // the whole bound made every stop with one reply not taken run past it.
  static constexpr std::uint64_t kStopBoundMs = 2000;
  static constexpr std::uint64_t kStopRepliesMs = 1750;
  static constexpr std::uint64_t kStopConsoleMs = 1900;
  static_assert(kStopRepliesMs < kStopConsoleMs && kStopConsoleMs < kStopBoundMs);
  // The console's summary of a minute in which anything happened.
  static constexpr std::uint64_t kSummaryPeriodMs = 60 * 1000;

  // `clock`, `encoding` (the hub's, null for none) and `poller` (null: the
  // loop makes its own; a test lends one that refuses) are lent for the
  // loop's life.
  TurnLoop(const ServiceSettings& settings, Socket listener, ConsoleLog& log,
           const platform::Clock& clock, WebUserLimits limits = {},
           platform::TextEncoding* encoding = nullptr, platform::Poller* poller = nullptr);
  ~TurnLoop();
  TurnLoop(const TurnLoop&) = delete;
  TurnLoop& operator=(const TurnLoop&) = delete;

  // Serves the operator's status port from this loop as well.
  void serveStatus(Socket listener);
  // Watches the stop signal: the first one starts a clean stop, a second one
  // ends the process at once.
  void watchStop(platform::StopSignal& stop);
  // Reads the ban file (when `banfile` names one) and puts its rules in
  // force; at start, and again at every SIGHUP the stop signal brings.
  void loadBans();
  // Tells the service manager of the turns (watchdog pings), the counts and
  // the stop; lent for the loop's life.
  void notifyManager(ServiceNotifier& notifier) { notifier_ = &notifier; }

  // One turn: waits at most until the next deadline (or maxWaitMs).
  void turn(int maxWaitMs = 1000);
  // Turns until a clean stop has ended: the listeners closed, the replies
  // under way sent (within kStopBoundMs), every hub connection closed, the
  // console written; then returns the exit code, 0.
  int run();
  bool stopped() const { return stopped_; }
  const MetricsCounters& metrics() const { return metrics_; }

  // The web users, for a look from outside at what waits for one.
  WebUsers& users() { return users_; }
  // Web connections open now, and the live polls held among them.
  std::size_t connectionsInFlight() const { return connections_.size(); }
  std::size_t heldPolls() const { return connections_.heldPolls(); }
  std::size_t liveStreams() const { return connections_.liveStreams(); }

 private:
  // StatusReport: what the status port answers.
  std::string metricsBody() override;
  bool health(std::string& body) override;

  int waitBudget(std::uint64_t now, int maxWaitMs) const;
  void takeStopSignal(std::uint64_t now);
  void beginStop(std::uint64_t now);
  void afterTurn(std::uint64_t now);
  void summarize();
  std::uint64_t activity() const;
  void acceptWaiting(std::uint64_t now);
  void shedOneConnection();

  const ServiceSettings& settings_;
  ConsoleLog& log_;
  const platform::Clock& clock_;
  const std::uint64_t webTimeoutMs_;
  const std::uint64_t startTimeSeconds_;
  MetricsCounters metrics_;
  HubHealth health_;
  std::unique_ptr<platform::Poller> ownPoller_;  // none when one is lent
  platform::Poller& poller_;
  platform::WakeSignal wake_;
  HostResolver resolver_;
  AddressLimits limits_;
  WebUsers users_;
  Socket listener_;
  platform::SocketHandle spare_;
  std::uint64_t listenerPausedUntil_ = 0;
  WebConnections connections_;
  std::vector<platform::Readiness> ready_;
  std::unique_ptr<StatusListener> status_;
  platform::StopSignal* stop_ = nullptr;
  ServiceNotifier* notifier_ = nullptr;
  bool stopping_ = false;
  bool stopped_ = false;
  std::uint64_t stopDeadline_ = 0;         // the replies' end
  std::uint64_t stopConsoleDeadline_ = 0;  // the console's
  // The minute's summary: due a minute after the first change since the
  // last one, so an idle service writes nothing and wakes for nothing.
  std::uint64_t summaryDue_ = 0;
  std::uint64_t lastActivity_ = 0;
  MetricsCounters summarized_;
  std::vector<LoginOutcome> outcomes_;
  std::size_t summarizedUsers_ = 0;
};

}  // namespace tolvane
