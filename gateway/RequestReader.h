// The service's whole HTTP: readRequestPath takes the GET path from the one
// request an accepted web connection carries, and sendReply frames a body with
// the one fixed response head. Stateless; the web API calls both per request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/Socket.h"

// The path between "GET " and " HTTP/1", undecoded, once the head's blank line
// has arrived; the empty text when the connection ended or `webtimeout`
// milliseconds passed first (the connection is then closed).
std::string readRequestPath(Socket& connection, std::uint32_t webtimeout);

// Sends the fixed head, the body's length, the blank line and the body. A
// client that reads slowly gets the rest for at most `webtimeout` milliseconds,
// then the connection is closed.
void sendReply(Socket& connection, std::string_view body, std::uint32_t webtimeout);

// Sends a reply made elsewhere, head and all, every byte of it (a file may
// hold zero bytes), with the same patience for a slow reader as sendReply.
void sendWholeReply(Socket& connection, std::string_view reply, std::uint32_t webtimeout);
