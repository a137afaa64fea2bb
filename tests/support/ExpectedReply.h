// ExpectedReply: the bytes of a web API reply as a test expects them, head
// and body, written out once from the API (not from the code) for every
// fixture that compares replies whole. Pure; built anew per comparison.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// A reply of `status` ("200 OK") carrying `body` as text; `close` adds the
// "Connection: close" of a reply after which the connection ends.
inline std::string expectedReply(std::string_view status, std::string_view body,
                                 bool close = false) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-cache\r\n"
         "Content-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n" +
         std::string(body);
}

// The 200 reply of a poll or a send.
inline std::string framed(std::string_view body) { return expectedReply("200 OK", body); }

}  // namespace tolvane
