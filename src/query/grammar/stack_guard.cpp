/*
 * Derives how deep the calling thread may recurse from the stack bounds pthread reports. The
 * bounds are read once into a thread-local, and the floor, the room left and the numbers in the
 * refusal text all come from it. A failed read leaves a low address of 0, which becomes a floor of
 * 0, SIZE_MAX bytes left and a text without sizes.
 */
#include "query/grammar/stack_guard.h"

#include <pthread.h>

#include <cstdint>

namespace kestravel {

namespace {

struct ThreadStack {
  std::uintptr_t low = 0;  // lowest address (0: unknown)
  std::size_t size = 0;
};

ThreadStack read_thread_stack() {
  ThreadStack s;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return s;
  void* addr = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr && size > 0) {
    s.low = reinterpret_cast<std::uintptr_t>(addr);
    s.size = size;
    // The guard page(s) at the low end are part of neither side's room.
    std::size_t guard = 0;
    if (pthread_attr_getguardsize(&attr, &guard) == 0 && guard < size) {
      s.low += guard;
      s.size -= guard;
    }
  }
  pthread_attr_destroy(&attr);
  return s;
}

const ThreadStack& thread_stack() {
  thread_local const ThreadStack stack = read_thread_stack();
  return stack;
}

// The room kept below the floor: the reserve, or half of a stack smaller
// than twice the reserve.
std::size_t kept(std::size_t size) { return size / 2 < kStackReserve ? size / 2 : kStackReserve; }

}  // namespace

StackFloor stack_floor() {
  const ThreadStack& s = thread_stack();
  if (s.low == 0) return {};
  // With a 64 KB reserve, an 8 MB stack gets its floor 64 KB above the low end, and a 100 KB stack
  // 50 KB above it.
  return StackFloor{s.low + kept(s.size), s.size};
}

std::size_t stack_left() {
  const ThreadStack& s = thread_stack();
  const std::uintptr_t here = frame_address();
  if (s.low == 0) return SIZE_MAX;
  // The stack grows downwards, so the room is what lies under the frame; the comparison keeps the
  // unsigned subtraction from wrapping.
  return here > s.low ? here - s.low : 0;
}

std::string stack_refusal(std::string_view where, std::size_t depth) {
  std::string text = "Statement nested too deeply for this thread's stack (";
  text += "the ";
  text += where;
  if (depth > 0) {
    text += " was ";
    text += std::to_string(depth);
    text += " levels deep";
  } else {
    text += " went too deep";
  }
  const std::size_t size = stack_floor().size;
  if (size > 0) {
    text += " with less than ";
    text += std::to_string(kept(size) / 1024);
    text += " KB left of the thread's ";
    text += std::to_string(size / 1024);
    text += " KB";
  }
  text += "): nest it less deeply, or run it on a thread with a larger stack";
  return text;
}

}  // namespace kestravel
