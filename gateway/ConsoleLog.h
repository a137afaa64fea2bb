// The console log, the service's only log: standard output, one printf-style
// call per line or piece of a line, flushed at once so that lines reach a pipe
// or a file as they are written. Stateless; every subsystem that logs calls it.
#pragma once

#include <string>
#include <string_view>

// "[HH:MM]", the local hour and minute, read afresh on every call.
std::string timePrefix();

// Writes printf-style to standard output and flushes.
void consolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text from outside (a request path, a CID, a nick) made safe for the
// console: every byte below 0x20 and the byte 0x7F become "\x" and two
// lower-case hexadecimal digits, so that no client can forge log lines or
// drive the operator's terminal. Every other byte stays as it is.
std::string consoleSafe(std::string_view text);
