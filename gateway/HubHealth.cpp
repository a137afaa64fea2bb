/*
 * Keeps the last three login outcomes and judges them only when asked, counting failures back from
 * the newest. Nothing is stored as "down", so the verdict changes with time alone.
 */
#include "gateway/HubHealth.h"

namespace tolvane {

std::string_view failureName(HubHealth::Failure why) {
  switch (why) {
    case HubHealth::Failure::Unresolved:
      return "unresolved";
    case HubHealth::Failure::Refused:
      return "refused";
    case HubHealth::Failure::NoAnswer:
      return "no_answer";
  }
  return "unknown";
}

void HubHealth::succeeded(std::uint64_t nowMs) {
  // Refused is a mere filler: verdict stops at ok before it reads why.
  latest_.push_back({nowMs, true, Failure::Refused});
  while (latest_.size() > static_cast<std::size_t>(kFailuresForDown)) latest_.pop_front();
}

void HubHealth::failed(Failure why, std::uint64_t nowMs) {
  latest_.push_back({nowMs, false, why});
  while (latest_.size() > static_cast<std::size_t>(kFailuresForDown)) latest_.pop_front();
}

HubHealth::Verdict HubHealth::verdict(std::uint64_t nowMs) const {
  Verdict verdict;
  for (auto outcome = latest_.rbegin(); outcome != latest_.rend(); ++outcome) {
    // Times must not run backwards: an outcome later than nowMs would wrap the unsigned difference
    // to a huge age and end the count.
    if (outcome->ok || nowMs - outcome->atMs > kWindowMs) break;
    if (verdict.failuresInARow == 0) verdict.reason = failureName(outcome->why);
    ++verdict.failuresInARow;
  }
  verdict.ok = verdict.failuresInARow < kFailuresForDown;
  // One or two failures still show in the count, but carry no reason.
  if (verdict.ok) verdict.reason = {};
  return verdict;
}

std::string HubHealth::body(const Verdict& verdict, std::uint64_t webUsers) {
  std::string body = verdict.ok ? "{\"hub\":\"ok\"" : "{\"hub\":\"down\",\"reason\":\"";
  if (!verdict.ok) body.append(verdict.reason).append("\"");
  body.append(",\"failed_logins_in_a_row\":").append(std::to_string(verdict.failuresInARow));
  body.append(",\"web_users\":").append(std::to_string(webUsers)).append("}\n");
  return body;
}

}  // namespace tolvane
