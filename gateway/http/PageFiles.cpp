// The page's files are public and change only with a new release, so they
// may be cached for a while and then revalidated for the price of a 304;
// every refusal looks the same from outside as an unknown request, so that
// nothing tells which files exist beyond the folder. Compressed copies are
// made ahead of time, beside the files (tools/page-gzip.sh), rather than by
// zlib in the service: compressing here would spend the one thread's turns
// on it and need a cache of results kept fresh, where a sibling file costs
// one more open and is sent by sendfile like any other.
#include "gateway/http/PageFiles.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "gateway/http/ReplyHead.h"
#include "platform/Files.h"

namespace tolvane {

namespace {

struct FileType {
  std::string_view extension;
  std::string_view contentType;
};

constexpr std::array<FileType, 9> kFileTypes{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".webmanifest", "application/manifest+json"},
}};

// The page talks only to its own origin's files and to the API, which may
// be on another origin; everything else stays off, so that a hub text that
// did slip into the page as markup could neither run nor load anything.
constexpr std::string_view kPagePolicy =
    "default-src 'self'; connect-src 'self' http: https:; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pass of percent-decoding. Unlike the API's decoder, which ends a text
// at a zero byte, this refuses it, and it refuses a broken escape: a file
// name is served exactly or not at all.
std::optional<std::string> decodeOnce(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// No backslash (a separator elsewhere), no "..", and no hidden file or
// folder: an element that starts with "." is nothing a page links to.
bool isPlainPath(const std::string& path) {
  if (path.find('\\') != std::string::npos) return false;
  if (path.find("..") != std::string::npos) return false;
  if (path.find("/.") != std::string::npos) return false;
  return true;
}

// The strong entity tag of one version of a file: a file rewritten, replaced
// or touched gets another. Hexadecimal, so that it stays short.
std::string entityTag(const platform::FileIdentity& identity, std::string_view suffix) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64, identity.inode,
                identity.size, static_cast<std::uint64_t>(identity.modifiedNs));
  return std::string(text).append(suffix).append("\"");
}

// Whole seconds, as HTTP dates count them; a time before 1970 counts as 1970.
std::int64_t modifiedSeconds(const platform::FileIdentity& identity) {
  return identity.modifiedNs < 0 ? 0 : identity.modifiedNs / 1000000000;
}

void addValidators(ReplyHead& head, const std::string& tag, std::int64_t modified, bool varies) {
  head.add("Cache-Control", "public, max-age=300")
      .add("ETag", tag)
      .add("Last-Modified", httpDate(modified));
  if (varies) head.add("Vary", "Accept-Encoding");
}

// A request path's file and the file opened for it.
struct OpenedPath {
  std::string path;
  platform::OpenFile file;
};

std::optional<OpenedPath> openPlain(const std::string& webroot, std::string_view requestPath) {
  if (webroot.empty()) return std::nullopt;
  std::optional<std::string> path = pageFilePath(requestPath);
  if (!path) return std::nullopt;
  // The file is opened once, beneath the folder, and its reply is sent from
  // that descriptor: a name resolved first and opened again later could
  // name another file by then (a link swapped to point out).
  platform::OpenFile file = platform::openFileBeneath(webroot, *path);
  if (!file.isOpen() || file.size() > kMaxPageFileBytes) return std::nullopt;
  return OpenedPath{std::move(*path), std::move(file)};
}

void addClosing(ReplyHead& head, bool html) {
  head.add("X-Content-Type-Options", "nosniff").add("Connection", "close");
  if (html) head.add("Content-Security-Policy", kPagePolicy);
}

}  // namespace

std::optional<std::string> pageFilePath(std::string_view requestPath) {
  requestPath = requestPath.substr(0, requestPath.find('?'));
  if (requestPath.empty() || requestPath.front() != '/') return std::nullopt;
  std::optional<std::string> path = decodeOnce(requestPath);
  if (!path || !isPlainPath(*path)) return std::nullopt;
  if (path->back() == '/') *path += "index.html";
  // Checked before the file system is asked: a poll's path (a CID, no
  // extension) costs no system call.
  if (!pageFileType(*path)) return std::nullopt;
  return path->substr(1);
}

std::optional<std::string_view> pageFileType(std::string_view fileName) {
  for (const FileType& type : kFileTypes) {
    if (endsWith(fileName, type.extension)) return type.contentType;
  }
  return std::nullopt;
}

std::optional<PageFile> openPageFile(const std::string& webroot, std::string_view requestPath,
                                     const ConditionalRequest& request, GzipCopies* copies) {
  std::optional<OpenedPath> plain = openPlain(webroot, requestPath);
  if (!plain) return std::nullopt;
  const std::string_view type = *pageFileType(plain->path);
  const bool html = endsWith(plain->path, ".html");

  // The sibling is looked for whatever the request accepts: whether it
  // exists decides whether the reply varies with Accept-Encoding, which a
  // cache must know for a reply without it, too.
  // Whether it is this file's copy is told by its trailer, not its time (see
  // GzipCopies).
  platform::OpenFile compressed = platform::openFileBeneath(webroot, plain->path + ".gz");
  GzipCopies once;
  GzipCopies& checked = copies != nullptr ? *copies : once;
  if (compressed.isOpen() &&
      (compressed.size() > kMaxPageFileBytes || !checked.isCopyOf(compressed, plain->file))) {
    compressed.close();
  }
  const bool varies = compressed.isOpen();
  const bool sendCompressed = varies && request.acceptsGzip();
  platform::OpenFile body = std::move(sendCompressed ? compressed : plain->file);
  const std::string tag = entityTag(body.identity(), sendCompressed ? "-gz" : "");
  const std::int64_t modified = modifiedSeconds(body.identity());

  PageFile file;
  if (request.notModified(tag, modified)) {
    ReplyHead head(0, "304 Not Modified");
    addValidators(head, tag, modified, varies);
    addClosing(head, html);
    file.head = head.finish();
    return file;
  }
  ReplyHead head;
  head.add("Content-Type", type);
  if (sendCompressed) head.add("Content-Encoding", "gzip");
  head.addContentLength(body.size());
  addValidators(head, tag, modified, varies);
  addClosing(head, html);
  file.head = head.finish();
  file.body = std::move(body);
  return file;
}

bool namesPageFile(const std::string& webroot, std::string_view requestPath) {
  return openPlain(webroot, requestPath).has_value();
}

}  // namespace tolvane
