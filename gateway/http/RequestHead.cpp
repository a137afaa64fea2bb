#include "gateway/http/RequestHead.h"

#include <algorithm>

#include "text/Strings.h"

namespace tolvane {

RequestHead::State RequestHead::append(std::string_view bytes) {
  if (state_ != State::Incomplete) return state_;
  text_.append(bytes);
  if (!opensWithGet()) {
    state_ = State::NotGet;
  } else {
    headEnd_.resume(text_);
    if (headEnd_.found() && findPath()) {
      if (completedAt() > kMaxBytes) {
        state_ = State::TooLarge;
      } else {
        takeHeaders();
        rest_ = text_.substr(headEnd_.at + 4);
        state_ = announcesBody_ ? State::WithBody : State::Complete;
      }
    } else if (text_.size() > kMaxBytes) {
      state_ = State::TooLarge;
    }
  }
  if (state_ != State::Incomplete) std::string().swap(text_);
  return state_;
}

// Where the head became complete: behind its blank line, or behind its
// version when that comes later. The cap is measured there, not on what one
// read brought: a client that sends 80 KiB in one piece is refused like one
// that sends it in a hundred.
std::size_t RequestHead::completedAt() const {
  return std::max(headEnd_.at + headEnd_.word.size(), version_.at + version_.word.size());
}

void RequestHead::Search::resume(const std::string& text) {
  if (found()) return;
  const std::size_t from = searchedTo >= word.size() ? searchedTo - (word.size() - 1) : 0;
  at = text.find(word, from);
  searchedTo = text.size();
}

// The method is the head's first word and must be exactly "GET": a request
// line of another method is refused once its first bytes differ, rather than
// searched for a "GET " further on, which made "XGET /..." and
// "PUT /GET /..." act as GETs. At most four bytes are compared per piece.
bool RequestHead::opensWithGet() const {
  const std::size_t known = std::min(text_.size(), kMethod.size());
  return std::string_view(text_).substr(0, known) == kMethod.substr(0, known);
}

// The version is the first " HTTP/1" of everything received, from its very
// start: a head that arrived in pieces gives the same answer as one that
// arrived at once. An empty path, or a version that overlaps the method, is
// no request of ours; it is left to the time-out or the peer's end rather
// than refused at once, since no client of the API sends one.
bool RequestHead::findPath() {
  version_.resume(text_);
  if (!version_.found() || version_.at <= kMethod.size()) return false;
  path_ = text_.substr(kMethod.size(), version_.at - kMethod.size());
  return true;
}

namespace {

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void appendValue(std::string& values, std::string_view value) {
  if (!values.empty()) values += ',';
  values.append(value);
}

// A Connection line's options, comma-separated: whether "close" is among them.
bool namesClose(std::string_view options) {
  while (!options.empty()) {
    const std::size_t comma = options.find(',');
    if (equalsIgnoringAsciiCase(trimmed(options.substr(0, comma)), "close")) return true;
    options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
  }
  return false;
}

// A Content-Length that announces no body: one or more zeros, nothing else.
bool isZeroLength(std::string_view value) {
  return !value.empty() && value.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

// The header lines run from the line end behind the version to the blank
// line. A head whose blank line comes before its version (a path holding
// one) has none: what stands behind the version then may or may not have
// arrived with the rest, and the answer must not depend on how it was cut.
// Nor is it kept open: without header lines it has no version line to go by.
void RequestHead::takeHeaders() {
  // The few headers anything reads; the rest of the head is skipped.
  const struct {
    std::string_view name;
    std::string* values;
  } kept[] = {
      {"X-Forwarded-For", &forwardedFor_},   {"X-Real-IP", &realIp_},
      {"If-None-Match", &ifNoneMatch_},      {"If-Modified-Since", &ifModifiedSince_},
      {"Accept-Encoding", &acceptEncoding_}, {"Last-Event-ID", &lastEventId_},
  };
  if (headEnd_.at < version_.at) return;
  const std::string_view text(text_);
  const std::size_t versionEnd = text.find("\r\n", version_.at);
  keepAlive_ = text.substr(version_.at, versionEnd - version_.at) == " HTTP/1.1";
  const std::size_t end = headEnd_.at + 2;  // behind the last line's end
  for (std::size_t at = versionEnd + 2; at < end;) {
    const std::size_t lineEnd = text.find("\r\n", at);
    const std::string_view line = text.substr(at, lineEnd - at);
    at = lineEnd + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    for (const auto& header : kept) {
      if (equalsIgnoringAsciiCase(name, header.name)) appendValue(*header.values, value);
    }
    if (equalsIgnoringAsciiCase(name, "Connection") && namesClose(value)) keepAlive_ = false;
    // Any Transfer-Encoding at all: a GET has no body to encode, and telling
    // which codings end where is what a smuggled request relies on.
    if ((equalsIgnoringAsciiCase(name, "Content-Length") && !isZeroLength(value)) ||
        equalsIgnoringAsciiCase(name, "Transfer-Encoding"))
      announcesBody_ = true;
  }
}

}  // namespace tolvane
