// The global allocation functions of a test program, replaced so that the
// program decides which allocation fails. The program defines
//   void* kestravel_test_allocate(std::size_t bytes, std::size_t align);
// which returns memory from kestravel::testing::heap_allocate or throws
// std::bad_alloc, and includes this header in exactly one of its files.
// Every form of operator new comes to it (the nothrow forms answer nullptr
// for a throw); operator delete frees. The memory is malloc's, so the
// sanitizers' heap stays in use underneath.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void* kestravel_test_allocate(std::size_t bytes, std::size_t align);

namespace kestravel::testing {

inline void* heap_allocate(std::size_t bytes, std::size_t align) {
  void* p = align <= alignof(std::max_align_t) ? std::malloc(bytes ? bytes : 1)
                                               : std::aligned_alloc(align, (bytes + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

inline void* allocate_or_null(std::size_t bytes) noexcept {
  try {
    return kestravel_test_allocate(bytes, alignof(std::max_align_t));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace kestravel::testing

void* operator new(std::size_t n) { return kestravel_test_allocate(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n) { return kestravel_test_allocate(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a) { return kestravel_test_allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) {
  return kestravel_test_allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return kestravel::testing::allocate_or_null(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return kestravel::testing::allocate_or_null(n); }
// Every operator new above gives malloc's memory (heap_allocate), which free
// releases. g++ does not know that: once it inlines one of these deletes
// into a caller that had the memory from operator new, it takes the free for
// a mismatched one (-Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
