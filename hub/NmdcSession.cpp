// The session's life, its framing and its two queues: bytes from the hub cut
// into lines at "|" with the unfinished tail carried, every whole line
// dispatched by its first byte (commands, chat lines, notices), events put in
// and protocol text put out. The command table lives in NmdcCommands.cpp,
// chat going out in NmdcChat.cpp.
#include "hub/NmdcSession.h"

#include <utility>

#include "text/FormatString.h"
#include "text/NmdcEscape.h"
#include "text/Strings.h"

namespace tolvane {

// A nick never holds a line break in the protocol, and one that did could
// pass for lines of its own wherever the nick is written on a line. Only the
// part that an event would keep, up to a zero byte, counts.
bool holdsLineBreak(std::string_view nick) {
  return upToZero(nick).find_first_of("\r\n") != std::string_view::npos;
}

NmdcSession::NmdcSession(std::string nick, std::int64_t shareSize, SessionLimits limits,
                         platform::TextEncoding* encoding)
    : nick_(std::move(nick)),
      shareSize_(shareSize),
      limits_(limits),
      encoding_(encoding),
      hubNick_(toHub(nick_)) {}

bool NmdcSession::receive(std::string_view bytes) {
  if (failed_ || failIfRosterOverfull()) return false;
  if (bytes.empty()) return true;
  if (wireTraces_) pushEvent(HubEventType::Trace, "RECV", bytes);

  std::size_t start = 0;
  for (std::size_t bar = bytes.find('|'); bar != std::string_view::npos;
       bar = bytes.find('|', start)) {
    const std::string_view piece = bytes.substr(start, bar - start);
    start = bar + 1;
    // A line is held to the same bound whether it came whole or in pieces,
    // so the events never depend on how the network cut the stream.
    if (partialLine_.size() + piece.size() > limits_.maxLineBytes) {
      fail(HubEnd::LineTooLong,
           formatString("The hub sent a line longer than %zu bytes; disconnected.",
                        limits_.maxLineBytes));
      return false;
    }
    if (partialLine_.empty()) {
      dispatchLine(piece);
    } else {
      // All bytes of the carried line are kept, zero bytes included, so that
      // a line reads the same however the network cut it.
      std::string line = std::move(partialLine_);
      partialLine_.clear();
      line.append(piece);
      dispatchLine(line);
    }
    // A line may fail the session (the roster's bound): nothing after it counts.
    if (failed_) return false;
  }
  const std::string_view tail = bytes.substr(start);
  if (partialLine_.size() + tail.size() > limits_.maxLineBytes) {
    fail(HubEnd::LineTooLong,
         formatString("The hub sent a line longer than %zu bytes; disconnected.",
                      limits_.maxLineBytes));
    return false;
  }
  partialLine_.append(tail);
  return true;
}

bool NmdcSession::failIfRosterOverfull() {
  const std::shared_ptr<HubRoster>& roster = roster_.roster();
  if (failed_ || roster == nullptr || !roster->overfull()) return false;
  fail(HubEnd::RosterTooLarge, roster->overfullNotice());
  return true;
}

void NmdcSession::fail(HubEnd end, std::string_view why) {
  pushEvent(HubEventType::Notice, "", why);
  failed_ = true;
  failure_ = end;
  outputClosed_ = true;
  partialLine_.clear();
  partialLine_.shrink_to_fit();
}

void NmdcSession::dispatchLine(std::string_view line) {
  if (!line.empty() && line[0] == '$') {
    handleCommand(line);
  } else if (!line.empty() && line[0] == '<') {
    handleChatLine(line);
  } else {
    pushEvent(HubEventType::Notice, "", fromHub(line));
  }
}

// "<nick> text": the nick runs to the first "> ", the text is escaped.
void NmdcSession::handleChatLine(std::string_view line) {
  const std::size_t close = line.find("> ");
  if (close == std::string_view::npos || holdsLineBreak(line.substr(1, close - 1))) {
    pushEvent(HubEventType::Trace, "ERROR", "Invalid public message");
    return;
  }
  std::string text(line.substr(close + 2));
  nmdcUnescape(text);
  pushEvent(HubEventType::Chat, fromHub(line.substr(1, close - 1)), fromHub(text));
}

void NmdcSession::sendCommand(std::string_view text) {
  if (outputClosed_) return;
  text = upToZero(text);
  if (wireTraces_) pushEvent(HubEventType::Trace, "SEND", text);
  output_.append(text);
}

// Converted after unescaping and before escaping: the escapes are ASCII, and
// so are the bytes they stand for, in every encoding a hub uses.
std::string NmdcSession::fromHub(std::string_view bytes) const {
  return encoding_ == nullptr ? std::string(bytes) : encoding_->toUtf8(bytes);
}

std::string NmdcSession::toHub(std::string_view text) const {
  return encoding_ == nullptr ? std::string(text) : encoding_->fromUtf8(text);
}

void NmdcSession::pushEvent(HubEventType type, std::string_view first, std::string_view second) {
  HubEvent& event = events_.emplace_back();
  event.type = type;
  event.first = SharedText(upToZero(first));
  event.second = SharedText(upToZero(second));
}

void NmdcSession::pushEvent(HubEventType type, SharedText nick) {
  HubEvent& event = events_.emplace_back();
  event.type = type;
  event.first = std::move(nick);
}

}  // namespace tolvane
