// The planner settings every executor holds: made with the executor and
// never changed afterwards.
#pragma once

#include <cstdint>

namespace kestravel {

struct Planner {
  // The most candidate plans the cost-based enumerator keeps.
  uint64_t max_candidate_plans = 64;
  // When true, MATCH clauses go to the cost-based enumerator; until it
  // exists they are planned by the heuristic planner either way.
  bool cost_based = false;
};

}  // namespace kestravel
