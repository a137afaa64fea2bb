// VisitorRefusals: the visitors a hub ended through the companion script
// (see VisitorEnd), each kept out by its client address and by its nick
// (letter case folded) until the time the hub named. Owned by WebUsers for
// the life of the service, asked at each new web user and told at each end;
// in memory only, so a restart forgets them (the hub still knows its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "hub/VisitorEnd.h"

namespace tolvane {

class VisitorRefusals {
 public:
  // Refusals kept at once (nicks and addresses together); past it the one
  // that ends soonest gives way, so a flood of kicks cannot grow the table
  // without end and the longest bans are the ones kept.
  static constexpr std::size_t kMaxRefusals = 10000;

  struct Refusal {
    VisitorEnd::Kind kind = VisitorEnd::Kind::Kick;
    std::string reason;
    std::uint64_t untilMs = 0;  // monotonic milliseconds
  };

  // Refuses the address (unless empty) and the nick until now + the end's
  // seconds; an end of 0 seconds refuses nothing. A later end of the same
  // visitor replaces an earlier one.
  void refuse(std::string_view address, std::string_view nick, const VisitorEnd& end,
              std::uint64_t now);
  // The refusal in force for a new web user of this address or nick, the
  // one that ends last if both are; null when neither is refused.
  const Refusal* find(std::string_view address, std::string_view nick, std::uint64_t now);
  // The notice that tells a refused visitor why, with the time left.
  static std::string notice(const Refusal& refusal, std::uint64_t now);

  std::size_t size() const { return byAddress_.size() + byNick_.size(); }

 private:
  void keep(std::map<std::string, std::shared_ptr<const Refusal>, std::less<>>& into,
            std::string key, const std::shared_ptr<const Refusal>& refusal, std::uint64_t now);
  void makeRoom(std::uint64_t now);

  // One refusal shared by its address and its nick.
  std::map<std::string, std::shared_ptr<const Refusal>, std::less<>> byAddress_;
  std::map<std::string, std::shared_ptr<const Refusal>, std::less<>> byNick_;
};

}  // namespace tolvane
