// UserRoster: a hub client's map of the hub's users, nick to RosterEntry,
// living and dying with its client. Nicks compare byte for byte, so "Bob" and
// "bob" are two users. parseMyInfo turns the hub's user information into an entry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class HubClient;

struct RosterEntry {
  std::string nick;
  std::string description;  // the description with its client tag
  std::int64_t share = 0;   // bytes shared
};

using UserRoster = std::map<std::string, RosterEntry>;

// Parses the text of a "$MyINFO" command behind its name and blank. Malformed
// information queues the "Invalid MyInfo" trace on `client` and still yields
// an entry (with an empty nick).
RosterEntry parseMyInfo(HubClient& client, std::string_view text);
