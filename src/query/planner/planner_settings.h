// The planner settings every executor holds: made with the executor and
// never changed afterwards.
#pragma once

#include <cstdint>

namespace kestravel {

struct Planner {
  // The most candidate plans the cost-based enumerator keeps.
  uint64_t max_candidate_plans = 64;
  // When true, MATCH clauses go to the cost-based enumerator.
  bool cost_based = false;
  // When true, rows that a RETURN would only count, or whose repeats it
  // would drop, are not all made: count(*) over a last hop counts its
  // relationships (ExpandCountOperator), and a variable-length expansion
  // under a DISTINCT keeps distinct last nodes. False plans every row (the
  // plain plan the shortcuts are tested against).
  bool row_shortcuts = true;
};

}  // namespace kestravel
