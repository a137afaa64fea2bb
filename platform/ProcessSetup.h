// What the process sets up once at start: a console write that a vanished
// reader cannot end, as many descriptors as the system lets it have, the
// working folder, and what its environment says of the service manager.
// Called by the service's entry before it opens anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

namespace platform {

// A reader that goes away (a closed pipe, "| head") must not end the
// service: broken pipes become failed writes instead of a signal.
void ignoreBrokenPipe();
// Raises the soft limit of open descriptors to the hard limit; returns the
// soft limit in force afterwards.
std::uint64_t raiseOpenFileLimit();
// Grows the process's table of descriptors to hold `count` of them (at
// most kReservedDescriptorTable) now, before any thread starts: once the
// lookups' worker runs, every doubling of the table waits for a grace
// period of the kernel, tens of milliseconds in the middle of a turn that a
// burst of joins would pay. The table never shrinks, so once is enough.
inline constexpr std::uint64_t kReservedDescriptorTable = 65536;
void reserveDescriptorTable(std::uint64_t count);
// How many descriptors the process has open now (0 when it cannot tell):
// the kernel's count, asked in one call, on kernels that give it.
std::uint64_t openDescriptorCount();
// Writes the bytes to standard output; a failed write is dropped, never fatal.
void writeConsole(std::string_view bytes);
// The same to standard error: for a wrong command line, which is no log line.
void writeErrorOutput(std::string_view bytes);
// True when `descriptor` is the stream the journal handed the process, as
// JOURNAL_STREAM ("DEVICE:INODE") names it; false without it, or when the
// descriptor is another file (the output was redirected below the manager).
bool isJournalStream(int descriptor);
// The same for standard output.
bool standardOutputIsJournal();
// The environment variable's value; nothing when it is not set.
std::optional<std::string> environmentValue(const char* name);
// This process's id.
std::uint64_t processId();
// Makes `folder` the working folder: 0, or the error number (see errorText).
int changeFolder(const std::string& folder);

}  // namespace platform

}  // namespace tolvane
