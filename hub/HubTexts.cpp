// The operator list and topic of one hub address, made once for all its
// connections. Keyed by the whole line as it came: a hundred connections to a
// hub get the same bytes, so the second and later compare them with the last
// (one pass over bytes each connection has received anyway) and take what the
// first made. The rejected alternative, each session parsing and converting
// its own copy, cost every web user a pass per entry and a copy of the text.
#include "hub/HubTexts.h"

#include <utility>

#include "text/FormatString.h"
#include "text/NmdcEscape.h"
#include "text/Strings.h"

namespace tolvane {

namespace {

std::string fromHub(std::string_view bytes, platform::TextEncoding* encoding) {
  return encoding == nullptr ? std::string(bytes) : encoding->toUtf8(bytes);
}

// The command's rest: what follows the first blank of the line.
std::string_view restOf(std::string_view line) {
  const std::size_t blank = line.find(' ');
  return blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
}

// Cuts the text to at most `max` bytes without splitting a UTF-8 sequence:
// the continuation bytes at the cut (three at most: text without an encoding
// need not be UTF-8) go with the character they belong to.
void cutAtCharacter(std::string& text, std::size_t max) {
  if (text.size() <= max) return;
  std::size_t end = max;
  for (int back = 0; back < 3 && end > 0; ++back, --end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0U) != 0x80U) break;
  }
  text.resize(end);
}

bool canBeNick(std::string_view piece) {
  return piece.find_first_of(" $\r\n") == std::string_view::npos;
}

}  // namespace

// "nick1$$nick2$$": every piece that can be a nick, in the list's order. The
// nick list's rule (its last piece is never a nick) is not followed: a hub
// that leaves the last "$$" out still marks its last operator. Empty pieces
// name nobody; a piece with a blank, a "$" or a line break is no nick and
// could not stand in the blank-separated text the event carries: it is
// counted and passed over.
OperatorNicks parseOperatorList(std::string_view list, std::size_t maxOperators) {
  OperatorNicks parsed;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find("$$", start);
    const std::string_view piece =
        list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty()) {
      if (!canBeNick(piece)) {
        ++parsed.invalidEntries;
      } else if (parsed.count == maxOperators) {
        parsed.more = true;
        break;
      } else {
        if (parsed.count > 0) parsed.nicks += ' ';
        parsed.nicks.append(piece);
        ++parsed.count;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return parsed;
}

const KeptHubText& HubTexts::keep(Kind kind, std::string_view line,
                                  platform::TextEncoding* encoding) {
  // Every event text ends at a zero byte, and so does what counts of the line.
  line = upToZero(line);
  Latest& latest = latest_[static_cast<std::size_t>(kind)];
  const bool same = latest.made && latest.encoding == encoding && latest.line == line;
  if (kind == Kind::Topic) {
    if (same) return latest.kept;
    latest.kept = makeTopic(line, restOf(line), encoding);
  } else {
    // The same line again after a quit may bring back who left.
    if (same && latest.version == operators_.version) return latest.kept;
    const OperatorNicks parsed = parseOperatorList(restOf(line), limits_.maxOperators);
    // Made again for the address whatever was new: the other connections
    // take it from here when the same line reaches them.
    addOperators(parsed.nicks);
    if (parsed.more) operators_.more = true;
    latest.kept = makeOperators(encoding);
    latest.kept.invalidEntries = parsed.invalidEntries;
    latest.version = operators_.version;
  }
  latest.line.assign(line);
  latest.encoding = encoding;
  latest.made = true;
  return latest.kept;
}

const KeptHubText* HubTexts::dropOperator(std::string_view nick, platform::TextEncoding* encoding) {
  Latest& latest = latest_[static_cast<std::size_t>(Kind::Operators)];
  if (!latest.made) return nullptr;
  const auto found = operators_.index.find(upToZero(nick));
  if (found != operators_.index.end()) {
    operators_.bytes -= found->second->size() + 1;
    const auto slot = found->second;
    operators_.index.erase(found);
    operators_.order.erase(slot);
    // Room again; who was left out comes with the hub's next list.
    operators_.more = false;
    operators_.tooLong = false;
    ++operators_.version;
    latest.kept = makeOperators(encoding);
    latest.kept.invalidEntries = 0;
    latest.encoding = encoding;
  }
  return &latest.kept;
}

void HubTexts::addOperators(std::string_view nicks) {
  bool added = false;
  std::size_t start = 0;
  while (start < nicks.size()) {
    std::size_t end = nicks.find(' ', start);
    if (end == std::string_view::npos) end = nicks.size();
    const std::string_view nick = nicks.substr(start, end - start);
    start = end + 1;
    // Cut at a whole nick: the first operators stay right, none is skipped.
    if (operators_.tooLong) break;
    if (operators_.index.count(nick) != 0) continue;
    if (operators_.order.size() == limits_.maxOperators) {
      operators_.more = true;
      continue;
    }
    // Held in the hub's bytes too, so that a stream of new nicks cannot make
    // the union grow past what its text would ever show.
    if (operators_.bytes + nick.size() + 1 > limits_.maxOperatorBytes + 1) {
      operators_.tooLong = true;
      break;
    }
    const auto slot = operators_.order.emplace(operators_.order.end(), nick);
    operators_.index.emplace(*slot, slot);
    operators_.bytes += nick.size() + 1;
    added = true;
  }
  if (added) ++operators_.version;
}

KeptHubText HubTexts::makeOperators(platform::TextEncoding* encoding) const {
  std::string joined;
  joined.reserve(operators_.bytes);
  for (const std::string& nick : operators_.order) {
    if (!joined.empty()) joined += ' ';
    joined += nick;
  }
  KeptHubText kept;
  // Converted whole: the blanks between the nicks are ASCII in every
  // encoding a hub uses, and stay blanks.
  std::string nicks = fromHub(joined, encoding);
  if (operators_.tooLong || nicks.size() > limits_.maxOperatorBytes) {
    // At the last blank within the bound, so no nick is cut in two.
    if (nicks.size() > limits_.maxOperatorBytes) {
      const std::size_t blank = nicks.rfind(' ', limits_.maxOperatorBytes);
      nicks.resize(blank == std::string::npos ? 0 : blank);
    }
    kept.cutNotice = formatString(
        "The hub's operator list is longer than this service keeps (%zu bytes); the others are "
        "not shown as operators.",
        limits_.maxOperatorBytes);
  } else if (operators_.more) {
    kept.cutNotice = formatString(
        "The hub named more operators than this service keeps (%zu); the others are not shown "
        "as operators.",
        limits_.maxOperators);
  }
  kept.text = SharedText(nicks);
  return kept;
}

// The topic is not a command the old keyword table knew: the web user is
// told of it as of any unknown command, exactly as before, and the topic
// comes beside that notice for the takers that ask for it. Its text is
// escaped like chat. The notice quotes the line as it came, held to the
// same bound; past it the topic is cut and a second notice says so.
KeptHubText HubTexts::makeTopic(std::string_view line, std::string_view rest,
                                platform::TextEncoding* encoding) const {
  KeptHubText kept;
  std::string text(rest);
  nmdcUnescape(text);
  text = fromHub(text, encoding);
  std::string quoted = fromHub(line, encoding);
  cutAtCharacter(quoted, limits_.maxTopicBytes + (line.size() - rest.size()));
  if (text.size() > limits_.maxTopicBytes) {
    cutAtCharacter(text, limits_.maxTopicBytes);
    kept.cutNotice = formatString(
        "The hub's topic is longer than this service keeps (%zu bytes); only its start is shown.",
        limits_.maxTopicBytes);
  }
  kept.commandNotice = formatString("The server sent an unknown command: '%s'.", quoted.c_str());
  kept.text = SharedText(text);
  return kept;
}

}  // namespace tolvane
