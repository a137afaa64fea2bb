// PollReply: a poll's body of either family (a LiveBodyWriter over the web
// user's events) as the web connection's ReplyBody. Made by the routes for
// each poll they answer, owned by the connection until its reply is out.
// The adapter lives here, where both the events and HTTP may be known,
// rather than the writer itself deriving from an HTTP type.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "gateway/http/ReplyBody.h"
#include "gateway/users/LiveBody.h"

namespace tolvane {

class PollReply final : public ReplyBody {
 public:
  explicit PollReply(LiveBodyWriter writer) : writer_(std::move(writer)) {}

  void writeSome(std::string& out, std::size_t budget) override { writer_.writeSome(out, budget); }
  bool done() const override { return writer_.done(); }
  // The old routes' clients are written for one reply a connection: theirs
  // goes with the whole budget from the start, as a reply of them always has.
  bool fullBudgetAtOnce() const override { return writer_.form() == LiveBodyWriter::Form::Old; }

 private:
  LiveBodyWriter writer_;
};

inline std::unique_ptr<ReplyBody> pollReply(LiveBodyWriter writer) {
  return std::make_unique<PollReply>(std::move(writer));
}

}  // namespace tolvane
