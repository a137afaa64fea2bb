// NmdcSession: the client side of one NMDC hub connection as pure protocol (no
// socket, thread or clock): hub bytes in, events and protocol text out, with
// nick, share size, its view of the hub's roster, carried tail, event queue
// and output. Whoever owns a hub connection owns one for its life, feeds it,
// sends its output, takes its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hub/HubEnd.h"
#include "hub/HubEvent.h"
#include "hub/RosterView.h"
#include "hub/VisitorEnd.h"
#include "platform/TextEncoding.h"

namespace tolvane {

// The operator's reason in a hub's end of a visitor is kept to this many
// bytes (cut at a whole character): the refusal that follows keeps it for as
// long as the visitor is kept out.
inline constexpr std::size_t kMaxEndReasonBytes = 1024;

struct SessionLimits {
  // The longest line the hub may send, carried tail included; a hub that
  // never ends a line would otherwise make the session hold it without end.
  std::size_t maxLineBytes = 1 << 20;
};

// True for a nick that holds CR or LF: the command that brings it is malformed.
bool holdsLineBreak(std::string_view nick);

class NmdcSession {
 public:
  // The nick is UTF-8 when an encoding is given: the hub's encoding, lent by
  // the caller for the session's life. Without one (null) bytes pass both
  // ways unconverted.
  NmdcSession(std::string nick, std::int64_t shareSize, SessionLimits limits = {},
              platform::TextEncoding* encoding = nullptr);
  NmdcSession(const NmdcSession&) = delete;
  NmdcSession& operator=(const NmdcSession&) = delete;

  // Bytes from the hub, cut anywhere: every line they complete is dispatched
  // at once, the rest is carried to the next call. Returns false once a bound
  // is hit (the roster's among them): a notice saying why is queued, further
  // input is ignored, nothing more goes to the hub, and the caller must close
  // the connection.
  bool receive(std::string_view bytes);

  // The roster of the hub address this session talks to, shared with the
  // other sessions there; given before the first bytes. Without one the
  // session keeps a roster of its own.
  void shareRoster(std::shared_ptr<HubRoster> roster) { roster_.attach(std::move(roster)); }
  // The roster shared became full through another session: this one fails
  // with the roster's notice too. False when it had not.
  bool failIfRosterOverfull();
  // The connection has ended: the users it saw are let go of.
  void releaseRoster() { roster_.release(); }

  // A line for the hub's main chat and a private message to one hub user,
  // both under the own nick; the text is escaped, nicks go in as they are.
  void say(std::string_view text);
  void sendPrivate(std::string_view nick, std::string_view text);
  // Answers the hub's password request. Sends "$MyPass" only when a request
  // came since the last password sent, and only a password that can stand in
  // the command (no "|" or zero byte); false, and nothing sent, otherwise.
  // The password never appears in a trace.
  bool sendPassword(std::string_view password);
  // One or more complete protocol commands, each ended by "|", appended to
  // the output (up to a zero byte, which the wire cannot carry).
  void sendCommand(std::string_view text);

  // Protocol text waiting for the hub, in order. The caller sends it and
  // erases what went out.
  std::string& output() { return output_; }
  // The hub connection has ended: nothing more is put in the output and no
  // SEND trace is made. What was received before the end may still be fed.
  void closeOutput() { outputClosed_ = true; }

  // Events not yet taken, oldest first; the caller moves them out.
  std::deque<HubEvent>& events() { return events_; }
  // Queues an event; each text is kept up to its first zero byte.
  void pushEvent(HubEventType type, std::string_view first, std::string_view second);
  // Queues an event naming a hub user by the roster's text of the nick.
  void pushEvent(HubEventType type, SharedText nick);

  // What a web user is shown of a user this connection has seen: its share
  // in bytes (a negative one as 0), a blank, and its description with the
  // client tag, in UTF-8. Made when first asked for, from the information
  // the roster keeps as it came, and shared by every connection to the hub
  // address until that information changes; empty for a user known by nick
  // only or not seen here. The join and update events leave it out, so a
  // taker that wants it asks as it takes them.
  SharedText userDetails(std::string_view nick) const;
  // The latest hub name, operator list and topic the hub sent, as the events that
  // brought them (none of a kind it has not sent), for a taker that passed
  // those events over.
  void latestHubDetails(std::deque<HubEvent>& into) const;

  // SEND and RECV traces (on at creation). They only copy the bytes of the
  // wire, so a service that reads no traces turns them off.
  void setWireTraces(bool on) { wireTraces_ = on; }

  // Bytes of an unfinished line carried to the next call.
  std::size_t carriedBytes() const { return partialLine_.size(); }

  bool failed() const { return failed_; }
  // Which end failed the session (a line too long, the roster full, the
  // hub's end of this visitor, a redirect); set whenever failed() is.
  HubEnd failure() const { return failure_; }
  // What the hub's close before the login means: NickTaken after a
  // "$ValidateDenide", WrongPassword after a "$BadPass", Refused otherwise.
  HubEnd refusal() const { return refusal_; }
  // The hub's end of this visitor ("$TolvaneEnd", see VisitorEnd), its
  // reason in UTF-8 when there is an encoding; set once, and the session
  // failed with its notice.
  const std::optional<VisitorEnd>& visitorEnd() const { return visitorEnd_; }
  // The hub has sent its lock, the first word of every NMDC hub's greeting.
  bool greeted() const { return greeted_; }
  // The hub greeted the own nick: it let the login in.
  bool joined() const { return joined_; }
  // The hub answered about the nick itself (in use, a password asked or
  // refused): a close before the login is then about the nick, not about
  // where the connection comes from.
  bool nickAnswered() const { return nickAnswered_; }
  const RosterView& roster() const { return roster_; }
  const std::string& nick() const { return nick_; }

 private:
  void fail(HubEnd end, std::string_view why);
  void dispatchLine(std::string_view line);
  void handleChatLine(std::string_view line);
  // One protocol command line (starts with "$", without its "|").
  void handleCommand(std::string_view line);
  void handleMyInfo(std::string_view rest);
  void handlePrivateMessage(std::string_view rest);
  void handleForceMove(std::string_view rest);
  // The whole command line: the roster keeps what it comes to by its bytes.
  void handleOperatorList(std::string_view line);
  // A user quit (its nick in the hub's bytes): no operator any more.
  void dropOperator(std::string_view nick);
  void handleTopic(std::string_view line);
  void reportUnknownCommand(std::string_view line);
  void handleVisitorEnd(std::string_view line, std::string_view rest);
  // Queues an event whose second text is the roster's copy.
  void pushHubText(HubEventType type, SharedText text);
  // The notice of a text cut to its bound, unless this session was handed
  // the same text last time.
  void pushCutNotice(const KeptHubText& kept, const std::optional<SharedText>& before);
  void answerLock(std::string_view rest);
  void answerGreeting();
  // A user announced, with its information or none.
  void updateUser(std::string_view nick, std::optional<std::string_view> info);
  void addNick(std::string_view nick);
  void addNickList(std::string_view list);
  void removeUser(std::string_view nick);
  // Hub bytes as event text (UTF-8 with an encoding), and a web user's text
  // as hub bytes.
  std::string fromHub(std::string_view bytes) const;
  std::string toHub(std::string_view text) const;

  std::string nick_;
  std::int64_t shareSize_ = 0;
  SessionLimits limits_;
  platform::TextEncoding* encoding_;
  std::string hubNick_;  // the nick in the hub's encoding, as it goes on the wire
  RosterView roster_;
  std::string partialLine_;
  std::deque<HubEvent> events_;
  // The texts of the latest operator list and topic, once the hub sent one.
  std::optional<SharedText> operators_;
  std::optional<SharedText> topic_;
  std::optional<SharedText> hubName_;
  std::optional<VisitorEnd> visitorEnd_;
  std::string output_;
  bool wireTraces_ = true;
  bool outputClosed_ = false;
  bool failed_ = false;
  HubEnd failure_ = HubEnd::LineTooLong;
  HubEnd refusal_ = HubEnd::Refused;
  bool passwordAsked_ = false;
  bool greeted_ = false;
  bool joined_ = false;
  bool nickAnswered_ = false;
};

}  // namespace tolvane
