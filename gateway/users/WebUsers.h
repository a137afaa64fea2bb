// WebUsers: the web users the front-end has announced, by CID (ordered as
// unsigned bytes), each with its own hub client and the events waiting for
// its next poll, and the per-turn service around them: hub address lookups,
// connects that may not hang, hub sockets that are ready, the bounds on what
// a web user may make the service hold, and the drop of web users that stop
// asking. Owned by the turn loop for the life of the service; idle web users
// cost nothing per turn, since drops and connect time-outs are found at the
// front of lists kept in time order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gateway/users/BanRules.h"
#include "gateway/users/ChatPacer.h"
#include "gateway/users/CidTag.h"
#include "gateway/users/LiveEvents.h"
#include "gateway/users/LoginOutcome.h"
#include "gateway/users/LoginQueue.h"
#include "gateway/users/UserCounters.h"
#include "gateway/users/UserGauges.h"
#include "gateway/users/VisitorRefusals.h"
#include "hub/HubClient.h"
#include "hub/HubEvent.h"
#include "hub/HubRosters.h"
#include "log/ConsoleLog.h"
#include "net/HostResolver.h"
#include "platform/Poller.h"
#include "platform/TextEncoding.h"
#include "settings/ServiceSettings.h"

namespace tolvane {

struct WebUserLimits {
  // Events and their bytes waiting for one web user; past either, the hub
  // connection is closed with a notice rather than grown without end.
  std::size_t maxPendingEvents = 100000;
  std::size_t maxPendingBytes = 16 << 20;
  // The longest a hub's lookup and connect may take (or hubtimeout if shorter).
  std::uint64_t maxConnectMs = 30000;
  // The longest a hub may take, once connected, to send its greeting (or
  // hubtimeout if shorter); a hub that accepts and stays silent would
  // otherwise keep its web user waiting for as long as the page polls.
  std::uint64_t maxGreetingMs = 30000;
  // Hub connections that may hold a descriptor at once (being looked up,
  // connecting or open): the room the open-file limit leaves beside the
  // descriptors kept for web connections and the rest. A web user created
  // past it gets its notice and a closed hub at once, so that those kept
  // descriptors still serve everybody's polls.
  std::uint64_t maxHubConnections = UINT64_MAX;
  // Web users that may wait in line for their login while the hub's limits
  // (hubconnections, hubloginsperminute) hold it back; one more is refused.
  std::size_t maxLoginsWaiting = 1000;
  HubClientLimits hub;
  // What the web users connected to one hub address may make it keep of the
  // hub's users, together; past it they are all disconnected with a notice.
  HubRosterLimits roster;
  // A poll that takes this many events marks the heap for release, done at
  // most once per period: the pages a login's user list needed on its way
  // are handed back rather than kept for the rest of the process.
  std::size_t heapReleaseEvents = 1000;
  // So does a hub line this long once it ends: each connection there
  // gathered its own copy of it on the way.
  std::size_t heapReleaseLineBytes = 64 << 10;
  std::uint64_t heapReleasePeriodMs = 250;
  // Lines waiting for the hub's chat rate (ServiceSettings::chatlines).
  ChatPacerLimits chat;
};

struct WebUser {
  std::string cid;
  // The visitor's address as the service established it (ClientAddress):
  // what "$MyIP" names and what a hub's end of the visitor refuses.
  std::string client;
  // Its nick with ASCII letters folded, while it holds it on the hub for
  // the service (see WebUsers::nicksHeld_).
  std::string heldNick;
  std::unique_ptr<HubClient> hub;
  // Its one store of events, for either family: arrived and not yet taken,
  // then taken by a poll and not yet acknowledged (an old poll's reply is
  // acknowledged by being taken whole), and its latest live sends.
  LiveEvents events;
  std::uint64_t lastRequestMs = 0;  // creation or the last poll reply
  // Set by its first request of the live routes: its events then wait for
  // acknowledgements, so its end forgets it (see WebUsers::expire).
  bool onLiveRoutes = false;
  // A live poll is held for it: never dropped for silence meanwhile, and
  // woken (see WebUsers::takeWoken) when events arrive or its hub closes.
  bool pollHeld = false;
  bool woken = false;
  // Set by its first take on the live routes: from then on the event types
  // only they carry wait for it too. Until then they are not kept (the
  // session keeps the latest of each, handed over at that first take), so a
  // web user of the old routes alone waits for exactly what it did before.
  bool takesLiveTypes = false;
  // Bookkeeping of WebUsers.
  std::uint64_t id = 0;
  unsigned watched = 0;  // poller interest in force
  std::uint64_t connectDeadline = 0;
  std::list<WebUser*>::iterator silenceSlot;
  std::list<WebUser*>::iterator connectSlot;
  bool awaitingConnect = false;
  std::uint64_t greetingDeadline = 0;
  std::list<WebUser*>::iterator greetingSlot;
  bool awaitingGreeting = false;
  bool countedInRoom = false;  // its hub connection counts against maxHubConnections
  // When its hub connection was seen closed: a hubtimeout later a web user of
  // the live routes is forgotten, polls or not (see WebUsers::expire).
  std::uint64_t closedAtMs = 0;
  std::list<WebUser*>::iterator closedSlot;
  bool awaitingForget = false;
  // For the metrics and the hub's health: whether the hub greeted this
  // connection, and whether its end has been counted.
  bool greeted = false;
  bool endCounted = false;
  bool joined = false;  // the hub let its nick in (its login counted as such)
  // The hub's latest chat line before it let the nick in: the words of a
  // refusal (a ban, a limit of connections from one address) come so.
  SharedText refusalSpeaker;
  SharedText refusalText;
  HubEnd end = HubEnd::HubClosed;  // once endCounted
  // The hub address its connection went to (address and port; 0 before the
  // connect), and whether it counts there as let in (WebUsers::inAt_).
  std::uint64_t hubAddress = 0;
  bool countedIn = false;
  // The hub closed it after the login while others at its address stayed:
  // its end waits up to kEveryoneWindowMs to learn whether the others go too
  // (HubClosedAll) or not (HubClosed), and no poll sees the close meanwhile.
  bool endUndecided = false;
  std::uint64_t endDecideAtMs = 0;
  std::list<WebUser*>::iterator undecidedSlot;

  // The hub connection has ended and its reason is known: polls carry the
  // end (its event, the closed tail) from now on.
  bool hubEnded() const { return hub->isClosed() && endCounted; }
  UserGauges::Counted gauges;  // what the metrics' gauges count of it
};

class WebUsers {
 public:
  // `encoding` (the hub's, null for none) is lent for the life of WebUsers.
  // `metrics` is lent for the life of WebUsers: they count joins, the ends of
  // hub connections and the events handed out there.
  WebUsers(const ServiceSettings& settings, platform::Poller& poller, HostResolver& resolver,
           ConsoleLog& log, MetricsCounters& metrics, WebUserLimits limits = {},
           platform::TextEncoding* encoding = nullptr);
  ~WebUsers();
  WebUsers(const WebUsers&) = delete;
  WebUsers& operator=(const WebUsers&) = delete;

  WebUser* find(const std::string& cid);
  WebUser* findById(std::uint64_t id);
  // Registers the web user and starts its hub client's lookup, or, past the
  // hub's limits, puts it in line for its login and tells it its place;
  // returns at once. One the service refuses (a hub's end of the visitor
  // still in force, see VisitorRefusals; its nick held by another web user
  // of the service; the ban file naming it) makes no hub connection: its
  // first poll brings the notice and the closed end.
  WebUser& create(const std::string& cid, std::string nick, std::uint64_t now,
                  std::string client = {});
  // The ban file's rules from now on: every web user with a hub connection
  // that a rule names is ended with the refusal's notice, the others are
  // not touched. Returns how many were ended.
  std::size_t replaceBans(BanRules rules);
  // A line for the main chat and a private message, at `now`: sent at once
  // within the hub's chat rate, or queued behind the web user's earlier
  // lines and sent by expire when its turn comes. Past the queue's bounds
  // the hub connection closes with the notice "Too much was said faster
  // than the hub's chat rate; disconnected.".
  void say(WebUser& user, std::string_view text, std::uint64_t now);
  void sendPrivate(WebUser& user, std::string_view nick, std::string_view text, std::uint64_t now);
  // False, and nothing sent, unless the hub asked for a password since the last one.
  bool sendPassword(WebUser& user, std::string_view password);
  // Texts from a web user must be UTF-8 when the hub has an encoding of its own.
  bool convertsText() const { return encoding_ != nullptr; }
  // A web user's text as the hub gets it: in the hub's encoding, if it has one.
  std::string inHubEncoding(std::string_view text) const;
  // Numbers the arrived events for a poll reply to hand out (they stay in
  // the web user's store until acknowledged) and counts the request.
  void handOut(WebUser& user, std::uint64_t now);
  // Something big was let go of (a web connection that brought large
  // requests, a crowd of web connections gone): the heap's free pages go
  // back to the system in a turn soon after, within the release period.
  void releaseHeapSoon(std::uint64_t now);
  // The same for the live routes, with what only they carry: at the first
  // such take the hub's latest operators and topic ahead of the rest, and
  // on every join and every update that brought user information the
  // user's details (NmdcSession::userDetails) as its second text, the
  // roster's one copy, counted against the pending bounds; past them the
  // rest is not taken and the hub connection closes with the notice.
  void handOutLive(WebUser& user, std::uint64_t now);
  // The web user's waiting events changed outside (its live events
  // acknowledged or added): the metrics' gauges follow. Every change made
  // here recounts by itself.
  void recount(WebUser& user);
  // A request of the web user arrived or was answered: its silence restarts.
  void touch(WebUser& user, std::uint64_t now);
  // The web user leaves: its hub connection ends at once as a client's
  // normal close, and its CID is forgotten.
  void leave(WebUser& user);
  // The ids of web users holding a live poll that got events (or a closed
  // hub) since the last call, each once; each one's `woken` is cleared.
  void takeWoken(std::vector<std::uint64_t>& into);
  // An old poll's reply was taken whole: what it handed out, up to number
  // `upTo`, is acknowledged. A reply that was lost acknowledges nothing, so
  // its events go out again with the next poll.
  void acknowledgeTaken(std::uint64_t id, std::uint64_t upTo);

  // The poller reported the hub connection of the web user with this id
  // ready (the id of a token of kind TokenKind::Hub).
  void serviceHub(std::uint64_t id, std::uint64_t now);
  // Lookups have finished (the resolver woke the loop): their hub connects
  // start, kConnectsPerTurn at most; the rest wait, in order, for the next turn.
  void takeLookups(std::uint64_t now);
  bool lookupsWaiting() const { return !answers_.empty(); }
  // How close together the hub's closes of every connection to its address
  // must come to count as one close of them all (a restart, the hub's host
  // gone) rather than closes of single web users (a kick, a ban). A hub that
  // goes down closes its sockets in the same millisecond; waiting longer
  // only delays the closed tail of a single web user's end.
  static constexpr std::uint64_t kEveryoneWindowMs = 500;
  // A connect and the web user's first events cost some 40 us: a burst of
  // joins starts its connects over turns, a few milliseconds each.
  static constexpr std::size_t kConnectsPerTurn = 64;
  // Drops web users silent past hubtimeout, and those of the live routes
  // whose hub connection closed a hubtimeout ago; fails connects and
  // greetings past their bounds; sends the chat lines whose turn has come.
  void expire(std::uint64_t now);
  // When expire next has something to do; UINT64_MAX when nothing waits.
  std::uint64_t nextDeadline() const;

  std::size_t size() const { return users_.size(); }
  // Hub connections that are not closed, each holding a descriptor or about to.
  std::uint64_t hubConnections() const { return hubConnections_; }

  // The service is stopping: every hub connection ends as a normal close.
  void closeAll();
  // What the web users hold now, for a metrics scrape: kept as it changes
  // (UserGauges), so a scrape visits no web user.
  void describe(MetricsSnapshot& now) const;
  // The bytes of the hub connections, gone and still open, added to `counters`.
  void addHubTraffic(MetricsCounters& counters) const;
  // Web users visited by the sweeps over all of them (a roster overfull,
  // the stop): the work a scrape must not add to.
  std::uint64_t usersSwept() const { return usersSwept_; }
  // The logins that were decided since the last call, oldest first.
  void takeLoginOutcomes(std::vector<LoginOutcome>& into);
  // How the log names a CID (see CidTag): the routes use it for their lines
  // too, so one CID reads the same in every line.
  const CidTag& cidTag() const { return cidTag_; }

 private:
  void moveEvents(WebUser& user);
  void startLogin(WebUser& user, std::uint64_t now);
  // The line to log in: its front started as the limits allow, and every
  // web user in it told its place once a turn when the line moved.
  void serveLoginQueue(std::uint64_t now);
  // The notice that refuses a new web user, or empty; with the end it counts as.
  std::string refusal(const WebUser& user, std::uint64_t now, HubEnd& end);
  void endRefused(WebUser& user, const std::string& notice, HubEnd end);
  void offerLine(WebUser& user, ChatPacer::Line line, std::uint64_t now);
  void sendLine(WebUser& user, const ChatPacer::Line& line);
  // Whether so many events, of so many bytes, pass the pending bounds; and
  // the close that follows, its notice the last event to arrive.
  bool overBounds(std::size_t events, std::size_t bytes) const;
  void closeForBacklog(WebUser& user);
  void noteGreeting(WebUser& user);
  // A closed hub connection's end: counted, or, for the hub's own close
  // after the login, held until it is known whether it was everybody's.
  void settleEnd(WebUser& user);
  void noteHubEnd(WebUser& user, HubEnd end);
  void decideUndecided(WebUser& user, HubEnd end);
  // The hub ended this visitor alone (its session holds the end): it is
  // refused for the time the hub named, and its end counted as such.
  void noteVisitorEnd(WebUser& user, std::uint64_t now);
  void noteRefusedLogin(WebUser& user);
  void closeOverfull();
  void updateWatch(WebUser& user);
  void connectDone(WebUser& user, std::uint64_t now);
  void settleHub(WebUser& user);
  void drop(std::map<std::string, WebUser>::iterator entry, const char* why);
  void forget(std::map<std::string, WebUser>::iterator entry);
  std::string formatConnectTimeout() const;
  std::string formatGreetingTimeout() const;

  const ServiceSettings& settings_;
  platform::Poller& poller_;
  HostResolver& resolver_;
  ConsoleLog& log_;
  MetricsCounters& metrics_;
  std::vector<LoginOutcome> outcomes_;
  UserGauges gauges_;
  std::uint64_t usersSwept_ = 0;
  const WebUserLimits limits_;
  platform::TextEncoding* const encoding_;
  HubRosters rosters_;
  const CidTag cidTag_;
  VisitorRefusals refusals_;
  BanRules bans_;
  // The nicks the service's own web users hold on the hub, folded, each to
  // its holder: a second login under a held nick is refused here, since a
  // hub may instead end the first one's session (same nick, same address)
  // and leave it a connection whose lines reach nobody.
  std::unordered_map<std::string, std::uint64_t> nicksHeld_;
  // hubtimeout, and the bounds on a lookup and connect and on the hub's
  // greeting it gives with the limits.
  const std::uint64_t hubTimeoutMs_;
  const std::uint64_t connectBoundMs_;
  const std::uint64_t greetingBoundMs_;
  std::map<std::string, WebUser> users_;
  std::unordered_map<std::uint64_t, WebUser*> byId_;
  std::list<WebUser*> bySilence_;    // least recently asked first
  std::list<WebUser*> byConnect_;    // connects in start order
  std::list<WebUser*> byGreeting_;   // connected hubs not heard from, in connect order
  std::list<WebUser*> byClosed_;     // closed hub connections, in the order they closed
  std::list<WebUser*> byUndecided_;  // ends waiting to learn if they were everybody's
  // Connections let in and not closed, by hub address (WebUser::hubAddress).
  std::unordered_map<std::uint64_t, std::size_t> inAt_;
  std::uint64_t lastNow_ = 0;  // the latest moment a caller gave
  std::uint64_t nextId_ = 1;
  std::uint64_t hubConnections_ = 0;
  bool heapReleaseDue_ = false;
  std::uint64_t heapReleaseAt_ = 0;  // the earliest moment of the next release
  // Answers taken from the resolver and not acted on yet, oldest first.
  std::deque<HostResolver::Answer> answers_;
  std::vector<HostResolver::Answer> taken_;
  std::vector<std::uint64_t> woken_;
  LoginQueue loginQueue_;
  bool loginQueueMoved_ = false;  // since its places were last told
  std::vector<std::uint64_t> estimates_;
  ChatPacer pacer_;
  std::vector<std::pair<std::uint64_t, ChatPacer::Line>> dueLines_;
};

}  // namespace tolvane
