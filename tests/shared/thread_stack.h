// Running test code on a thread whose stack has a chosen size.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace kestravel::testing {

// Runs `f` on a new thread whose stack is `bytes` large (rounded up to whole
// pages); false when the thread could not be started. The stack is the
// test's own, so that the thread gets exactly `bytes` (the C library may
// otherwise hand it a larger one kept from an ended thread), with
// inaccessible pages below it, as the C library puts below its stacks: code
// that runs past the end of the stack stops there with a stack overflow
// instead of writing over other memory.
inline bool run_on_stack(std::size_t bytes, std::function<void()> f) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t guard = 16 * page;
  bytes = (bytes + page - 1) / page * page;
  void* region = mmap(nullptr, guard + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (region == MAP_FAILED) return false;
  bool started = false;
  if (mprotect(region, guard, PROT_NONE) == 0) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, static_cast<char*>(region) + guard, bytes);
    pthread_t t;
    auto body = [](void* p) -> void* {
      (*static_cast<std::function<void()>*>(p))();
      return nullptr;
    };
    started = pthread_create(&t, &attr, body, &f) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(t, nullptr);
  }
  munmap(region, guard + bytes);
  return started;
}

}  // namespace kestravel::testing
