// ReplyBody: a reply's body that is made as the client takes it, a share at
// a time, of a kind this part does not know (a poll's events). The web
// connection owns it from the start of its reply until the reply is out or
// lost; the routes make it. Abstract, rather than WebConnection holding a
// poll's body by its type, so that HTTP stays below the web users' events.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane {

class ReplyBody {
 public:
  ReplyBody() = default;
  ReplyBody(const ReplyBody&) = delete;
  ReplyBody& operator=(const ReplyBody&) = delete;
  virtual ~ReplyBody() = default;

  // Appends the next whole pieces to `out` until at least `budget` bytes
  // were appended or the body is complete.
  virtual void writeSome(std::string& out, std::size_t budget) = 0;
  virtual bool done() const = 0;
  // True for a body sent with the full send budget from its first share;
  // false for one whose first share is small and each later one doubles.
  virtual bool fullBudgetAtOnce() const = 0;
};

}  // namespace tolvane
