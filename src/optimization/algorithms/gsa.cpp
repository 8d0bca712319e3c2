/*
 * Turns the agents' fitness into weights that sum to 1, with equal weights as the fallback.
 */
#include "optimization/algorithms/gsa.h"

namespace kestravel {

std::vector<double> gsa_masses(const std::vector<Individual>& agents, double best, double worst) {
  const std::size_t n = agents.size();
  const double equal = 1.0 / static_cast<double>(n);
  const double spread = worst - best;
  if (!(std::abs(spread) > 1e-9)) return std::vector<double>(n, equal);
  std::vector<double> mass(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Scales the best to 1 and the worst to 0: with best 2 and worst 10, a fitness of 4 gives
    // 0.75.
    mass[i] = (agents[i].fitness - worst) / (best - worst);
    sum += mass[i];
  }
  if (sum == 0.0 || !std::isfinite(sum)) return std::vector<double>(n, equal);
  for (double& m : mass) m /= sum;
  return mass;
}

}  // namespace kestravel
