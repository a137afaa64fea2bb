// HubTexts: what a hub sends every connection alike, its operator list and its
// topic, each made once per hub address from the line that brings it: parsed,
// converted to UTF-8, held to its bound, with the notices that go with it.
// Owned by the address's HubRoster and living as long as it; each session asks
// through its RosterView with the line it received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/TextEncoding.h"
#include "text/SharedText.h"

namespace tolvane {

struct HubTextLimits {
  // What one web user's page is handed of each, whatever the hub sends: a
  // live poll carries the whole text every time it changes, to every web
  // user of the hub. Past a bound the text is cut (the operators at a whole
  // nick, the topic at a whole character) and a notice says so: the start of
  // a topic and the first operators are still right, where refusing the
  // line would show nothing at all for the sake of its tail.
  std::size_t maxOperators = 10000;
  std::size_t maxOperatorBytes = 128 << 10;
  std::size_t maxTopicBytes = 128 << 10;
};

// What one "$OpList" or "$HubTopic" line comes to, as every connection to the
// hub address shows it.
struct KeptHubText {
  SharedText text;                 // the operators' nicks apart by single blanks, or the topic
  SharedText commandNotice;        // the topic's unknown-command notice (none for the operators)
  SharedText cutNotice;            // a line for people when the text was cut; empty when whole
  std::size_t invalidEntries = 0;  // operator list pieces that could be no nick
};

// The pieces of an operator list that can be nicks, in the hub's bytes: at
// most `maxOperators` of them, joined by single blanks. Pure, on a byte
// string, and without a copy per piece.
struct OperatorNicks {
  std::string nicks;
  std::size_t count = 0;
  std::size_t invalidEntries = 0;  // pieces with a blank, a "$" or a line break
  bool more = false;               // a nick past `maxOperators` was left out
};
OperatorNicks parseOperatorList(std::string_view list, std::size_t maxOperators);

class HubTexts {
 public:
  enum class Kind : std::uint8_t { Operators, Topic };

  explicit HubTexts(HubTextLimits limits = {}) : limits_(limits) {}

  // What the line (the whole command, without its "|") comes to, made from it
  // unless the same line in the same encoding was the last of its kind here:
  // the connections to one address receive the same bytes, and only the
  // first of them parses and converts them. The result stays valid until the
  // next call of that kind.
  // The operators are the union of every list since the hub address was
  // first used, less those who quit: hubs send the whole list at a login and
  // then "$OpList NEWOP$$" with only the operator who just came, and taking
  // each list as the whole one would show one operator where there are three.
  const KeptHubText& keep(Kind kind, std::string_view line, platform::TextEncoding* encoding);
  // A user quit (its nick in the hub's bytes): it is no operator any more.
  // Null while no operator list came; otherwise the operators as they stand,
  // valid until the next call about operators.
  const KeptHubText* dropOperator(std::string_view nick, platform::TextEncoding* encoding);

 private:
  struct Latest {
    std::string line;
    platform::TextEncoding* encoding = nullptr;
    bool made = false;
    std::uint64_t version = 0;  // the operators' version it was made at
    KeptHubText kept;
  };
  // The operators in the hub's bytes, in the order the lists named them
  // first; the index's keys view the list's strings, which never move.
  struct OperatorUnion {
    std::list<std::string> order;
    std::unordered_map<std::string_view, std::list<std::string>::iterator> index;
    std::size_t bytes = 0;      // the nicks with a blank after each
    bool more = false;          // a nick was left out for the count
    bool tooLong = false;       // a nick was left out for the bytes
    std::uint64_t version = 0;  // one more at every change
  };

  // Adds the nicks (apart by single blanks) within the bounds.
  void addOperators(std::string_view nicks);
  KeptHubText makeOperators(platform::TextEncoding* encoding) const;
  KeptHubText makeTopic(std::string_view line, std::string_view rest,
                        platform::TextEncoding* encoding) const;

  const HubTextLimits limits_;
  Latest latest_[2];  // by Kind
  OperatorUnion operators_;
};

}  // namespace tolvane
