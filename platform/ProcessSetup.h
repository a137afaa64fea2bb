// What the process sets up once at start: a console write that a vanished
// reader cannot end, and as many descriptors as the system lets it have.
// Called by the service's entry before it opens anything.
#pragma once

#include <cstdint>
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

}  // namespace platform

}  // namespace tolvane
