// glibc's malloc_trim returns the whole free pages inside the heap too, not
// only those at its top; elsewhere there is nothing to do.
#include "platform/HeapRelease.h"

#include <cstdlib>  // defines __GLIBC__ under glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolvane::platform {

void releaseFreeHeap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace tolvane::platform
