// The page's files: a request path resolved inside the `webroot` folder and
// answered with the whole HTTP reply for that file. Stateless; the web API
// asks it about every request (page files win over CIDs) and about the CID
// of every creating request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The file a request path names inside `webroot`, as its canonical path; none
// when the path is refused or names no regular file there. The path (without
// its "?" query) is percent-decoded once and taken byte for byte: "..", a
// backslash, a zero byte, an element that starts with "." and anything that
// resolves outside the folder (symbolic links included) are refused. "/" and
// every path ending in "/" name that folder's index.html.
std::optional<std::string> resolvePageFile(const std::string& webroot,
                                           std::string_view requestPath);

// The Content-Type of a file by its extension; none for kinds of file a page
// is not made of, which are then not served at all.
std::optional<std::string_view> pageFileType(std::string_view fileName);

// True when the request path names a file that would be served.
bool namesPageFile(const std::string& webroot, std::string_view requestPath);

// The complete reply (status line, head and the file's bytes) for a request
// path, or none when no file is served for it.
std::optional<std::string> pageFileReply(const std::string& webroot, std::string_view requestPath);

}  // namespace tolvane
