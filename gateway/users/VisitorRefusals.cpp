#include "gateway/users/VisitorRefusals.h"

#include <utility>

namespace tolvane {

namespace {

// Nicks compare as hubs compare them: ASCII letters without their case.
std::string foldedNick(std::string_view nick) {
  std::string folded(nick);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

using Table = std::map<std::string, std::shared_ptr<const VisitorRefusals::Refusal>, std::less<>>;

// The refusal under the key if it is still in force; one past its time goes.
const VisitorRefusals::Refusal* inForce(Table& table, std::string_view key, std::uint64_t now) {
  const auto found = table.find(key);
  if (found == table.end()) return nullptr;
  if (found->second->untilMs <= now) {
    table.erase(found);
    return nullptr;
  }
  return found->second.get();
}

}  // namespace

void VisitorRefusals::refuse(std::string_view address, std::string_view nick, const VisitorEnd& end,
                             std::uint64_t now) {
  if (end.seconds == 0) return;
  auto refusal = std::make_shared<Refusal>();
  refusal->kind = end.kind;
  refusal->reason = end.reason;
  // Ten digits of seconds at most (parseVisitorEnd): no overflow in milliseconds.
  refusal->untilMs = now + end.seconds * 1000;
  if (!address.empty()) keep(byAddress_, std::string(address), refusal, now);
  if (!nick.empty()) keep(byNick_, foldedNick(nick), refusal, now);
}

void VisitorRefusals::keep(Table& into, std::string key,
                           const std::shared_ptr<const Refusal>& refusal, std::uint64_t now) {
  const auto found = into.find(key);
  if (found != into.end()) {
    found->second = refusal;
    return;
  }
  if (size() >= kMaxRefusals) makeRoom(now);
  into.emplace(std::move(key), refusal);
}

// Rare (a table full of bans in force), so a sweep: first everything past
// its time, then, if still full, the entry that ends soonest.
void VisitorRefusals::makeRoom(std::uint64_t now) {
  for (Table* table : {&byAddress_, &byNick_}) {
    std::erase_if(*table, [now](const auto& entry) { return entry.second->untilMs <= now; });
  }
  if (size() < kMaxRefusals) return;
  Table* soonestTable = nullptr;
  Table::iterator soonest;
  for (Table* table : {&byAddress_, &byNick_}) {
    for (auto entry = table->begin(); entry != table->end(); ++entry) {
      if (soonestTable == nullptr || entry->second->untilMs < soonest->second->untilMs) {
        soonestTable = table;
        soonest = entry;
      }
    }
  }
  if (soonestTable != nullptr) soonestTable->erase(soonest);
}

const VisitorRefusals::Refusal* VisitorRefusals::find(std::string_view address,
                                                      std::string_view nick, std::uint64_t now) {
  const Refusal* byAddress = address.empty() ? nullptr : inForce(byAddress_, address, now);
  const Refusal* byNick = inForce(byNick_, foldedNick(nick), now);
  if (byAddress == nullptr) return byNick;
  if (byNick == nullptr) return byAddress;
  return byNick->untilMs > byAddress->untilMs ? byNick : byAddress;
}

std::string VisitorRefusals::notice(const Refusal& refusal, std::uint64_t now) {
  const std::uint64_t leftMs = refusal.untilMs > now ? refusal.untilMs - now : 0;
  return visitorEndNotice(refusal.kind, refusal.reason, (leftMs + 999) / 1000);
}

}  // namespace tolvane
