// Non-dominated sorting, crowding distances and the survivor order shared by
// the two multi-objective solvers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "optimization/problem.h"

namespace kestravel {

// p dominates q: no objective of p is greater than q's and at least one is
// smaller. Values that do not compare count as equal; a missing objective (a
// shorter list) counts as not comparable.
bool dominates(const MultiObjectiveSolution& p, const MultiObjectiveSolution& q);

// Sets `rank` and `crowding_distance` of every member without reordering.
// Members caught in a dominance cycle (possible only with NaN objectives)
// form one last front after all the others. The comparisons of each member
// with all the others are counted with `work_done` (a solve's loop,
// solve_loop.h): when it answers true the sort gives up, leaving the ranks
// unfinished, and returns false.
bool fast_non_dominated_sort(std::vector<MultiObjectiveSolution>& population,
                             const std::function<bool(std::uint64_t)>& work_done = {});

// Indices of the members of rank r, ascending.
std::vector<std::size_t> front_members(const std::vector<MultiObjectiveSolution>& population,
                                       std::size_t r);

// p before q: smaller rank, or equal rank and larger crowding distance.
bool crowded_comparison(const MultiObjectiveSolution& p, const MultiObjectiveSolution& q);

// Sorts the pool stably by crowded_comparison and keeps its first `keep`
// members.
void select_survivors(std::vector<MultiObjectiveSolution>& pool, std::size_t keep);

// Members of rank 0, in population order.
std::vector<MultiObjectiveSolution> rank_zero_members(
    const std::vector<MultiObjectiveSolution>& population);

// Objective 0 of the first member, NaN when there is none.
double first_objective_of_first(const std::vector<MultiObjectiveSolution>& population);

// Per dimension, the mean of the members' coordinates (summed in index
// order).
template <class Member>
Position mean_position(const std::vector<Member>& population, std::size_t dim) {
  Position mean(dim, 0.0);
  for (const auto& m : population)
    for (std::size_t d = 0; d < dim; ++d) mean[d] += m.position[d];
  const double n = static_cast<double>(population.size());
  for (auto& v : mean) v /= n;
  return mean;
}

}  // namespace kestravel
