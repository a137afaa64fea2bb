// The demo hub's protocol: framing at "|", the login stages, the user list,
// chat and private messages between connections and the bot's answers. Every
// output goes into the waiting output of the connections it is for.
#include "tools/demo-hub/DemoHub.h"

#include <utility>

#include "text/LockToKey.h"
#include "text/Strings.h"

namespace tolvane {

namespace {

constexpr std::string_view kLockPrefix = "EXTENDEDPROTOCOL";
constexpr std::size_t kLockRandomLength = 16;
constexpr std::string_view kLockAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Nicks that differ in letter case only would look like one user on a page,
// so the hub takes them as one, as most hubs do.
bool sameNick(std::string_view a, std::string_view b) { return equalsIgnoringAsciiCase(a, b); }

// A nick must stand unescaped in every command: no "$", no blank or control
// byte (which would also split a "$To:" or "$MyINFO" apart), and not empty.
bool nickIsWellFormed(std::string_view nick) {
  if (nick.empty() || nick.size() > DemoHub::kMaxNickLength) return false;
  for (const char c : nick) {
    if (c == '$' || static_cast<unsigned char>(c) <= ' ') return false;
  }
  return true;
}

bool announcesNoHello(std::string_view features) {
  while (!features.empty()) {
    const std::size_t blank = features.find(' ');
    if (features.substr(0, blank) == "NoHello") return true;
    if (blank == std::string_view::npos) break;
    features.remove_prefix(blank + 1);
  }
  return false;
}

}  // namespace

DemoHub::DemoHub(std::uint64_t lockSeed) : random_(lockSeed) {}

ConnectionId DemoHub::open() {
  const ConnectionId id = nextId_++;
  Connection& c = connections_[id];
  c.lock = newLock();
  c.output = "$Lock " + c.lock + " Pk=TolvaneDemoHub|$HubName " + std::string(kHubName) + "|";
  return id;
}

void DemoHub::receive(ConnectionId id, std::string_view bytes) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& c = found->second;
  while (c.stage != Stage::Closing) {
    const std::size_t bar = bytes.find('|');
    const std::string_view piece = bytes.substr(0, bar);
    // Checked on every piece, so that a line too long ends the connection
    // whatever the split, before the hub has stored more than the limit.
    if (c.partial.size() + piece.size() > kMaxLineLength) {
      log_.push_back("connection " + std::to_string(id) + ": line too long");
      refuse(id, c);
      return;
    }
    if (bar == std::string_view::npos) {
      c.partial.append(piece);
      return;
    }
    if (c.partial.empty()) {
      handleLine(id, c, piece);
    } else {
      const std::string line = std::exchange(c.partial, std::string()).append(piece);
      handleLine(id, c, line);
    }
    bytes.remove_prefix(bar + 1);
  }
}

void DemoHub::close(ConnectionId id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return;
  leave(id, found->second);
  connections_.erase(found);
}

std::string DemoHub::takeOutput(ConnectionId id) {
  const auto found = connections_.find(id);
  if (found == connections_.end()) return std::string();
  return std::exchange(found->second.output, std::string());
}

bool DemoHub::wantsClose(ConnectionId id) const {
  const auto found = connections_.find(id);
  return found != connections_.end() && found->second.stage == Stage::Closing;
}

std::vector<std::string> DemoHub::takeLog() { return std::exchange(log_, {}); }

void DemoHub::handleLine(ConnectionId id, Connection& c, std::string_view line) {
  // An empty line is a keep-alive. A zero byte would cut the relayed text
  // short at a peer that reads up to it, so such a line is not taken at all.
  if (line.empty() || line.find('\0') != std::string_view::npos) return;
  const bool loggedIn = c.stage == Stage::Greeted || c.stage == Stage::Online;
  if (line[0] == '$') {
    const std::size_t blank = line.find(' ');
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    handleCommand(id, c, line.substr(0, blank), rest);
  } else if (!loggedIn) {
    refuse(id, c);  // chat before the login is a client that speaks no NMDC
  } else if (line[0] == '<' && c.stage == Stage::Online) {
    relayChat(c, line);
  }
  // Chat between greeting and user information is dropped, as hubs do: the
  // user is not in the list yet. Other text is not NMDC and goes nowhere.
}

void DemoHub::handleCommand(ConnectionId id, Connection& c, std::string_view word,
                            std::string_view rest) {
  if (word == "$Supports") {
    c.noHello = announcesNoHello(rest);
    return;
  }
  switch (c.stage) {
    case Stage::Key:
      if (word == "$Key") {
        checkKey(id, c, rest);
      } else {
        refuse(id, c);
      }
      return;
    case Stage::Nick:
      if (word == "$ValidateNick") {
        validateNick(id, c, rest);
      } else {
        refuse(id, c);
      }
      return;
    case Stage::Greeted:
    case Stage::Online:
      if (word == "$GetNickList") {
        sendNickList(c);
      } else if (word == "$MyINFO") {
        takeMyInfo(id, c, rest);
      } else if (word == "$To:") {
        // Hubs end a connection that sends a private message before it is
        // in the user list; the demo hub does the same, so that a page that
        // does so is caught here rather than on a real hub.
        if (c.stage == Stage::Online) {
          relayPrivate(c, rest);
        } else {
          refuse(id, c);
        }
      }
      // $Version, $GetINFO, $MyPass and the rest ask nothing of this hub.
      return;
    case Stage::Closing:
      return;
  }
}

void DemoHub::checkKey(ConnectionId id, Connection& c, std::string_view key) {
  if (key == lockToKey(c.lock)) {
    c.stage = Stage::Nick;
    return;
  }
  log_.push_back("connection " + std::to_string(id) + ": wrong key");
  refuse(id, c);
}

void DemoHub::validateNick(ConnectionId id, Connection& c, std::string_view nick) {
  if (!nickIsWellFormed(nick) || nickTaken(nick)) {
    log_.push_back("connection " + std::to_string(id) + ": nick refused");
    c.output.append("$ValidateDenide ").append(nick).append("|");
    refuse(id, c);
    return;
  }
  c.nick = nick;
  c.stage = Stage::Greeted;
  c.output.append("$Hello ").append(nick).append("|");
}

void DemoHub::sendNickList(Connection& c) {
  std::string list = "$NickList " + std::string(DemoBot::kNick) + "$$";
  std::string infos = bot_.myInfoLine();
  for (const auto& [otherId, other] : connections_) {
    if (other.stage != Stage::Online) continue;
    list.append(other.nick).append("$$");
    infos.append(other.myInfo);
  }
  c.output.append(list).append("|$OpList ").append(DemoBot::kNick).append("$$|").append(infos);
}

void DemoHub::takeMyInfo(ConnectionId id, Connection& c, std::string_view rest) {
  // Only the connection's own information is relayed; one that names
  // another nick is dropped.
  const std::string expected = "$ALL " + c.nick + " ";
  if (rest.substr(0, expected.size()) != expected) return;
  c.myInfo.assign("$MyINFO ").append(rest).append("|");
  if (c.stage == Stage::Greeted) {
    // The others learn of the newcomer as hubs tell clients without NoHello:
    // its greeting first, then its information, which the newcomer gets too
    // and which tells it that it is in the list now.
    const std::string hello = "$Hello " + c.nick + "|";
    for (auto& [otherId, other] : connections_) {
      if (other.stage == Stage::Online && !other.noHello) other.output.append(hello);
    }
    c.stage = Stage::Online;
    toOnline(c.myInfo);
    c.output.append(bot_.welcomeLine(c.nick));
    log_.push_back(c.nick + " logged in (connection " + std::to_string(id) + ")");
    return;
  }
  toOnline(c.myInfo);
}

void DemoHub::relayChat(Connection& c, std::string_view line) {
  const std::string prefix = "<" + c.nick + "> ";
  if (line.substr(0, prefix.size()) != prefix) return;  // speaks under another nick
  const std::string_view text = line.substr(prefix.size());
  if (auto answer = bot_.answerChat(text)) {
    c.output.append(*answer);
    return;
  }
  std::string relayed(line);
  toOnline(relayed.append("|"));
}

void DemoHub::relayPrivate(Connection& c, std::string_view rest) {
  // rest: "target From: sender $<sender> text", the sender being this
  // connection's own nick in both places.
  constexpr std::string_view kFrom = " From: ";
  const std::size_t from = rest.find(kFrom);
  if (from == std::string_view::npos) return;
  const std::string_view target = rest.substr(0, from);
  const std::string_view signedPart = rest.substr(from + kFrom.size());
  const std::string signature = c.nick + " $<" + c.nick + "> ";
  if (signedPart.substr(0, signature.size()) != signature) return;
  if (target == DemoBot::kNick) {
    c.output.append(bot_.answerPrivate(c.nick, signedPart.substr(signature.size())));
    return;
  }
  for (auto& [otherId, other] : connections_) {
    if (other.stage == Stage::Online && other.nick == target) {
      other.output.append("$To: ").append(rest).append("|");
      return;
    }
  }
}

bool DemoHub::nickTaken(std::string_view nick) const {
  if (sameNick(nick, DemoBot::kNick)) return true;
  for (const auto& [id, c] : connections_) {
    if ((c.stage == Stage::Greeted || c.stage == Stage::Online) && sameNick(nick, c.nick)) {
      return true;
    }
  }
  return false;
}

void DemoHub::refuse(ConnectionId id, Connection& c) {
  leave(id, c);
  c.stage = Stage::Closing;
  c.partial = std::string();
}

void DemoHub::leave(ConnectionId id, Connection& c) {
  const bool wasOnline = c.stage == Stage::Online;
  c.stage = Stage::Closing;
  if (!wasOnline) return;
  toOnline("$Quit " + c.nick + "|");
  log_.push_back(c.nick + " left (connection " + std::to_string(id) + ")");
}

void DemoHub::toOnline(std::string_view text) {
  for (auto& [id, c] : connections_) {
    if (c.stage == Stage::Online) c.output.append(text);
  }
}

std::string DemoHub::newLock() {
  std::uniform_int_distribution<std::size_t> pick(0, kLockAlphabet.size() - 1);
  std::string lock(kLockPrefix);
  for (std::size_t i = 0; i < kLockRandomLength; ++i) lock += kLockAlphabet[pick(random_)];
  return lock;
}

}  // namespace tolvane
