// Handing memory the module no longer uses back to the system.
#pragma once

#include <cstdint>

#include "client/heap_release.h"

namespace kestravel::python {

// Statements whose parameters held at least this many values (a load in
// batches, typically) end with release_free_heap(), which hands the C
// allocator's free pages back when client/heap_release.h's rule says it
// pays. Smaller statements leave too little free room to be worth the
// allocator's figures.
inline constexpr uint64_t kReleaseAfterElements = 4096;

}  // namespace kestravel::python
