// The room left on the calling thread's stack, for every part that recurses
// as deep as a statement nests (the grammar, the syntax-tree builder, the
// checks, the planner, the evaluator, the operators' pulls).
//
//   const StackFloor floor = stack_floor();       // once per call
//   ...
//   if (floor.reached()) return refuse(stack_refusal("expression", depth));
//
// Each thread's stack bounds are read once (pthread_getattr_np) and kept
// per thread. The floor lies kStackReserve above the lowest address of the
// stack: a part checks before it goes one level deeper and refuses once its
// frame is below the floor, so that the deepest work done between two checks
// (one level's frames and a built-in function, a regular expression, a sort
// at the bottom) fits in the reserve. The same statement may so run on one
// thread and be refused on a thread with a smaller stack; whatever the
// thread, it never runs out of stack in these parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestravel {

// Stack kept free below the floor. Sanitizer builds make every frame several
// times larger, so they keep more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kStackReserve = 192 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr std::size_t kStackReserve = 192 * 1024;
#else
inline constexpr std::size_t kStackReserve = 64 * 1024;
#endif
#else
inline constexpr std::size_t kStackReserve = 64 * 1024;
#endif

// The address of the calling function's frame (the real stack, also under a
// sanitizer that moves locals elsewhere).
[[gnu::always_inline]] inline std::uintptr_t frame_address() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// The calling thread's stack: its size and the floor of its checks.
struct StackFloor {
  std::uintptr_t floor = 0;  // 0: the bounds are unknown; no check refuses
  std::size_t size = 0;      // bytes of the whole stack (0: unknown)

  // True once the caller's frame lies below the floor: one level deeper
  // might not fit.
  [[gnu::always_inline]] bool reached() const { return frame_address() < floor; }
};

// The calling thread's floor (read once per thread, then kept).
StackFloor stack_floor();

// Bytes between the caller's frame and the lowest address of the stack
// (SIZE_MAX when the bounds are unknown).
std::size_t stack_left();

// The refusal's text: "Statement nested too deeply for this thread's stack
// (...)" naming the part that stopped (`where`: "grammar", "expression",
// ...), how deep it was when it stopped (`depth`, 0: not counted) and the
// thread's stack size, with what to do about it.
std::string stack_refusal(std::string_view where, std::size_t depth);

}  // namespace kestravel
