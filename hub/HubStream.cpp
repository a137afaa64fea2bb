// Framing of the hub's byte stream: one receive per pump, cut at "|", the
// unfinished tail carried in partialLine_, and every whole line dispatched by
// its first byte (commands, chat lines, notices).
#include "hub/HubClient.h"

#include <vector>

#include "text/NmdcEscape.h"
#include "text/Strings.h"

void HubClient::pump() {
  // Bytes an earlier send could not hand over go first, so they reach the hub
  // whole and ahead of anything sent later.
  if (socket_->pendingOutput() > 0) socket_->flush();
  socket_->receive();
  // Taken even when the receive has just seen the hub hang up: hubs say why
  // ("banned", "full", a redirect) right before they close. Once taken the
  // inbox is empty, so a closed connection dispatches its last data once.
  std::string data = socket_->takeInbox();
  if (data.empty()) return;
  pushEvent(HubEventType::Trace, "RECV", data);

  std::vector<std::string> pieces;
  splitChar(pieces, data, '|');
  if (pieces.size() >= 2) {
    // The first bar completes the carried line. All its bytes are kept, zero
    // bytes included, so that a line reads the same however the network cut
    // it; the event texts made of it end at a zero byte all the same.
    partialLine_.append(pieces.front());
    pieces.front().swap(partialLine_);
    partialLine_.clear();
  }
  if (!pieces.back().empty()) partialLine_.append(pieces.back());
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) dispatchLine(pieces[i]);
}

void HubClient::dispatchLine(const std::string& line) {
  if (!line.empty() && line[0] == '$') {
    handleCommand(line);
    return;
  }
  if (!line.empty() && line[0] == '<') {
    const std::size_t close = line.find("> ");
    if (close == std::string::npos) {
      pushEvent(HubEventType::Trace, "ERROR", "Invalid public message");
      return;
    }
    std::string text = line.substr(close + 2);
    nmdcUnescape(text);
    pushEvent(HubEventType::Chat, std::string_view(line).substr(1, close - 1), text);
    return;
  }
  pushEvent(HubEventType::Notice, "", line);
}
