// The stack guard: the calling thread's real stack bounds, and the grammar
// stopping where the stack runs low on a thread of any size.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "query/grammar/parser.h"
#include "query/grammar/stack_guard.h"

#include "../../shared/thread_stack.h"

using namespace kestravel;
using kestravel::testing::run_on_stack;

namespace {

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Goes one level deeper until the floor is reached; the levels it went.
// Each level keeps a frame of its own in every build type: the buffer is
// read after the call returns, so the call is no tail call that an
// optimising build could turn into a loop over one frame.
[[gnu::noinline]] size_t descend(const StackFloor& floor, size_t depth) {
  volatile char frame[256];
  frame[0] = 1;
  if (floor.reached() || depth >= 1000000) return depth;
  const size_t levels = descend(floor, depth + 1);
  return levels + static_cast<size_t>(frame[0]) - 1;
}

TEST(StackGuard, ReadsTheStackTheThreadReallyHas) {
  for (size_t kb : {256u, 512u, 2048u}) {
    StackFloor floor;
    size_t left = 0;
    size_t levels = 0;
    ASSERT_TRUE(run_on_stack(kb * 1024, [&] {
      floor = stack_floor();
      left = stack_left();
      levels = descend(floor, 0);
    })) << kb;
    // At least the stack asked for, less its guard page(s). (The C library
    // may hand the thread a larger stack it keeps from an ended thread: the
    // guard reads the stack the thread really has.)
    EXPECT_GE(floor.size, kb * 1024 - 64 * 1024) << kb;
    EXPECT_LT(left, floor.size) << kb;
    EXPECT_GT(left, floor.size / 2) << kb;
    // The descent stopped at the floor, before the end of the stack, and
    // a larger stack lets it go deeper.
    EXPECT_GT(levels, 0u) << kb;
    EXPECT_LT(levels, 1000000u) << kb;
    // Every level took a frame of its own (at least its buffer).
    EXPECT_LE(levels, floor.size / 256) << kb;
  }
}

TEST(StackGuard, TheMainThreadHasItsBoundsToo) {
  const StackFloor floor = stack_floor();
  EXPECT_GT(floor.floor, 0u);
  EXPECT_GT(floor.size, 0u);
  EXPECT_FALSE(floor.reached());
  EXPECT_GT(stack_left(), kStackReserve);
}

TEST(StackGuard, TheRefusalSaysWhatStoppedAndWhatToDo) {
  std::string text;
  ASSERT_TRUE(run_on_stack(256 * 1024, [&] { text = stack_refusal("evaluator", 123); }));
  EXPECT_EQ(text.rfind("Statement nested too deeply for this thread's stack (the evaluator was 123 levels deep "
                       "with less than ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(" KB left of the thread's "), std::string::npos) << text;
  EXPECT_NE(text.find("): nest it less deeply, or run it on a thread with a larger stack"), std::string::npos)
      << text;
  EXPECT_NE(stack_refusal("parser", 0).find("(the parser went too deep"), std::string::npos);
}

TEST(StackGuard, TheGrammarStopsWhereTheStackRunsLow) {
  // No rule-depth bound: only the stack stops these.
  ParseLimits limits;
  limits.rule_depth = UINT32_MAX;
  for (size_t kb : {128u, 256u, 512u}) {
    for (std::string_view open : {"(", "[", "{a: ", "CASE WHEN true THEN "}) {
      std::optional<SyntaxError> error;
      ASSERT_TRUE(run_on_stack(kb * 1024, [&] {
        auto r = parse(Rule::cypher, "RETURN " + rep(open, 20000) + "1", limits, nullptr);
        if (!r) error = std::move(r.error());
      }));
      ASSERT_TRUE(error) << kb << " " << open;
      EXPECT_TRUE(error->stack_limit) << kb << " " << open;
      EXPECT_EQ(error->custom_message.rfind("Statement nested too deeply for this thread's stack (the parser was ",
                                            0),
                0u)
          << error->custom_message;
    }
  }
  // The valid neighbour: shallow nesting parses on the smallest of them.
  bool ok = false;
  ASSERT_TRUE(run_on_stack(128 * 1024, [&] { ok = parse(Rule::cypher, "RETURN " + rep("(", 5) + "1" +
                                                         rep(")", 5), limits, nullptr).has_value(); }));
  EXPECT_TRUE(ok);
}

}  // namespace
