// HeldPolls: the live polls held open, at most one per web user, by web user
// and in deadline order, so a turn finds the due one at the front and a web
// user's own without a search. Pure bookkeeping of ids and times, owned by
// WebConnections, which holds the connections themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

namespace tolvane {

class HeldPolls {
 public:
  // Holds `connection` for `user` until `deadline`; the web user must hold
  // none (a newer poll ends the older one first).
  void hold(std::uint64_t user, std::uint64_t connection, std::uint64_t deadline);
  // The connection held for the web user; 0 for none.
  std::uint64_t heldFor(std::uint64_t user) const;
  // The web user a held connection is for; 0 when it is not held.
  std::uint64_t userOf(std::uint64_t connection) const;
  // Holds the connection no more (answered, or its client went away).
  void release(std::uint64_t connection);
  // The held connection whose deadline is the earliest, once it is at or
  // before `now`; 0 for none.
  std::uint64_t due(std::uint64_t now) const;
  // The earliest deadline; UINT64_MAX when nothing is held.
  std::uint64_t nextDeadline() const;
  std::size_t size() const { return byConnection_.size(); }

 private:
  using Slot = std::set<std::pair<std::uint64_t, std::uint64_t>>::iterator;
  struct Held {
    std::uint64_t user;
    Slot slot;
  };
  std::unordered_map<std::uint64_t, Held> byConnection_;
  std::unordered_map<std::uint64_t, std::uint64_t> byUser_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> byDeadline_;  // (deadline, connection)
};

}  // namespace tolvane
