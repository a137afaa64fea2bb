// The bot's texts are plain text here and escaped on the way out, so that a
// nick or a command holding "&" reaches the reader as written.
#include "tools/demo-hub/DemoBot.h"

#include "text/NmdcEscape.h"

namespace tolvane {

namespace {

constexpr std::string_view kHelp =
    "This is a demo hub for trying Tolvane. Main chat goes to everybody here, you too; "
    "a private message goes to one user only. Join again from a second browser tab "
    "with another nick to see both sides. +help shows this text.";

// The escaped text behind "<DemoBot> ".
std::string chatLine(std::string text) {
  nmdcEscape(text);
  return "<" + std::string(DemoBot::kNick) + "> " + text + "|";
}

}  // namespace

std::string DemoBot::myInfoLine() const {
  return "$MyINFO $ALL " + std::string(kNick) + " Say +help to me<DemoBot V:1>$ $\x01$$0$|";
}

std::string DemoBot::welcomeLine(std::string_view nick) const {
  return chatLine("Welcome to the Tolvane demo hub, " + std::string(nick) +
                  "! Say +help for what this hub does.");
}

std::optional<std::string> DemoBot::answerChat(std::string_view text) const {
  if (text.empty() || text[0] != '+') return std::nullopt;
  if (text == "+help") return chatLine(std::string(kHelp));
  return chatLine("I know only +help.");
}

std::string DemoBot::answerPrivate(std::string_view nick, std::string_view text) const {
  std::string answer = text == "+help" ? std::string(kHelp) : "Hello! " + std::string(kHelp);
  nmdcEscape(answer);
  const std::string bot(kNick);
  return "$To: " + std::string(nick) + " From: " + bot + " $<" + bot + "> " + answer + "|";
}

}  // namespace tolvane
