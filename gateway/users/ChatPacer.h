// ChatPacer: the lines web users say (main chat and private messages), let
// out to their hubs no faster than the hub's chat rate, evenly spaced, each
// web user's in the order said. Owned by WebUsers for the life of the
// service; a web user's queue lives until it is forgotten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane {

struct ChatPacerLimits {
  // Lines and their bytes one web user may have waiting; past either the
  // hub connection ends rather than the queue growing without end (a paste
  // of a whole file would otherwise trickle out for hours).
  std::size_t maxLines = 100;
  std::size_t maxBytes = 256 << 10;
};

class ChatPacer {
 public:
  struct Line {
    bool privateMessage = false;
    std::string nick;  // the addressee of a private message
    std::string text;
  };
  enum class Offer { SendNow, Queued, TooMuch };

  // `lines` in any `windowMs`; 0 lines lets everything through at once.
  // Lines go at least windowMs / lines apart (a millisecond more, so no
  // window of exactly windowMs, its ends included, holds one too many).
  // Evenly spaced rather than in bursts of `lines`: hubs that count lines
  // in a window take those, and so do hubs that drop a line said within a
  // second or so of the one before.
  ChatPacer(std::uint32_t lines, std::uint64_t windowMs, ChatPacerLimits limits = {});

  // A line of the web user with this id: SendNow when nothing waits and
  // its gap has passed (the caller sends it now, and the pacer counts it
  // sent), Queued when it waits its turn, TooMuch (nothing kept) past the
  // bounds. The line is moved from only when Queued.
  Offer offer(std::uint64_t user, Line& line, std::uint64_t now);
  // The lines due by `now`, appended in the order they fall due (each web
  // user's in its order), each with its web user's id.
  void takeDue(std::uint64_t now, std::vector<std::pair<std::uint64_t, Line>>& into);
  // The web user is gone: its waiting lines with it.
  void forget(std::uint64_t user);
  // When takeDue next has a line; UINT64_MAX when none waits.
  std::uint64_t nextDeadline() const;
  std::size_t waiting(std::uint64_t user) const;

 private:
  struct Queue {
    std::deque<Line> lines;
    std::size_t bytes = 0;
    std::uint64_t nextFreeMs = 0;  // the earliest moment its next line may go
    std::multimap<std::uint64_t, std::uint64_t>::iterator dueSlot;
  };

  const std::uint64_t gapMs_;  // 0: no pacing
  const ChatPacerLimits limits_;
  std::unordered_map<std::uint64_t, Queue> queues_;
  // The web users with lines waiting, by when the front one is due.
  std::multimap<std::uint64_t, std::uint64_t> byDue_;
};

}  // namespace tolvane
