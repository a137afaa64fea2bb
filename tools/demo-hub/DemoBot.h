// DemoBot: the one user of the demo hub that is not a connection. It owns its
// own nick and user information and the texts it says: a welcome for each
// newcomer and the answer to "+help". Stateless; the demo hub asks it for
// protocol lines and delivers them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

class DemoBot {
 public:
  static constexpr std::string_view kNick = "DemoBot";

  // The bot's user information as it appears in the user list, with its "|".
  std::string myInfoLine() const;
  // A main chat line for the newcomer alone: the visitor of a chat page sees
  // at once that the hub talks, and nobody else's chat fills up with welcomes.
  std::string welcomeLine(std::string_view nick) const;
  // The bot's main chat answer to a chat text that is a command for it
  // ("+help", "+anything"), meant for the asker alone; nothing for plain chat.
  std::optional<std::string> answerChat(std::string_view text) const;
  // The bot's private answer to a private message from `nick`: help, always.
  std::string answerPrivate(std::string_view nick, std::string_view text) const;
};

}  // namespace tolvane
