// The work of a walk over nested values (two lists compared element by
// element, a map hashed entry by entry, a list copied level by level),
// counted where it is done.
//
// A walk whose length follows the nesting of a value, not only its top
// level, adds the elements it visited to the calling thread's step count,
// QUERY_STEPS: the count that the statement's stop checks read (see
// query/eval/deadline.h, count_query_step). The walks answer yes or no, or
// an order, and are used where no error can be carried, so they never stop
// themselves; the next check of the loop that runs them (the next row, the
// next item of the loop that already checks) sees the count above its
// interval and asks whether the call must stop. A statement of few rows,
// each comparing or hashing huge nested values, so reaches a check after
// each row instead of only after the statement.
//
// Only the walks of lists and maps pay: a walk counts its elements in a
// local (WalkSteps) and adds them once, when it ends, if they are not a
// few (SMALL_WALK_STEPS); a value that is not a list or a map is compared
// or hashed with no walk and counts nothing.
#pragma once

#include <cstdint>

namespace kestravel {

// Steps of work done by the calling thread since the last stop check.
extern thread_local constinit uint64_t QUERY_STEPS;

// Walks of fewer elements than this add nothing to QUERY_STEPS: their work
// is left to the step of the row or expression they belong to (as
// count_query_work leaves small work, query/eval/deadline.h), so that a
// comparison or hash of a short list reads no thread-local at all (in a
// shared library, each read of one is a call).
inline constexpr uint64_t SMALL_WALK_STEPS = 16;

// The elements one walk visits, counted in a local and added to
// QUERY_STEPS when the walk ends (on every way out), when they are
// SMALL_WALK_STEPS or more.
class WalkSteps {
 public:
  WalkSteps() = default;
  ~WalkSteps() {
    if (visited_ >= SMALL_WALK_STEPS) QUERY_STEPS += visited_;
  }
  WalkSteps(const WalkSteps&) = delete;
  WalkSteps& operator=(const WalkSteps&) = delete;

  // One element (or entry, or pair of them) visited.
  void visit() { ++visited_; }
  // `n` of them at once (a loop that kept its own count).
  void visit(uint64_t n) { visited_ += n; }

 private:
  uint64_t visited_ = 0;
};

}  // namespace kestravel
