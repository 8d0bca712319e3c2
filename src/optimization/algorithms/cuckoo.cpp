/*
 * Turns the fraction of nests to rebuild into a whole count between 0 and n.
 */
#include "optimization/algorithms/cuckoo.h"

namespace kestravel {

std::size_t cuckoo_rebuild_count(std::size_t n, double pa) {
  const double product = static_cast<double>(n) * pa;
  // Negated so that NaN also returns here; casting NaN to an integer is undefined.
  if (!(product > 0.0)) return 0;
  if (product >= static_cast<double>(n)) return n;
  return static_cast<std::size_t>(product);
}

}  // namespace kestravel
