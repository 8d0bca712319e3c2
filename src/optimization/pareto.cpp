/*
 * Ranks a population into fronts and orders it for survival. The sort counts who dominates whom,
 * peels off the fronts one by one, then measures crowding within each front. Selection relies on
 * both values, so fast_non_dominated_sort must finish before select_survivors runs. Members are
 * handled by index during the sort, and only selection moves them.
 */
#include "optimization/pareto.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestravel {

namespace {

// A missing objective reads as NaN, which makes every comparison with it false instead of reading
// past the end.
double objective_at(const MultiObjectiveSolution& s, std::size_t m) {
  return m < s.objectives.size() ? s.objectives[m] : std::numeric_limits<double>::quiet_NaN();
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Sums, over the objectives, the normalised gap between each member's two neighbours in the front.
// A larger sum means a lonelier solution, which selection prefers.
void assign_crowding(std::vector<MultiObjectiveSolution>& population,
                     const std::vector<std::size_t>& front) {
  for (std::size_t i : front) population[i].crowding_distance = 0.0;
  if (front.empty()) return;
  const std::size_t objectives = population.front().objectives.size();
  for (std::size_t m = 0; m < objectives; ++m) {
    std::vector<std::size_t> sorted = front;
    stable_sort_by(sorted, [&](std::size_t a, std::size_t b) {
      return objective_at(population[a], m) < objective_at(population[b], m);
    });
    const std::size_t first = sorted.front();
    const std::size_t last = sorted.back();
    // The extremes of each objective get infinity so that they come first within their front.
    // Later additions of finite gaps leave it infinite.
    population[first].crowding_distance = kInf;
    population[last].crowding_distance = kInf;
    const double range = objective_at(population[last], m) - objective_at(population[first], m);
    // Values 0, 1, 3 and 4 give the second member (3 - 0) / 4 = 0.75. A nearly flat objective is
    // skipped, as dividing by its tiny range would swamp the others; fewer than three members have
    // no interior.
    if (range > 1e-9 && sorted.size() >= 3) {
      for (std::size_t p = 1; p + 1 < sorted.size(); ++p) {
        double gap = objective_at(population[sorted[p + 1]], m) -
                     objective_at(population[sorted[p - 1]], m);
        population[sorted[p]].crowding_distance += gap / range;
      }
    }
  }
}

}  // namespace

bool dominates(const MultiObjectiveSolution& p, const MultiObjectiveSolution& q) {
  const std::size_t m = std::min(p.objectives.size(), q.objectives.size());
  bool smaller = false;
  for (std::size_t i = 0; i < m; ++i) {
    if (p.objectives[i] > q.objectives[i]) return false;
    if (p.objectives[i] < q.objectives[i]) smaller = true;
  }
  return smaller;
}

bool fast_non_dominated_sort(std::vector<MultiObjectiveSolution>& population,
                             const std::function<bool(std::uint64_t)>& work_done) {
  const std::size_t n = population.size();
  // dominated[i] lists the members i dominates, while count[i] is how many dominate i and have not
  // been placed yet.
  std::vector<std::vector<std::size_t>> dominated(n);
  std::vector<std::size_t> count(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i == j) continue;
      if (dominates(population[i], population[j])) dominated[i].push_back(j);
      else if (dominates(population[j], population[i])) ++count[i];
    }
    const std::uint64_t objectives = population[i].objectives.size();
    // 50 members with 2 objectives report 150 units per row. The function is tested first because
    // calling an empty std::function throws.
    if (work_done && work_done(std::uint64_t{n} * (objectives + 1))) return false;
  }
  std::vector<bool> placed(n, false);
  std::vector<std::size_t> front;
  for (std::size_t i = 0; i < n; ++i) {
    if (count[i] == 0) {
      population[i].rank = 0;
      population[i].crowding_distance = 0.0;
      placed[i] = true;
      front.push_back(i);
    }
  }
  std::size_t k = 0;
  while (!front.empty()) {
    std::vector<std::size_t> next;
    for (std::size_t p : front) {
      for (std::size_t q : dominated[p]) {
        // A member joins the next front when its last dominator is placed. If A dominates B and C,
        // and B dominates C, then C's count goes 2, 1, 0 and its rank is 2.
        if (--count[q] == 0) {
          population[q].rank = k + 1;
          placed[q] = true;
          next.push_back(q);
        }
      }
    }
    front = std::move(next);
    ++k;
  }
  // Only a dominance cycle (NaN objectives) leaves members unplaced: they
  // form one front after all the others, so that every member has a rank.
  std::size_t fronts = k;
  // k is now one past the last rank given, so leftovers take it without joining an existing front.
  for (std::size_t i = 0; i < n; ++i) {
    if (!placed[i]) {
      population[i].rank = k;
      fronts = k + 1;
    }
  }
  // Crowding needs complete fronts, so it waits until every rank is set. Giving up here leaves
  // later fronts without their distances.
  for (std::size_t r = 0; r < fronts; ++r) {
    std::vector<std::size_t> members = front_members(population, r);
    if (members.empty()) break;
    assign_crowding(population, members);
    // Each front looks at every member: as many fronts as members is
    // quadratic work too.
    if (work_done && work_done(std::uint64_t{n} + members.size())) return false;
  }
  return true;
}

std::vector<std::size_t> front_members(const std::vector<MultiObjectiveSolution>& population,
                                       std::size_t r) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < population.size(); ++i)
    if (population[i].rank == r) out.push_back(i);
  return out;
}

bool crowded_comparison(const MultiObjectiveSolution& p, const MultiObjectiveSolution& q) {
  if (p.rank != q.rank) return p.rank < q.rank;
  return p.crowding_distance > q.crowding_distance;
}

void select_survivors(std::vector<MultiObjectiveSolution>& pool, std::size_t keep) {
  // Stability settles ties by pool order, so parents placed ahead of their children win them.
  stable_sort_by(pool, crowded_comparison);
  if (pool.size() > keep) pool.resize(keep);
}

std::vector<MultiObjectiveSolution> rank_zero_members(
    const std::vector<MultiObjectiveSolution>& population) {
  std::vector<MultiObjectiveSolution> out;
  for (const auto& s : population)
    if (s.rank == 0) out.push_back(s);
  return out;
}

double first_objective_of_first(const std::vector<MultiObjectiveSolution>& population) {
  if (population.empty() || population.front().objectives.empty())
    return std::numeric_limits<double>::quiet_NaN();
  return population.front().objectives.front();
}

}  // namespace kestravel
