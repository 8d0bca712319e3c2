/*
 * Returns the C allocator's free pages to the system under glibc; elsewhere does nothing.
 */
#include "memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestravel::python {

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace kestravel::python
