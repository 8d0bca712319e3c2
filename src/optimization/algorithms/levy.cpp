/*
 * Each component gets its own draws; a small v makes a long jump: |v| = 0.001 divides u by 0.01.
 */
#include "optimization/algorithms/levy.h"

#include <cmath>

namespace kestravel {

Position levy_step(std::size_t dim, Rng& rng) {
  Position step(dim);
  for (std::size_t d = 0; d < dim; ++d) {
    const double u = rng.normal(0.0, kLevySigmaU);
    const double v = rng.standard_normal();
    step[d] = u / std::pow(std::abs(v), 0.6666666666666666);
  }
  return step;
}

}  // namespace kestravel
