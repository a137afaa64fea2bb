// parsePrivateMessage: "recipient From: sender $<sender> message" taken apart
// at its blanks. Only the sender and the message are used; the recipient,
// "From:" and the bracketed nick are not checked, so a message addressed to
// another nick is delivered all the same.
#include "hub/PrivateMessage.h"

#include <vector>

#include "text/NmdcEscape.h"
#include "text/Strings.h"

namespace tolvane {

namespace {

constexpr std::size_t kSenderPiece = 2;
// Recipient, "From:", sender, bracketed nick: the message starts behind the
// blank that ends the fourth piece.
constexpr std::size_t kPiecesBeforeMessage = 4;

// Where the message starts: behind the first four pieces and their blanks.
std::size_t messageStart(const std::vector<std::string>& pieces) {
  std::size_t start = kPiecesBeforeMessage;
  for (std::size_t i = 0; i < kPiecesBeforeMessage; ++i) start += pieces[i].size();
  return start;
}

}  // namespace

ParsedPrivateMessage parsePrivateMessage(std::string_view text) {
  ParsedPrivateMessage parsed;
  // Event texts never hold a zero byte; the command ends at one.
  text = upToZero(text);

  std::vector<std::string> pieces;
  splitChar(pieces, text, ' ');
  if (pieces.size() < kPiecesBeforeMessage) {
    parsed.wellFormed = false;
    return parsed;
  }

  parsed.sender = pieces[kSenderPiece];
  // Exactly four pieces leave no blank behind the fourth, so the message would
  // start one past the end: the event then carries an empty message rather
  // than being refused, as the sender is known.
  const std::size_t start = messageStart(pieces);
  if (start < text.size()) {
    parsed.message = text.substr(start);
    nmdcUnescape(parsed.message);
  }
  return parsed;
}

}  // namespace tolvane
