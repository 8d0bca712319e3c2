// Running test code on a thread whose stack has a chosen size, and counting
// how much of that stack the code writes.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace kestravel::testing {

namespace detail {

// Runs `f` on a new thread with a stack of `bytes` (whole pages) that the
// test owns, with inaccessible pages below it; `f` is given the lowest
// address of its stack. False when the thread could not be started.
inline bool run_with_stack(std::size_t bytes, const std::function<void(unsigned char* low)>& f) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t guard = 16 * page;
  bytes = (bytes + page - 1) / page * page;
  void* region = mmap(nullptr, guard + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) return false;
  struct Start {
    const std::function<void(unsigned char*)>* f;
    unsigned char* low;
  } start{&f, static_cast<unsigned char*>(region) + guard};
  bool started = false;
  if (mprotect(region, guard, PROT_NONE) == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, start.low, bytes);
    pthread_t t;
    auto body = [](void* p) -> void* {
      const Start& s = *static_cast<const Start*>(p);
      (*s.f)(s.low);
      return nullptr;
    };
    started = pthread_create(&t, &attr, body, &start) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(t, nullptr);
  }
  munmap(region, guard + bytes);
  return started;
}

// The byte unused stack is filled with before a counted run.
inline constexpr unsigned char kUnusedStack = 0xA5;

// Fills the stack with kUnusedStack from `low` up to a little below this
// call's own frame (the room a call without frames of its own may use
// below it), and answers where the filling ends: the same place whenever
// it is called from one frame. The bytes lie below every frame, so the
// sanitizer's checks are not asked about them.
[[gnu::noinline, gnu::no_sanitize_address]] inline unsigned char* fill_unused(unsigned char* low) {
  unsigned char* top = static_cast<unsigned char*>(__builtin_frame_address(0)) - 256;
  for (volatile unsigned char* p = low; p < top; ++p) *p = kUnusedStack;
  return top;
}

// The lowest byte of [from, to) that no longer holds kUnusedStack (`to` when
// none).
[[gnu::noinline, gnu::no_sanitize_address]] inline const unsigned char* lowest_written(const unsigned char* from,
                                                                                       const unsigned char* to) {
  const volatile unsigned char* p = from;
  while (p < to && *p == kUnusedStack) ++p;
  return const_cast<const unsigned char*>(p);
}

}  // namespace detail

// Runs `f` on a new thread whose stack is `bytes` large (rounded up to whole
// pages); false when the thread could not be started. The stack is the
// test's own, so that the thread gets exactly `bytes` (the C library may
// otherwise hand it a larger one kept from an ended thread), with
// inaccessible pages below it, as the C library puts below its stacks: code
// that runs past the end of the stack stops there with a stack overflow
// instead of writing over other memory.
inline bool run_on_stack(std::size_t bytes, std::function<void()> f) {
  return detail::run_with_stack(bytes, [&](unsigned char*) { f(); });
}

// Runs `runs` one after the other on one new thread whose stack is `bytes`
// large, and answers how many bytes of stack each wrote at its deepest. All
// are called from one frame, and the stack below it (but for the few
// hundred bytes next to it) is filled with a pattern before each: the
// lowest byte that no longer holds it marks the deepest point the run
// reached, however the build lays its frames out. The counts so compare
// with each other (what the thread and the frame above the runs use is in
// none of them). What a run sets up for the thread once (the allocator's
// caches of the sizes it asks for) costs stack in that run only: a first
// run whose count is not compared takes it. nullopt when the thread could
// not be started.
inline std::optional<std::vector<std::size_t>> stack_used(std::size_t bytes,
                                                          const std::vector<std::function<void()>>& runs) {
  std::vector<std::size_t> used;
  used.reserve(runs.size());
  const bool ran = detail::run_with_stack(bytes, [&](unsigned char* low) {
    for (const std::function<void()>& run : runs) {
      const unsigned char* top = detail::fill_unused(low);
      run();
      used.push_back(static_cast<std::size_t>(top - detail::lowest_written(low, top)));
    }
  });
  if (!ran) return std::nullopt;
  return used;
}

}  // namespace kestravel::testing
