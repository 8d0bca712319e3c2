// Running test code on a thread whose stack has a chosen size.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <functional>

namespace kestravel::testing {

// Runs `f` on a new thread whose stack is `bytes` large; false when the
// thread could not be started. The stack is the test's own, so that the
// thread gets exactly `bytes` (the C library may otherwise hand it a larger
// one kept from an ended thread).
inline bool run_on_stack(std::size_t bytes, std::function<void()> f) {
  void* stack = nullptr;
  if (posix_memalign(&stack, 64 * 1024, bytes) != 0) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, bytes);
  pthread_t t;
  auto body = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  const bool started = pthread_create(&t, &attr, body, &f) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(t, nullptr);
  std::free(stack);
  return started;
}

}  // namespace kestravel::testing
