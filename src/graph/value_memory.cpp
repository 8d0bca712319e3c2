#include "graph/value_memory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRAVEL_VALUE_MEMORY_FROM_NEW 1
#else
#include <oneapi/tbb/scalable_allocator.h>
#endif

namespace kestravel {

void* allocate_value_memory(size_t bytes) {
#ifdef KESTRAVEL_VALUE_MEMORY_FROM_NEW
  return ::operator new(bytes);
#else
  void* p = scalable_malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
#endif
}

void free_value_memory(void* p) noexcept {
#ifdef KESTRAVEL_VALUE_MEMORY_FROM_NEW
  ::operator delete(p);
#else
  scalable_free(p);
#endif
}

void release_free_value_memory() noexcept {
#ifndef KESTRAVEL_VALUE_MEMORY_FROM_NEW
  scalable_allocation_command(TBBMALLOC_CLEAN_ALL_BUFFERS, nullptr);
#endif
}

}  // namespace kestravel
