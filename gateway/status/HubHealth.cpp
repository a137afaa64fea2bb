/*
 * Judges the hub from two records: the latest login outcomes and one run of refusals sharing the
 * same words. Logins feed both, verdict weighs them without changing either, and body writes the
 * result as JSON. Times are subtracted unsigned, so the caller's clock must never step back.
 */
#include "gateway/status/HubHealth.h"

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
  // The failure kind is filler: verdict stops at a success before reading it.
  latest_.push_back({nowMs, true, Failure::Refused});
  while (latest_.size() > static_cast<std::size_t>(kFailuresForDown)) latest_.pop_front();
}

void HubHealth::failed(Failure why, std::uint64_t nowMs) {
  latest_.push_back({nowMs, false, why});
  while (latest_.size() > static_cast<std::size_t>(kFailuresForDown)) latest_.pop_front();
}

bool HubHealth::refusedBeforeLogin(std::string_view words, std::uint64_t nowMs) {
  // Measured from the previous refusal, so a slow run may outlast the window.
  if (refusalsInARow_ > 0 && words == refusalWords_ && nowMs - lastRefusalMs_ <= kWindowMs) {
    ++refusalsInARow_;
  } else {
    refusalWords_.assign(words);
    refusalsInARow_ = 1;
  }
  lastRefusalMs_ = nowMs;
  // If a line falls due at 100000, the next waits until 160000; a refusal at 120000 still counts
  // but returns false.
  if (refusalsInARow_ < kRefusalsForAddress || nowMs < nextRefusalLineMs_) return false;
  nextRefusalLineMs_ = nowMs + kRefusalLinePeriodMs;
  return true;
}

void HubHealth::loggedIn() { refusalsInARow_ = 0; }

HubHealth::Verdict HubHealth::verdict(std::uint64_t nowMs) const {
  Verdict verdict;
  for (auto outcome = latest_.rbegin(); outcome != latest_.rend(); ++outcome) {
    // At 310000, failures from 0, 200000 and 250000 count as two: the first is 310000 old, past
    // the 300000 window.
    if (outcome->ok || nowMs - outcome->atMs > kWindowMs) break;
    if (verdict.failuresInARow == 0) verdict.reason = failureName(outcome->why);
    ++verdict.failuresInARow;
  }
  verdict.ok = verdict.failuresInARow < kFailuresForDown;
  if (verdict.ok) verdict.reason = {};
  if (verdict.ok && refusalsInARow_ >= kRefusalsForAddress && nowMs - lastRefusalMs_ <= kWindowMs) {
    verdict.ok = false;
    verdict.reason = "address_refused";
    // A view into refusalWords_: use the verdict before another refusal can rewrite them.
    verdict.words = refusalWords_;
    verdict.failuresInARow = refusalsInARow_;
  }
  return verdict;
}

std::string HubHealth::body(const Verdict& verdict, std::uint64_t webUsers) {
  std::string body = verdict.ok ? "{\"hub\":\"ok\"" : "{\"hub\":\"down\",\"reason\":\"";
  if (!verdict.ok) body.append(verdict.reason).append("\"");
  if (!verdict.words.empty()) {
    body.append(",\"hub_said\":\"");
    for (const char c : verdict.words) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        body.append(1, '\\').append(1, c);
      } else if (byte < 0x20 || byte == 0x7F) {
        static constexpr char kHex[] = "0123456789abcdef";
        body.append("\\u00").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
      } else {
        body.append(1, c);
      }
    }
    body.append("\"");
  }
  body.append(",\"failed_logins_in_a_row\":").append(std::to_string(verdict.failuresInARow));
  body.append(",\"web_users\":").append(std::to_string(webUsers)).append("}\n");
  return body;
}

}  // namespace tolvane
