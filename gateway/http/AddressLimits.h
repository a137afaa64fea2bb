// AddressLimits: the optional per-address limits of the web side, so that one
// address cannot hold every descriptor with idle connections or open hub
// connections without end: how many web connections it has open at a time,
// and how many web users it created in the last minute. Pure counting over
// addresses as text (see ClientAddress) and a clock passed in. Owned by the
// turn loop for its life; a limit of 0 is off and counts nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace tolvane {

class AddressLimits {
 public:
  // The window of the join limit: a join counts for this long after it.
  static constexpr std::uint64_t kJoinWindowMs = 60000;

  AddressLimits(std::uint32_t connectionsPerAddress, std::uint32_t joinsPerMinute)
      : connectionsPerAddress_(connectionsPerAddress), joinsPerMinute_(joinsPerMinute) {}

  bool limitsConnections() const { return connectionsPerAddress_ != 0; }
  bool limitsJoins() const { return joinsPerMinute_ != 0; }
  std::uint32_t connectionsPerAddress() const { return connectionsPerAddress_; }
  std::uint32_t joinsPerMinute() const { return joinsPerMinute_; }

  // Counts one more open connection of `address`; false, counting nothing,
  // when it already has as many as the limit allows. Each counted one is
  // given back with closeConnection.
  bool openConnection(const std::string& address);
  void closeConnection(const std::string& address);
  std::uint32_t openConnections(const std::string& address) const;

  // Counts a join of `address` at `now` (milliseconds, never going back);
  // false, counting nothing, when it made as many in the window before.
  bool takeJoin(const std::string& address, std::uint64_t now);

 private:
  struct Join {
    std::uint64_t at;
    std::string address;
  };
  void forgetJoinsBefore(std::uint64_t now);

  const std::uint32_t connectionsPerAddress_;
  const std::uint32_t joinsPerMinute_;
  std::unordered_map<std::string, std::uint32_t> open_;
  // Every join of the last window, oldest first, and how many each address
  // has among them: an address without any is not held.
  std::deque<Join> joins_;
  std::unordered_map<std::string, std::uint32_t> recentJoins_;
};

}  // namespace tolvane
