// The user roster: parseMyInfo and the HubClient members that keep the map of
// the hub's users, each change queued as a join, update or quit event.
// Nick and text arguments are taken up to their first zero byte, like every
// other text that the client keeps or queues.
#include "hub/UserRoster.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "hub/HubClient.h"
#include "text/Strings.h"

namespace {

// "$ALL nick description$ $connection$e-mail$share$" falls apart at "$" into
// these seven fields.
constexpr std::size_t kMyInfoFields = 7;
constexpr std::size_t kAllField = 1;
constexpr std::size_t kShareField = 5;

std::string_view upToZero(std::string_view text) { return text.substr(0, text.find('\0')); }

void reportInvalid(HubClient& client) {
  client.pushEvent(HubEventType::Trace, "ERROR", "Invalid MyInfo");
}

// The decimal value of the share field with strtoll's reading: leading white
// space, an optional sign, digits; no digits give 0 and a value beyond the
// range its nearest bound.
std::int64_t readShare(const std::string& field) {
  return static_cast<std::int64_t>(std::strtoll(field.c_str(), nullptr, 10));
}

}  // namespace

RosterEntry parseMyInfo(HubClient& client, std::string_view text) {
  RosterEntry entry;
  std::vector<std::string> fields;
  split(fields, upToZero(text), "$");
  if (fields.size() != kMyInfoFields) {
    reportInvalid(client);
    return entry;
  }

  const std::string& all = fields[kAllField];
  std::vector<std::string> words;
  split(words, all, " ");
  if (words.size() < 3) {
    reportInvalid(client);
  } else {
    entry.nick = words[1];
    // The description is everything behind the nick's blank, its own blanks
    // and the client tag included; a blank right behind the nick's blank (an
    // empty third word) means there is none.
    if (!words[2].empty()) {
      entry.description = all.substr(words[0].size() + words[1].size() + 2);
    }
  }
  entry.share = readShare(fields[kShareField]);
  return entry;
}

void HubClient::updateUser(RosterEntry entry) {
  // One lookup decides join or update and finds the place to store.
  auto [stored, joined] = roster_.try_emplace(entry.nick);
  stored->second = std::move(entry);
  pushEvent(joined ? HubEventType::Join : HubEventType::Update, stored->first, "");
}

void HubClient::addNick(std::string_view nick) {
  RosterEntry entry;
  entry.nick = upToZero(nick);
  updateUser(std::move(entry));
}

void HubClient::addNickList(std::string_view list) {
  std::vector<std::string> nicks;
  split(nicks, upToZero(list), "$$");
  // A complete list ends with "$$", so its last piece is empty; whatever the
  // last piece holds, it is not taken as a nick.
  nicks.pop_back();
  for (const std::string& nick : nicks) {
    addNick(nick);
  }
}

void HubClient::removeUser(std::string_view nick) {
  const std::string_view departed = upToZero(nick);
  roster_.erase(std::string(departed));
  // Queued also for a nick never seen, so the web user hears of every quit.
  pushEvent(HubEventType::Quit, departed, "");
}
