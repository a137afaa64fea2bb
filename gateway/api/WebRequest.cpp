/*
 * Parsing goes by position: the number of elements picks the shape of an old path, element 2 the
 * command, and just the arguments behind it are percent-decoded. The resulting WebRequest carries
 * no verdict on its content. pathForLog works from the raw path instead, so it can mask a password
 * even where parsing finds no password request.
 */
#include "gateway/api/WebRequest.h"

#include "gateway/api/LivePath.h"
#include "text/Strings.h"

namespace tolvane {

namespace {

// Eighteen nines stay far below the largest 64-bit value, so the multiplication in
// parseRequestNumber cannot overflow.
constexpr std::size_t kMaxDigits = 18;

constexpr std::string_view kPasswordMask = "********";

}  // namespace

bool isCommandWord(std::string_view element, std::string_view word) {
  return equalsIgnoringAsciiCase(element, word);
}

std::optional<std::uint64_t> parseRequestNumber(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

WebRequest parseOldPath(const std::vector<std::string>& elements) {
  WebRequest request;
  request.family = WebRequest::Family::Old;
  request.cid = elements.size() > 1 ? elements[1] : std::string();
  if (elements.size() == 4) {
    request.text = percentDecode(elements[3]);
    if (isCommandWord(elements[2], "pass")) {
      // A password meant for a web user that is gone must not become the
      // nick of a new one, shown in the log and sent to the hub.
      request.kind = WebRequest::Kind::Password;
      return request;
    }
    request.createsIfUnknown = true;
    request.kind =
        isCommandWord(elements[2], "say") ? WebRequest::Kind::Say : WebRequest::Kind::Malformed;
  } else if (elements.size() == 5) {
    request.target = percentDecode(elements[3]);
    request.text = percentDecode(elements[4]);
    request.kind =
        isCommandWord(elements[2], "pm") ? WebRequest::Kind::Private : WebRequest::Kind::Malformed;
  }
  return request;
}

std::string pathForLog(std::string_view path, const CidTag& tag) {
  const bool live = isLivePath(path);
  std::vector<std::string> elements;
  split(elements, path, "/");
  // "/CID/..." or "/live/CID/...".
  const std::size_t cidAt = live ? 2 : 1;
  std::string shown;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) shown += '/';
    if (i == cidAt) {
      shown += tag.of(elements[i]);
      continue;
    }
    shown += elements[i];
    if (i > cidAt && i + 1 < elements.size() && isCommandWord(elements[i], "pass")) {
      shown += '/';
      // "/live/CID/pass/7/secret" is shown with its 7 and then the mask. In "/live/CID/pass/7"
      // nothing follows the number, so it may be the password itself and is masked.
      if (live && i + 2 < elements.size() && parseRequestNumber(elements[i + 1]))
        shown.append(elements[i + 1]).append("/");
      shown += kPasswordMask;
      break;
    }
  }
  return shown;
}

}  // namespace tolvane
