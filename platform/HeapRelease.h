// releaseFreeHeap: hands the pages of heap memory that has been freed back to
// the system. Stateless; the web users call it after a big burst of hub
// events has been polled away, since the C library otherwise keeps every
// page that a burst once needed for the rest of the process.
#pragma once

namespace tolvane::platform {

void releaseFreeHeap();

}  // namespace tolvane::platform
