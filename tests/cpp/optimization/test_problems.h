// Small problems shared by the solver tests.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "optimization/problem.h"

namespace kestravel::testing_problems {

// Sum of squares over a box.
struct Sphere {
  std::size_t n = 3;
  double lo = -5.0;
  double hi = 5.0;
  std::size_t dim() const { return n; }
  std::pair<Position, Position> bounds() const { return {Position(n, lo), Position(n, hi)}; }
  double objective(std::span<const double> x) const {
    double s = 0.0;
    for (double v : x) s += v * v;
    return s;
  }
  double penalty(std::span<const double>) const { return 0.0; }
};

// Every position has the same fitness.
struct Flat {
  std::size_t n = 2;
  double value = 1.0;
  std::size_t dim() const { return n; }
  std::pair<Position, Position> bounds() const { return {Position(n, 0.0), Position(n, 1.0)}; }
  double objective(std::span<const double>) const { return value; }
  double penalty(std::span<const double>) const { return 0.0; }
};

// Any objective and bounds given as functions (tests only run it on one
// thread unless the function is thread-safe).
struct Custom {
  Position lower;
  Position upper;
  std::function<double(std::span<const double>)> f;
  std::function<double(std::span<const double>)> pen = [](std::span<const double>) { return 0.0; };
  std::size_t dim() const { return lower.size(); }
  std::pair<Position, Position> bounds() const { return {lower, upper}; }
  double objective(std::span<const double> x) const { return f(x); }
  double penalty(std::span<const double> x) const { return pen(x); }
};

// Two objectives: x0 and (1 - x0) + sum of the rest — a convex trade-off.
struct TwoObjectives {
  std::size_t n = 2;
  double lo = 0.0;
  double hi = 1.0;
  std::size_t dim() const { return n; }
  std::pair<Position, Position> bounds() const { return {Position(n, lo), Position(n, hi)}; }
  std::vector<double> objectives(std::span<const double> x) const {
    double rest = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) rest += x[i];
    return {x[0], 1.0 - x[0] + rest};
  }
};

inline bool within(const Position& x, const Position& lo, const Position& hi) {
  for (std::size_t d = 0; d < x.size(); ++d)
    if (!(x[d] >= lo[d] && x[d] <= hi[d])) return false;
  return true;
}

inline bool never_rises(const std::vector<double>& h) {
  for (std::size_t i = 1; i < h.size(); ++i)
    if (h[i] > h[i - 1]) return false;
  return true;
}

}  // namespace kestravel::testing_problems
