/*
 * Supplies the parent choice and variation steps of a genetic generation. The tournament reads
 * rank and crowding distance, so the population must be sorted beforehand. The crossover may leave
 * the box, and mutation clamps just the genes it changes, so children need clamp_position between
 * the two.
 */
#include "optimization/algorithms/nsga2.h"

#include <algorithm>
#include <cmath>

namespace kestravel {

std::size_t crowded_tournament(const std::vector<MultiObjectiveSolution>& population, Rng& rng) {
  const std::size_t a = rng.below(population.size());
  const std::size_t b = rng.below(population.size());
  if (population[a].rank != population[b].rank)
    return population[a].rank < population[b].rank ? a : b;
  return population[a].crowding_distance > population[b].crowding_distance ? a : b;
}

std::pair<Position, Position> blend_crossover(const Position& a, const Position& b, Rng& rng) {
  Position c1 = a;
  Position c2 = b;
  const std::size_t dim = std::min(a.size(), b.size());
  for (std::size_t d = 0; d < dim; ++d) {
    if (!rng.coin()) continue;
    const double lo = std::min(a[d], b[d]);
    const double hi = std::max(a[d], b[d]);
    const double g = 0.5 * (hi - lo);
    // Genes 2 and 4 give g = 1, so both children draw from 1 to 5. The interval is twice the
    // parents' gap; when they practically agree, each child keeps its own parent's gene.
    if (std::abs((hi + g) - (lo - g)) > 1e-9) {
      c1[d] = rng.uniform(lo - g, hi + g);
      c2[d] = rng.uniform(lo - g, hi + g);
    }
  }
  return {std::move(c1), std::move(c2)};
}

void nsga2_mutation(Position& x, const Position& lower, const Position& upper,
                    double mutation_rate, Rng& rng) {
  for (std::size_t d = 0; d < x.size(); ++d) {
    const double u = rng.uniform01();
    if (mutation_rate > u) {
      const double v = rng.uniform01();
      x[d] = clamp_to(x[d] + (upper[d] - lower[d]) * (v - 0.5) * 0.1, lower[d], upper[d]);
    }
  }
}

void clamp_position(Position& x, const Position& lower, const Position& upper) {
  for (std::size_t d = 0; d < x.size(); ++d) x[d] = clamp_to(x[d], lower[d], upper[d]);
}

}  // namespace kestravel
