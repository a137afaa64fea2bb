// The page's files: a request path resolved inside `webroot`, opened there (or its .gz copy) with
// the head of its reply or of a 304, the body sent from the open file by the web connection that
// holds it until its reply is out. Stateless; the web API asks it about every request while a page
// folder is set (page files win over CIDs) and about the CID of every creating request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/http/ConditionalRequest.h"
#include "gateway/http/GzipCopies.h"
#include "platform/Files.h"

namespace tolvane {

// A bigger file is not served at all: the page is made of small files, and
// a reply's bytes stay in flight per connection until the client takes them.
inline constexpr std::uint64_t kMaxPageFileBytes = 4 * 1024 * 1024;

// A page file opened for one reply: the status line and head (blank line
// included), and the file whose whole size the head announces; no file for
// a 304, which has no body.
struct PageFile {
  std::string head;
  platform::OpenFile body;
};

// The file a request path names, relative to the page folder; none when the
// path is refused by its bytes alone. The path (without its "?" query) is
// percent-decoded once and taken byte for byte: "..", a backslash, a zero
// byte, an element that starts with "." and a kind of file a page is not
// made of are refused. "/" and every path ending in "/" name that folder's
// index.html.
std::optional<std::string> pageFilePath(std::string_view requestPath);

// The Content-Type of a file by its extension; none for kinds of file a page
// is not made of, which are then not served at all.
std::optional<std::string_view> pageFileType(std::string_view fileName);

// The file a request path names, opened beneath `webroot` (symbolic links
// followed only while they stay inside it, as the kernel resolves them), with
// its reply's head; none when the path is refused, or names no regular file
// there of at most kMaxPageFileBytes.
//
// Every reply carries a strong ETag made of the opened file's inode, size
// and modification time in nanoseconds, and its Last-Modified; a request
// whose If-None-Match (or, lacking one, If-Modified-Since) shows its copy is
// current gets 304 Not Modified without a body. Where FILE.gz lies beside the
// file (opened the same way, a regular file within the size limit, whose
// gzip trailer gives the file's length and CRC-32, as `copies` checks and
// remembers; null: checked afresh), that compressed copy is sent instead to
// a request that accepts gzip, with "Content-Encoding: gzip", the file's type
// and an ETag of its own; both replies then say "Vary: Accept-Encoding". A
// stale or missing copy leaves the file served as it is.
std::optional<PageFile> openPageFile(const std::string& webroot, std::string_view requestPath,
                                     const ConditionalRequest& request = {},
                                     GzipCopies* copies = nullptr);

// True when the request path names a file that would be served.
bool namesPageFile(const std::string& webroot, std::string_view requestPath);

}  // namespace tolvane
