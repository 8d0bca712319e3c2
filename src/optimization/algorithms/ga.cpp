/*
 * Supplies the random operators of the genetic algorithm: selection returns an index into the
 * generation, crossover works on copies of the parents, and mutation changes a child in place. All
 * draw from the caller's generator, so the order of calls determines the results.
 */
#include "optimization/algorithms/ga.h"

#include <algorithm>

namespace kestravel {

std::size_t tournament_select(const std::vector<Individual>& generation, Rng& rng) {
  const std::size_t i = rng.below(generation.size());
  const std::size_t j = rng.below(generation.size());
  // A tie, or a NaN on either side, goes to j.
  return generation[i].fitness < generation[j].fitness ? i : j;
}

std::pair<Position, Position> uniform_crossover(const Position& parent1, const Position& parent2,
                                                Rng& rng) {
  Position c1 = parent1;
  Position c2 = parent2;
  // Genes beyond the shorter parent stay with their own child.
  const std::size_t dim = std::min(c1.size(), c2.size());
  for (std::size_t d = 0; d < dim; ++d)
    if (rng.coin()) std::swap(c1[d], c2[d]);
  return {std::move(c1), std::move(c2)};
}

void gaussian_mutation(Position& child, const Position& lower, const Position& upper,
                       double mutation_rate, Rng& rng) {
  for (std::size_t d = 0; d < child.size(); ++d) {
    if (rng.uniform01() < mutation_rate) {
      // The standard deviation is a tenth of the range: bounds of -5 and 5 give 1.
      const double n = rng.normal(0.0, 0.1 * (upper[d] - lower[d]));
      child[d] = clamp_to(child[d] + n, lower[d], upper[d]);
    }
  }
}

}  // namespace kestravel
