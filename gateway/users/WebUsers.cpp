#include "gateway/users/WebUsers.h"

#include <algorithm>
#include <cassert>
#include <cinttypes>
#include <utility>

#include "gateway/users/PollerToken.h"
#include "hub/MyIpCommand.h"
#include "platform/Clock.h"
#include "platform/HeapRelease.h"
#include "text/Ipv4Address.h"

namespace tolvane {

namespace {

// A login that ended before the hub greeted speaks of the hub's health,
// unless the service itself, or the web user, ended it.
bool failedLogin(HubEnd end, LoginFailure& why) {
  switch (end) {
    case HubEnd::LookupFailed:
      why = LoginFailure::Unresolved;
      return true;
    case HubEnd::ConnectTimeout:
    case HubEnd::NoGreeting:
      why = LoginFailure::NoAnswer;
      return true;
    case HubEnd::ConnectFailed:
    case HubEnd::Refused:
    case HubEnd::HubClosed:
      why = LoginFailure::Refused;
      return true;
    default:
      return false;
  }
}

// The log names a hub client by its object's address, printed from the whole
// pointer width so two live clients never share a number.
std::uintptr_t hubIdentity(const HubClient* hub) { return reinterpret_cast<std::uintptr_t>(hub); }

std::size_t eventBytes(const HubEvent& event) { return LiveEvents::weight(event); }

bool reachesWebUser(const WebUser& user, const HubEvent& event) {
  if (carriedByLiveRoutesOnly(event.type)) return user.takesLiveTypes;
  return event.type != HubEventType::Trace;
}

}  // namespace

WebUsers::WebUsers(const ServiceSettings& settings, platform::Poller& poller,
                   HostResolver& resolver, ConsoleLog& log, MetricsCounters& metrics,
                   WebUserLimits limits, platform::TextEncoding* encoding)
    : settings_(settings),
      poller_(poller),
      resolver_(resolver),
      log_(log),
      metrics_(metrics),
      limits_(limits),
      encoding_(encoding),
      rosters_(limits.roster),
      // The settings refuse a time-out of zero or below, so it reads as unsigned.
      hubTimeoutMs_(static_cast<std::uint64_t>(settings.hubtimeout.count())),
      connectBoundMs_(std::min(limits.maxConnectMs, hubTimeoutMs_)),
      greetingBoundMs_(std::min(limits.maxGreetingMs, hubTimeoutMs_)),
      loginQueue_({settings.hubconnections, settings.hubloginsperminute, limits.maxLoginsWaiting}),
      pacer_(settings.chatlines, std::uint64_t{settings.chatseconds} * 1000, limits.chat) {}

WebUsers::~WebUsers() {
  for (auto& [cid, user] : users_) {
    if (user.watched != 0) poller_.forget(user.hub->handle());
  }
}

WebUser* WebUsers::find(const std::string& cid) {
  const auto found = users_.find(cid);
  return found == users_.end() ? nullptr : &found->second;
}

WebUser* WebUsers::findById(std::uint64_t id) {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : found->second;
}

WebUser& WebUsers::create(const std::string& cid, std::string nick, std::uint64_t now,
                          std::string client) {
  lastNow_ = now;
  WebUser& user = users_[cid];
  user.cid = cid;
  user.client = std::move(client);
  user.hub =
      std::make_unique<HubClient>(std::move(nick), settings_.hubshare, limits_.hub, encoding_);
  user.lastRequestMs = now;
  user.id = nextId_++;
  byId_[user.id] = &user;
  user.silenceSlot = bySilence_.insert(bySilence_.end(), &user);
  ++metrics_.joins;
  log_.print("%s * New hub 0x%" PRIxPTR " for user CID '%s' (nick '%s').\n", timePrefix().c_str(),
             hubIdentity(user.hub.get()), cidTag_.of(cid).c_str(),
             consoleSafe(user.hub->session().nick()).c_str());
  HubEnd refusedAs = HubEnd::Banned;
  if (const std::string refused = refusal(user, now, refusedAs); !refused.empty()) {
    endRefused(user, refused, refusedAs);
    return user;
  }
  user.heldNick = foldNick(user.hub->session().nick());
  nicksHeld_.emplace(user.heldNick, user.id);
  switch (loginQueue_.admit(user.id, now, hubConnections_)) {
    case LoginQueue::Admission::Start:
      startLogin(user, now);
      break;
    case LoginQueue::Admission::Wait:
      // Only the newcomer's place is new: those ahead of it stay where they are.
      loginQueue_.estimates(now, estimates_);
      user.hub->events().push_back(
          queuePlaceEvent(user.takesLiveTypes, loginQueue_.size(), estimates_.back()));
      moveEvents(user);
      break;
    case LoginQueue::Admission::Full:
      user.hub->fail(HubEnd::LoginQueueFull,
                     "too many web users are waiting to join the hub; try again later");
      moveEvents(user);
      noteHubEnd(user, HubEnd::LoginQueueFull);
      settleHub(user);
      break;
  }
  return user;
}

// The lookup starts, unless the descriptors are spoken for.
void WebUsers::startLogin(WebUser& user, std::uint64_t now) {
  if (hubConnections_ >= limits_.maxHubConnections) {
    // No lookup and no connect: the web user's first poll brings the notice
    // and the closed tail, as when descriptors have run out.
    user.hub->fail(HubEnd::NoFreeConnections, "the service has no free connections left");
    moveEvents(user);
    noteHubEnd(user, HubEnd::NoFreeConnections);
    settleHub(user);
    return;
  }
  if (settings_.hubmyip) {
    if (const std::optional<std::string> myIp = myIpCommand(user.client))
      user.hub->sendFirst(*myIp);
  }
  ++hubConnections_;
  user.countedInRoom = true;
  user.connectDeadline = now + connectBoundMs_;
  // Every connect has the same bound from a later start: appending keeps
  // the list in deadline order, which expire() relies on.
  assert(byConnect_.empty() || byConnect_.back()->connectDeadline <= user.connectDeadline);
  user.connectSlot = byConnect_.insert(byConnect_.end(), &user);
  user.awaitingConnect = true;
  resolver_.request(user.id, settings_.hubaddress);
  recount(user);
}

// Asked once per creating request, for every reason the service itself has
// to keep a visitor from the hub.
std::string WebUsers::refusal(const WebUser& user, std::uint64_t now, HubEnd& end) {
  const std::string& nick = user.hub->session().nick();
  if (const VisitorRefusals::Refusal* refused = refusals_.find(user.client, nick, now)) {
    // Kept out as the hub asked: no connection, so the hub is not asked to
    // refuse the gateway's address in its place.
    end = HubEnd::Kicked;
    return VisitorRefusals::notice(*refused, now);
  }
  if (nicksHeld_.count(foldNick(nick)) != 0) {
    end = HubEnd::NickInUse;
    // The hub's identity names the web user: a CID is a key, never logged.
    log_.print("%s * Refused nick '%s' for hub 0x%" PRIxPTR ": another web user holds it.\n",
               timePrefix().c_str(), consoleSafe(nick).c_str(), hubIdentity(user.hub.get()));
    // What a hub says of a nick in use, so the page treats both alike.
    return "This nick is already in use!";
  }
  if (const BanRule* rule = bans_.refusal(user.client, nick, platform::unixTimeSeconds())) {
    end = HubEnd::Banned;
    ++metrics_.banRefusals;
    log_.print("%s * Refused hub 0x%" PRIxPTR " (nick '%s', from %s): line %zu of the ban file.\n",
               timePrefix().c_str(), hubIdentity(user.hub.get()), consoleSafe(nick).c_str(),
               consoleSafe(user.client).c_str(), rule->line);
    return banNotice(*rule);
  }
  return {};
}

void WebUsers::endRefused(WebUser& user, const std::string& notice, HubEnd end) {
  // One ended by a reload while it waited in line leaves its place, or the
  // line would start it later and hold a connection for it.
  if (loginQueue_.remove(user.id)) loginQueueMoved_ = true;
  user.hub->closeWithNotice(end, notice);
  moveEvents(user);
  noteHubEnd(user, end);
  updateWatch(user);
}

std::size_t WebUsers::replaceBans(BanRules rules) {
  bans_ = std::move(rules);
  const std::uint64_t nowUnix = platform::unixTimeSeconds();
  std::size_t ended = 0;
  usersSwept_ += users_.size();
  for (auto& entry : users_) {
    WebUser& user = entry.second;
    if (user.hub->isClosed()) continue;
    const BanRule* rule = bans_.refusal(user.client, user.hub->session().nick(), nowUnix);
    if (rule == nullptr) continue;
    log_.print("%s * Ending hub 0x%" PRIxPTR " (nick '%s', from %s): line %zu of the ban file.\n",
               timePrefix().c_str(), hubIdentity(user.hub.get()),
               consoleSafe(user.hub->session().nick()).c_str(), consoleSafe(user.client).c_str(),
               rule->line);
    ++metrics_.banRefusals;
    ++ended;
    if (user.watched != 0) poller_.forget(user.hub->handle());
    user.watched = 0;
    endRefused(user, banNotice(*rule), HubEnd::Banned);
  }
  return ended;
}

void WebUsers::say(WebUser& user, std::string_view text, std::uint64_t now) {
  offerLine(user, {false, {}, std::string(text)}, now);
}

void WebUsers::sendPrivate(WebUser& user, std::string_view nick, std::string_view text,
                           std::uint64_t now) {
  offerLine(user, {true, std::string(nick), std::string(text)}, now);
}

// The queue is the service's rather than the hub client's: it needs the
// turn's clock and a deadline among the others, and the client is handed
// no time at all.
void WebUsers::offerLine(WebUser& user, ChatPacer::Line line, std::uint64_t now) {
  lastNow_ = now;
  if (user.hub->isClosed()) return;
  switch (pacer_.offer(user.id, line, now)) {
    case ChatPacer::Offer::SendNow:
      break;
    case ChatPacer::Offer::Queued:
      return;
    case ChatPacer::Offer::TooMuch:
      user.hub->closeWithNotice(HubEnd::UnsentTooLarge,
                                "Too much was said faster than the hub's chat rate; disconnected.");
      moveEvents(user);
      updateWatch(user);
      return;
  }
  sendLine(user, line);
}

void WebUsers::sendLine(WebUser& user, const ChatPacer::Line& line) {
  if (line.privateMessage) {
    user.hub->sendPrivate(line.nick, line.text);
  } else {
    user.hub->say(line.text);
  }
  moveEvents(user);
  updateWatch(user);
}

std::string WebUsers::inHubEncoding(std::string_view text) const {
  return encoding_ == nullptr ? std::string(text) : encoding_->fromUtf8(text);
}

bool WebUsers::sendPassword(WebUser& user, std::string_view password) {
  const bool sent = user.hub->sendPassword(password);
  moveEvents(user);
  updateWatch(user);
  return sent;
}

void WebUsers::handOut(WebUser& user, std::uint64_t now) {
  if (user.events.arrived().size() >= limits_.heapReleaseEvents && !heapReleaseDue_) {
    heapReleaseDue_ = true;
    heapReleaseAt_ = std::max(heapReleaseAt_, now);
  }
  metrics_.eventsHandedOut += user.events.take();
  touch(user, now);
  recount(user);
}

// A millisecond on, so the release comes in a later turn than the one that
// asked: what the end of this turn lets go of (the log's buffers of a burst,
// freed when the console has taken it) goes back with the rest.
void WebUsers::releaseHeapSoon(std::uint64_t now) {
  if (heapReleaseDue_) return;
  heapReleaseDue_ = true;
  heapReleaseAt_ = std::max(heapReleaseAt_, now + 1);
}

void WebUsers::touch(WebUser& user, std::uint64_t now) {
  lastNow_ = now;
  user.lastRequestMs = now;
  bySilence_.splice(bySilence_.end(), bySilence_, user.silenceSlot);
}

void WebUsers::leave(WebUser& user) {
  log_.print("%s * User CID '%s' left; closing hub 0x%" PRIxPTR ".\n", timePrefix().c_str(),
             cidTag_.of(user.cid).c_str(), hubIdentity(user.hub.get()));
  if (!user.hub->isClosed()) noteHubEnd(user, HubEnd::WebUserLeft);
  // Read empty first: a close with bytes unread would reset the connection,
  // where the hub should see a client's normal end and free the nick.
  if (user.watched != 0) poller_.forget(user.hub->handle());
  user.watched = 0;
  user.hub->closeGently(HubEnd::WebUserLeft);
  forget(users_.find(user.cid));
}

void WebUsers::takeWoken(std::vector<std::uint64_t>& into) {
  into.clear();
  into.swap(woken_);
  for (const std::uint64_t id : into) {
    if (WebUser* user = findById(id)) user->woken = false;
  }
}

// After the first take, the details come with the events as they move in
// (moveEvents), counted against the bounds as their bytes; this first take
// gives them to what waited for it, within the same bounds.
void WebUsers::handOutLive(WebUser& user, std::uint64_t now) {
  if (!user.takesLiveTypes) {
    user.takesLiveTypes = true;
    const NmdcSession& session = user.hub->session();
    std::deque<HubEvent>& arrived = user.events.arrived();
    std::deque<HubEvent> latest;
    session.latestHubDetails(latest);
    metrics_.eventsHandedOut += latest.size();
    arrived.insert(arrived.begin(), latest.begin(), latest.end());
    // A web user in line learns its place in the live form too.
    for (std::size_t i = 0; i < loginQueue_.size(); ++i) {
      if (loginQueue_.idAt(i) != user.id) continue;
      loginQueue_.estimates(now, estimates_);
      arrived.push_back(queuePlaceEvent(user.takesLiveTypes, i + 1, estimates_[i]));
      ++metrics_.eventsHandedOut;
      break;
    }
    // An end counted before this first take had no event made for it.
    if (user.hubEnded()) arrived.push_back(HubEvent{HubEventType::End, "", hubEndName(user.end)});
    std::size_t events = user.events.given();
    std::size_t bytes = user.events.bytes() - user.events.arrivedBytes();
    for (std::size_t i = 0; i < arrived.size(); ++i) {
      HubEvent& event = arrived[i];
      if (event.bringsDetails) event.second = session.userDetails(event.first);
      ++events;
      bytes += eventBytes(event);
      if (!user.hub->isClosed() && overBounds(events, bytes)) {
        arrived.erase(arrived.begin() + static_cast<std::ptrdiff_t>(i), arrived.end());
        user.events.reweighArrived();
        closeForBacklog(user);
        updateWatch(user);
        break;
      }
    }
    user.events.reweighArrived();
  }
  handOut(user, now);
}

void WebUsers::acknowledgeTaken(std::uint64_t id, std::uint64_t upTo) {
  WebUser* user = findById(id);
  // A live poll since may have acknowledged further: nothing to do then.
  if (user == nullptr || upTo <= user->events.lastAcknowledged()) return;
  user->events.acknowledgeTaken(upTo);
  recount(*user);
}

void WebUsers::serviceHub(std::uint64_t id, std::uint64_t now) {
  const auto found = byId_.find(id);
  if (found == byId_.end()) return;
  WebUser& user = *found->second;
  lastNow_ = now;
  // Held past the service, whose close may let go of the client's share.
  const std::shared_ptr<HubRoster> roster = user.hub->roster();
  const std::size_t carried = user.hub->session().carriedBytes();
  user.hub->service();
  // A long line ended (a topic, an operator list as long as the line bound):
  // its pages go back too, not kept for as many connections as got it.
  if (carried >= limits_.heapReleaseLineBytes && user.hub->session().carriedBytes() < carried &&
      !heapReleaseDue_) {
    heapReleaseDue_ = true;
    heapReleaseAt_ = std::max(heapReleaseAt_, now);
  }
  moveEvents(user);
  if (roster != nullptr && roster->overfull()) closeOverfull();
  if (user.awaitingConnect && user.hub->state() != HubClient::State::Connecting)
    connectDone(user, now);
  noteVisitorEnd(user, now);
  updateWatch(user);
}

void WebUsers::takeLookups(std::uint64_t now) {
  lastNow_ = now;
  resolver_.takeAnswers(taken_);
  answers_.insert(answers_.end(), taken_.begin(), taken_.end());
  for (std::size_t done = 0; done < kConnectsPerTurn && !answers_.empty(); ++done) {
    const HostResolver::Answer answer = answers_.front();
    answers_.pop_front();
    const auto found = byId_.find(answer.ticket);
    if (found == byId_.end()) continue;  // dropped while its lookup ran
    WebUser& user = *found->second;
    if (user.hub->state() != HubClient::State::AwaitingAddress) continue;
    if (answer.found) {
      const std::uint16_t port = settings_.hubport;
      user.hub->connect(answer.address, port, rosters_.forAddress(answer.address, port));
      user.hubAddress = (std::uint64_t{answer.address} << 16) | port;
    } else {
      user.hub->fail(HubEnd::LookupFailed,
                     "its address '" + settings_.hubaddress + "' could not be looked up");
    }
    moveEvents(user);
    if (user.hub->state() != HubClient::State::Connecting) connectDone(user, now);
    updateWatch(user);
  }
}

void WebUsers::expire(std::uint64_t now) {
  lastNow_ = now;
  while (!byConnect_.empty() && byConnect_.front()->connectDeadline <= now) {
    WebUser& user = *byConnect_.front();
    user.hub->fail(HubEnd::ConnectTimeout, formatConnectTimeout());
    moveEvents(user);
    connectDone(user, now);
    updateWatch(user);
  }
  // Closing takes the web user out of the list (settleHub).
  while (!byGreeting_.empty() && byGreeting_.front()->greetingDeadline <= now) {
    WebUser& user = *byGreeting_.front();
    user.hub->closeWithNotice(HubEnd::NoGreeting, formatGreetingTimeout());
    moveEvents(user);
    updateWatch(user);
  }
  while (!byUndecided_.empty() && byUndecided_.front()->endDecideAtMs <= now) {
    decideUndecided(*byUndecided_.front(), HubEnd::HubClosed);
  }
  while (!bySilence_.empty() && now - bySilence_.front()->lastRequestMs > hubTimeoutMs_) {
    WebUser& silent = *bySilence_.front();
    // A held poll is the web user asking: it goes on, to be looked at again
    // a hubtimeout later, rather than this list being searched past it.
    if (silent.pollHeld) {
      touch(silent, now);
    } else {
      drop(users_.find(silent.cid), "timeout from web user");
    }
  }
  // Its events wait for acknowledgements no poll need ever send, and each
  // poll would keep it: a hubtimeout after its end (time enough for a page
  // to see the end notice), a web user of the live routes is forgotten, and
  // its next request answered unknown, on which a page joins anew. One of
  // the old routes alone keeps nothing (each poll takes what waits) and is
  // looked at again a hubtimeout later. Freeing the events and keeping the
  // web user would hold its record for as long as it polls.
  while (!byClosed_.empty() && now - byClosed_.front()->closedAtMs > hubTimeoutMs_) {
    WebUser& closed = *byClosed_.front();
    if (!closed.onLiveRoutes) {
      closed.closedAtMs = now;
      byClosed_.splice(byClosed_.end(), byClosed_, closed.closedSlot);
      continue;
    }
    // A held poll is answered at the turn's end, unknown.
    if (closed.pollHeld && !closed.woken) woken_.push_back(closed.id);
    drop(users_.find(closed.cid), "its hub connection closed a hubtimeout ago");
  }
  dueLines_.clear();
  pacer_.takeDue(now, dueLines_);
  for (const auto& [id, line] : dueLines_) {
    if (WebUser* user = findById(id)) sendLine(*user, line);
  }
  // After the drops and closes above, which may have made room.
  serveLoginQueue(now);
  // At the end of the turn, so the reply that took the events has let go of
  // them; a reply still being sent frees its events for the next release.
  if (heapReleaseDue_ && now >= heapReleaseAt_) {
    platform::releaseFreeHeap();
    heapReleaseDue_ = false;
    heapReleaseAt_ = now + limits_.heapReleasePeriodMs;
  }
}

std::uint64_t WebUsers::nextDeadline() const {
  // Answers left by the last turn's share of connects: the next turn is due.
  if (!answers_.empty()) return 0;
  std::uint64_t next = UINT64_MAX;
  if (!byConnect_.empty()) next = byConnect_.front()->connectDeadline;
  if (!byGreeting_.empty()) next = std::min(next, byGreeting_.front()->greetingDeadline);
  if (heapReleaseDue_) next = std::min(next, heapReleaseAt_);
  if (!byUndecided_.empty()) next = std::min(next, byUndecided_.front()->endDecideAtMs);
  next = std::min(next, pacer_.nextDeadline());
  if (!bySilence_.empty()) {
    next = std::min(next, bySilence_.front()->lastRequestMs + hubTimeoutMs_ + 1);
  }
  if (!byClosed_.empty()) next = std::min(next, byClosed_.front()->closedAtMs + hubTimeoutMs_ + 1);
  return std::min(next, loginQueue_.nextStart(lastNow_, hubConnections_));
}

std::string WebUsers::formatConnectTimeout() const {
  return "no answer within " + std::to_string(connectBoundMs_ / 1000) + " seconds";
}

std::string WebUsers::formatGreetingTimeout() const {
  return "The hub sent no greeting within " + std::to_string(greetingBoundMs_ / 1000) +
         " seconds; disconnected.";
}

void WebUsers::serveLoginQueue(std::uint64_t now) {
  for (std::size_t done = 0; done < kConnectsPerTurn; ++done) {
    const std::optional<LoginQueue::Started> started = loginQueue_.takeNext(now, hubConnections_);
    if (!started) break;
    loginQueueMoved_ = true;
    ++metrics_.loginWaits;
    metrics_.loginWaitMs += started->waitedMs;
    WebUser& user = *findById(started->id);  // forget takes a web user out of the line
    user.hub->events().push_back(queuePlaceEvent(user.takesLiveTypes, 0, 0));
    moveEvents(user);
    startLogin(user, now);
  }
  if (!loginQueueMoved_) return;
  // Once a turn, however many moved: a crowd leaving at once tells each
  // web user in line its place once, not once per leaver.
  loginQueueMoved_ = false;
  loginQueue_.estimates(now, estimates_);
  for (std::size_t i = 0; i < loginQueue_.size(); ++i) {
    WebUser& user = *findById(loginQueue_.idAt(i));
    user.hub->events().push_back(queuePlaceEvent(user.takesLiveTypes, i + 1, estimates_[i]));
    moveEvents(user);
  }
}

// Everything the hub brought moves to the web user at once. A web user that
// lets more pile up than the bounds allow loses its hub connection, with a
// notice that says why, rather than the service's memory growing without end.
void WebUsers::moveEvents(WebUser& user) {
  std::deque<HubEvent>& events = user.hub->events();
  while (!events.empty()) {
    HubEvent& event = events.front();
    if (event.type == HubEventType::Chat && !user.joined) {
      user.refusalSpeaker = event.first;
      user.refusalText = event.second;
    }
    if (reachesWebUser(user, event)) {
      // What a live poll will carry is what the bounds count: the details
      // with their bytes, from the roster's one copy.
      if (user.takesLiveTypes && event.bringsDetails)
        event.second = user.hub->session().userDetails(event.first);
      user.events.arrive(std::move(event));
    }
    events.pop_front();
    // What was handed out and waits to be acknowledged counts too.
    if (!user.hub->isClosed() && overBounds(user.events.size(), user.events.bytes())) {
      events.clear();
      closeForBacklog(user);
    }
  }
  noteGreeting(user);
  if (!user.joined && user.hub->session().joined()) {
    user.joined = true;
    user.refusalSpeaker = {};
    user.refusalText = {};
    LoginOutcome joined;
    joined.greeted = true;
    joined.joined = true;
    outcomes_.push_back(std::move(joined));
  }
  if (user.pollHeld && !user.woken && (!user.events.arrived().empty() || user.hubEnded())) {
    user.woken = true;
    woken_.push_back(user.id);
  }
  recount(user);
}

bool WebUsers::overBounds(std::size_t events, std::size_t bytes) const {
  return events > limits_.maxPendingEvents || bytes > limits_.maxPendingBytes;
}

void WebUsers::closeForBacklog(WebUser& user) {
  user.hub->close(HubEnd::TooManyEvents);
  user.events.arrive(
      HubEvent{HubEventType::Notice, "",
               "Too many hub events were waiting for this web user; disconnected from the hub."});
}

// A hub that announced more users than its roster keeps ends every web
// user's connection there, each with the notice, in one sweep; the web users
// of other hub addresses have rosters of their own and are passed by.
void WebUsers::closeOverfull() {
  usersSwept_ += users_.size();
  for (auto& [cid, user] : users_) {
    if (user.hub->closeIfRosterOverfull()) {
      moveEvents(user);
      updateWatch(user);
    }
  }
}

void WebUsers::updateWatch(WebUser& user) {
  settleHub(user);
  if (user.hub->isClosed() && !user.endCounted && !user.endUndecided) settleEnd(user);
  unsigned interest = platform::kNoInterest;
  if (!user.hub->isClosed() && user.hub->state() != HubClient::State::AwaitingAddress) {
    interest =
        user.hub->wantsWrite() ? (platform::kReadable | platform::kWritable) : platform::kReadable;
  }
  if (interest == user.watched) return;
  if (interest == platform::kNoInterest) {
    // The descriptor is already closed, which took it out of the poller.
    user.watched = 0;
    return;
  }
  if (poller_.watch(user.hub->handle(), interest, pollerToken(TokenKind::Hub, user.id))) {
    user.watched = interest;
  } else {
    user.hub->fail(HubEnd::ConnectFailed, "the service could not watch the connection");
    moveEvents(user);
    user.watched = 0;
    settleHub(user);
    settleEnd(user);
  }
}

// Every change to a hub connection ends in updateWatch, which calls this: a
// hub that has greeted, or closed, waits for no greeting any more, a closed
// one has given its descriptor back, and the gauges see its state and bytes.
void WebUsers::settleHub(WebUser& user) {
  const bool closed = user.hub->isClosed();
  if (user.awaitingGreeting && (closed || user.hub->session().greeted())) {
    byGreeting_.erase(user.greetingSlot);
    user.awaitingGreeting = false;
  }
  if (closed && !user.heldNick.empty()) {
    const auto held = nicksHeld_.find(user.heldNick);
    if (held != nicksHeld_.end() && held->second == user.id) nicksHeld_.erase(held);
    user.heldNick.clear();
  }
  if (user.countedInRoom && closed) {
    user.countedInRoom = false;
    --hubConnections_;
  }
  if (!closed && !user.countedIn && user.hubAddress != 0 && user.hub->session().joined()) {
    ++inAt_[user.hubAddress];
    user.countedIn = true;
  } else if (closed && user.countedIn) {
    const auto in = inAt_.find(user.hubAddress);
    if (--in->second == 0) inAt_.erase(in);
    user.countedIn = false;
  }
  if (closed && !user.awaitingForget) {
    user.closedAtMs = lastNow_;
    user.closedSlot = byClosed_.insert(byClosed_.end(), &user);
    user.awaitingForget = true;
  }
  recount(user);
}

void WebUsers::recount(WebUser& user) {
  const std::size_t waiting = user.events.size();
  gauges_.update(user.gauges,
                 {user.hub->state(), waiting, user.hub->bytesReceived(), user.hub->bytesSent()});
}

// The connect has stood or failed. One that stood waits for the hub's
// greeting from now on; all wait as long, so the list stays in deadline order.
void WebUsers::connectDone(WebUser& user, std::uint64_t now) {
  if (!user.awaitingConnect) return;
  byConnect_.erase(user.connectSlot);
  user.awaitingConnect = false;
  if (user.hub->state() != HubClient::State::Open || user.hub->session().greeted()) return;
  user.greetingDeadline = now + greetingBoundMs_;
  assert(byGreeting_.empty() || byGreeting_.back()->greetingDeadline <= user.greetingDeadline);
  user.greetingSlot = byGreeting_.insert(byGreeting_.end(), &user);
  user.awaitingGreeting = true;
}

// Nothing is sent to the hub first: the web user is gone, and the hub learns
// so from the connection's end.
void WebUsers::drop(std::map<std::string, WebUser>::iterator entry, const char* why) {
  WebUser& user = entry->second;
  log_.print("%s * Dropping hub %" PRIxPTR " (%s).\n", timePrefix().c_str(),
             hubIdentity(user.hub.get()), why);
  if (user.watched != 0) poller_.forget(user.hub->handle());
  if (!user.hub->isClosed()) noteHubEnd(user, HubEnd::WebUserTimeout);
  user.hub->close(HubEnd::WebUserTimeout);
  forget(entry);
}

// The web user's record goes, its hub connection closed already; its place
// in every list with it.
void WebUsers::forget(std::map<std::string, WebUser>::iterator entry) {
  WebUser& user = entry->second;
  connectDone(user, 0);
  if (loginQueue_.remove(user.id)) loginQueueMoved_ = true;
  settleHub(user);
  if (user.endUndecided) decideUndecided(user, HubEnd::HubClosed);
  gauges_.forget(user.gauges);
  if (user.awaitingForget) byClosed_.erase(user.closedSlot);
  bySilence_.erase(user.silenceSlot);
  pacer_.forget(user.id);
  byId_.erase(user.id);
  users_.erase(entry);
}

void WebUsers::noteGreeting(WebUser& user) {
  if (user.greeted || !user.hub->session().greeted()) return;
  user.greeted = true;
  outcomes_.push_back({true, LoginFailure::Refused, false, false, {}});
}

// A hub that goes down, restarts or drops off the network ends every
// connection to it together; a kick or a ban ends one while the others go
// on. So the hub's close of one connection let in is everybody's once no
// connection let in at that address remains, those that closed within the
// window before it included, and this one web user's once the window ends
// with others still there. A web user alone at its hub counts as everybody:
// without another connection there is nothing to tell a kick from a restart
// by, and joining again is what a page did before ends were told apart.
// Rejected: telling them apart by the hub's last words, which every hub
// words its own way.
void WebUsers::settleEnd(WebUser& user) {
  if (user.endCounted || user.endUndecided) return;
  const HubEnd end = user.hub->end();
  if (end != HubEnd::HubClosed || user.hubAddress == 0) {
    noteHubEnd(user, end);
    return;
  }
  if (inAt_.find(user.hubAddress) == inAt_.end()) {
    std::vector<WebUser*> together;
    for (WebUser* waiting : byUndecided_) {
      if (waiting->hubAddress == user.hubAddress) together.push_back(waiting);
    }
    for (WebUser* waiting : together) decideUndecided(*waiting, HubEnd::HubClosedAll);
    noteHubEnd(user, HubEnd::HubClosedAll);
    return;
  }
  user.endUndecided = true;
  user.endDecideAtMs = lastNow_ + kEveryoneWindowMs;
  user.undecidedSlot = byUndecided_.insert(byUndecided_.end(), &user);
}

void WebUsers::decideUndecided(WebUser& user, HubEnd end) {
  byUndecided_.erase(user.undecidedSlot);
  user.endUndecided = false;
  noteHubEnd(user, end);
}

void WebUsers::noteHubEnd(WebUser& user, HubEnd end) {
  user.endCounted = true;
  user.end = end;
  // The live routes' end event, the last before the closed tail; a web
  // user that has not taken live events yet is given it at its first take.
  if (user.takesLiveTypes && user.hub->isClosed()) {
    user.events.arrive(HubEvent{HubEventType::End, "", hubEndName(end)});
    recount(user);
  }
  if (user.hub->isClosed() && user.pollHeld && !user.woken) {
    user.woken = true;
    woken_.push_back(user.id);
  }
  metrics_.count(end);
  if (const std::optional<Bound> bound = boundOf(end)) metrics_.count(*bound);
  LoginFailure why;
  if (!user.greeted && failedLogin(end, why)) outcomes_.push_back({false, why, false, false, {}});
  if (end == HubEnd::Refused && user.greeted && !user.hub->session().nickAnswered() &&
      !user.refusalText.empty()) {
    noteRefusedLogin(user);
  }
}

// The hub greeted and closed before it let the nick in, its last words a
// chat line: a refusal of this connection. One visitor cannot tell whether
// it was refused for itself or for the address all visitors share, so the
// notice says both and who can change it; the health sees the run.
void WebUsers::noteRefusedLogin(WebUser& user) {
  LoginOutcome refused;
  refused.greeted = true;
  refused.refusedBeforeLogin = true;
  refused.words =
      "<" + std::string(user.refusalSpeaker.view()) + "> " + std::string(user.refusalText.view());
  outcomes_.push_back(std::move(refused));
  HubEvent notice;
  notice.type = HubEventType::Notice;
  notice.second = SharedText(
      "The hub ended this login before it let the nick in. If it does so for every visitor "
      "here, it refuses this service's address, which they all share (a ban of it, or its "
      "limit of connections from one address): only the hub's operator can change that.");
  user.events.arrive(std::move(notice));
  recount(user);
}

void WebUsers::noteVisitorEnd(WebUser& user, std::uint64_t now) {
  const std::optional<VisitorEnd>& end = user.hub->session().visitorEnd();
  if (!end || user.endCounted) return;
  // A trusted proxy's own address is every visitor behind it, not this one:
  // then the nick alone is refused.
  const std::optional<std::uint32_t> address = parseIpv4(user.client);
  const bool proxy =
      address && std::find(settings_.trustedproxies.begin(), settings_.trustedproxies.end(),
                           *address) != settings_.trustedproxies.end();
  refusals_.refuse(proxy ? std::string_view() : std::string_view(user.client),
                   user.hub->session().nick(), *end, now);
  noteHubEnd(user, HubEnd::Kicked);
  log_.print("%s * The hub ended user CID '%s' (nick '%s', from %s) alone; refused for %" PRIu64
             " s.\n",
             timePrefix().c_str(), cidTag_.of(user.cid).c_str(),
             consoleSafe(user.hub->session().nick()).c_str(), consoleSafe(user.client).c_str(),
             end->seconds);
}

void WebUsers::closeAll() {
  usersSwept_ += users_.size();
  for (auto& [cid, user] : users_) {
    if (user.hub->isClosed()) continue;
    if (user.watched != 0) poller_.forget(user.hub->handle());
    user.watched = 0;
    user.hub->closeGently(HubEnd::Stopped);
    noteHubEnd(user, HubEnd::Stopped);
    settleHub(user);
  }
}

void WebUsers::describe(MetricsSnapshot& now) const {
  now.webUsers = users_.size();
  now.roomLeft =
      limits_.maxHubConnections > hubConnections_ ? limits_.maxHubConnections - hubConnections_ : 0;
  now.hubsLookingUp = gauges_.hubs(HubClient::State::AwaitingAddress);
  now.hubsConnecting = gauges_.hubs(HubClient::State::Connecting);
  now.hubsOpen = gauges_.hubs(HubClient::State::Open);
  now.eventsPending = gauges_.waiting();
  now.eventsPendingLargest = gauges_.waitingLargest();
  // Those in line have their hub client, not yet looking anything up.
  now.hubsLookingUp -= loginQueue_.size();
  now.loginQueueLength = loginQueue_.size();
  now.loginQueueOldestMs = loginQueue_.empty() ? 0 : lastNow_ - loginQueue_.frontSince();
}

void WebUsers::addHubTraffic(MetricsCounters& counters) const {
  counters.hubBytesIn += gauges_.hubBytesIn();
  counters.hubBytesOut += gauges_.hubBytesOut();
}

void WebUsers::takeLoginOutcomes(std::vector<LoginOutcome>& into) {
  into.clear();
  into.swap(outcomes_);
}

}  // namespace tolvane
