/*
 * Routes value memory to one of two allocators, picked when compiled, so that blocks are allocated
 * and freed by the same one. Debug builds put a countdown, kept per thread, in front of each
 * allocation to make a chosen one fail.
 */
#include "graph/value_memory.h"

#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRAVEL_VALUE_MEMORY_FROM_NEW 1
#else
#include <oneapi/tbb/scalable_allocator.h>
#endif

namespace kestravel {

namespace {
#ifndef NDEBUG
// Value allocations left before one fails; negative when not armed.
thread_local long g_left = -1;
thread_local bool g_keep_failing = false;
thread_local bool g_failed = false;
#endif
}  // namespace

bool arm_value_memory_failure(long n, bool keep) {
#ifdef NDEBUG
  (void)n;
  (void)keep;
  return false;
#else
  g_left = n;
  g_keep_failing = keep;
  g_failed = false;
  return true;
#endif
}

bool disarm_value_memory_failure() {
#ifdef NDEBUG
  return false;
#else
  g_left = -1;
  g_keep_failing = false;
  return std::exchange(g_failed, false);
#endif
}

void* allocate_value_memory(size_t bytes) {
#ifndef NDEBUG
  // Armed with 2, two allocations pass while the count falls to 0, and the third throws. A count
  // left at 0 keeps later ones failing; -1 disarms.
  if (g_left == 0) {
    g_failed = true;
    if (!g_keep_failing) g_left = -1;
    throw std::bad_alloc();
  }
  if (g_left > 0) --g_left;
#endif
#ifdef KESTRAVEL_VALUE_MEMORY_FROM_NEW
  return ::operator new(bytes);
#else
  void* p = scalable_malloc(bytes);
  // scalable_malloc reports failure by returning null, while callers are promised an exception.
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
