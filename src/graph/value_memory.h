// Memory for the heap parts of property values: the shared blocks of long
// texts, lists and maps, the element buffers of lists, and each node's
// block of property values.
//
// Why not the C allocator: a load in batches makes and frees these parts by
// the hundred thousand for every statement (each parameter row is a list or
// a map), between the store's own blocks that stay. In glibc's heap the
// freed ones end up scattered through the whole heap: each batch's rows are
// made in holes spread over hundreds of megabytes, read back and freed cold,
// and every large block asked for in between (a batch's row vectors,
// Python's own list of rows) first merges and sorts all those small free
// blocks. On a load of ten million relationships into a store of a million
// nodes, the allocator's own work and the misses on the scattered rows took
// about a quarter of each relationship's cost, ten times what they take with
// a hundred thousand nodes. A size-class allocator (oneTBB's scalable
// allocator) keeps blocks of one size together and hands a freed block to
// the next request of that size, so a batch's rows come back in the few
// pages the batch before freed, whatever the store holds.
//
// The nodes' property blocks are here for their size: glibc adds a header
// and rounds each block up to 16 bytes (a node of four properties, 80 bytes
// of keys and values, took 96), where blocks of one size class sit side by
// side.
//
// Under the sanitizers the parts come from operator new instead, so that
// overflows, uses after free and leaks of values are still caught.
//
// Every part of one value comes from here and goes back here; no other code
// frees them. Thread-safe.
#pragma once

#include <cstddef>
#include <new>

namespace kestravel {

// `bytes` (at least 1) of memory aligned to 8 bytes; throws std::bad_alloc.
void* allocate_value_memory(size_t bytes);
// Memory from allocate_value_memory; nullptr is ignored.
void free_value_memory(void* p) noexcept;

// Hands the room the allocator keeps for later values (freed blocks, its
// threads' caches) back to the system where it can; for use at the same
// times as the C heap's release (client/heap_release.h). Nothing under the
// sanitizers.
void release_free_value_memory() noexcept;

// Tests: value memory running out on demand, so that tests can check what a
// failing allocation leaves behind. arm_value_memory_failure(n, keep) makes
// the n-th value allocation on the calling thread from now on (0: the next
// one) throw std::bad_alloc, and with `keep` every one after it too, until
// disarm_value_memory_failure(), which tells whether one failed. Debug
// builds only: in release builds (NDEBUG) arming does nothing and returns
// false, and allocation checks nothing.
bool arm_value_memory_failure(long n, bool keep);
bool disarm_value_memory_failure();

// The standard allocator interface over the same memory. Stateless: every
// instance can free what any other allocated.
template <typename T>
struct ValueAllocator {
  using value_type = T;
  static_assert(alignof(T) <= 8, "value memory is aligned to 8 bytes");

  ValueAllocator() noexcept = default;
  template <typename U>
  ValueAllocator(const ValueAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_value_memory(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept { free_value_memory(p); }

  template <typename U>
  friend bool operator==(const ValueAllocator&, const ValueAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace kestravel
