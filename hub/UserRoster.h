// UserRoster: a hub session's map of the hub's users, nick to RosterEntry,
// living and dying with its session. Nicks compare byte for byte, so "Bob"
// and "bob" are two users. parseMyInfo turns the hub's user information into
// an entry; it keeps no state and reports malformed input in its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tolvane {

struct RosterEntry {
  std::string nick;
  std::string description;  // the description with its client tag
  std::int64_t share = 0;   // bytes shared
};

class UserRoster {
 public:
  // Stores the entry under its nick, replacing all that was kept for it;
  // true when the nick was not there before (a join, not an update).
  bool store(RosterEntry entry);
  void remove(std::string_view nick);

  std::size_t size() const { return entries_.size(); }
  std::size_t count(std::string_view nick) const { return entries_.count(nick); }
  // The entry of a nick that count() finds.
  const RosterEntry& at(std::string_view nick) const { return entries_.find(nick)->second; }

 private:
  std::map<std::string, RosterEntry, std::less<>> entries_;
};

struct ParsedMyInfo {
  RosterEntry entry;
  // False for malformed information: the entry then has an empty nick and
  // description (the share is still read when the fields allow it).
  bool wellFormed = true;
};

// Parses the text of a "$MyINFO" command behind its name and blank, up to
// its first zero byte.
ParsedMyInfo parseMyInfo(std::string_view text);

}  // namespace tolvane
