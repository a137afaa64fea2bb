#include "gateway/users/LiveStream.h"

#include <utility>

#include "gateway/users/PollBody.h"

namespace tolvane {

std::shared_ptr<const LiveEvent> LiveStream::next(const LiveEvents& live) const {
  if (last_ != nullptr && last_->next != nullptr) return last_->next;
  if (!behind(live)) return nullptr;
  // Nothing written yet, or every event written was acknowledged and the
  // chain began anew: the first kept above what was written is the next.
  std::shared_ptr<const LiveEvent> link = live.oldest();
  while (link != nullptr && link->number <= written_) link = link->next;
  return link;
}

bool LiveStream::writeSome(const LiveEvents& live, std::string& out, std::size_t budget) {
  const std::size_t start = out.size();
  for (std::shared_ptr<const LiveEvent> link = next(live);
       link != nullptr && out.size() - start < budget; link = link->next) {
    appendStreamFrame(out, link->event, link->number);
    written_ = link->number;
    last_ = link;
  }
  return behind(live);
}

}  // namespace tolvane
