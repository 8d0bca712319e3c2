// The program's allocation functions: every operator new (and, in the
// sanitised builds, value memory) asks the countdowns first
// (allocation_countdown.h). In a file of its own, so that no test's code
// is compiled together with them.
#include <cstddef>
#include <new>

#include "../../shared/allocation_countdown.h"
#include "../../shared/replaced_allocation.h"

void* kestravel_test_allocate(std::size_t n, std::size_t align) {
  if (kestravel::testing::countdown_fails()) throw std::bad_alloc();
  return kestravel::testing::heap_allocate(n, align);
}
