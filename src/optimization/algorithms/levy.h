// Lévy-flight steps (Mantegna's method, beta 1.5) for flower pollination and
// cuckoo search.
#pragma once

#include <cstddef>

#include "optimization/problem.h"

namespace kestravel {

// Spread of the numerator draw. Deliberately this constant rather than the
// ~0.6966 that Mantegna's formula gives for beta 1.5.
inline constexpr double kLevySigmaU = 0.7276323239855625;

// dim components, each u / |v|^(2/3) with u ~ N(0, kLevySigmaU), v ~ N(0, 1).
Position levy_step(std::size_t dim, Rng& rng);

}  // namespace kestravel
