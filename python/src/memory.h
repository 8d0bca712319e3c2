// Handing memory the module no longer uses back to the system.
#pragma once

#include <cstdint>

namespace kestravel::python {

// Statements whose parameters held at least this many values release the
// free memory after them (release_free_memory).
inline constexpr uint64_t kReleaseAfterElements = 4096;

// Returns the free pages of the C allocator's heaps to the system (with
// glibc, malloc_trim; elsewhere nothing). A statement that builds large
// temporaries frees them between the records it keeps, so without this the
// pages stay resident until later allocations reuse them. Costs time in
// proportion to the free chunks, so callers use it after large statements
// only.
void release_free_memory();

}  // namespace kestravel::python
