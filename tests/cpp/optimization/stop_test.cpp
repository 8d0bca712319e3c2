// A problem that asks the solvers to stop: every solver asks once per
// iteration and ends at the first yes with the best it has.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "optimization/solvers.h"
#include "test_problems.h"

namespace kestravel {
namespace {

using testing_problems::Sphere;
using testing_problems::TwoObjectives;

// `Base` whose stop_requested answers yes from its (after + 1)-th question.
template <class Base>
struct StopsAfter : Base {
  std::size_t after = 0;
  mutable std::size_t asked = 0;
  bool stop_requested() const { return ++asked > after; }
};

constexpr std::size_t kEndless = 100'000;
constexpr std::size_t kIterations = 3;

// Runs `solver` (for far more iterations than kIterations) on a problem
// that stops after kIterations questions.
template <class Solver, class Base>
void expect_stops(Solver solver, Base base, const std::string& name) {
  StopsAfter<Base> problem{base};
  problem.after = kIterations;
  solver.population_size = 4;
  solver.max_iterations = kEndless;
  auto result = solver.solve(problem);
  ASSERT_TRUE(result) << name;
  EXPECT_EQ(problem.asked, kIterations + 1) << name;
  EXPECT_LE(result->history.size(), kIterations + 1) << name;
}

TEST(SolverStop, EverySolverAsksOncePerIterationAndStops) {
  seed_thread_rng_for_testing(1);
  const Sphere sphere{2};
  expect_stops(SASolver{}, sphere, "SA");
  expect_stops(HSSolver{}, sphere, "HS");
  expect_stops(GASolver{}, sphere, "GA");
  expect_stops(ABCSolver{}, sphere, "ABC");
  expect_stops(BatSolver{}, sphere, "Bat");
  expect_stops(GWOSolver{}, sphere, "GWO");
  expect_stops(GSASolver{}, sphere, "GSA");
  expect_stops(FPASolver{}, sphere, "FPA");
  expect_stops(CuckooSolver{}, sphere, "Cuckoo");
  expect_stops(FireflySolver{}, sphere, "Firefly");
  expect_stops(RaoSolver{}, sphere, "Rao");
  expect_stops(TLBOSolver{}, sphere, "TLBO");
  expect_stops(JayaSolver{}, sphere, "Jaya");
  expect_stops(MOTLBOSolver{}, TwoObjectives{}, "MOTLBO");
  expect_stops(NSGA2Solver{}, TwoObjectives{}, "NSGA2");
}

TEST(SolverStop, AProblemWithoutTheQuestionNeverStops) {
  EXPECT_FALSE(stop_requested(Sphere{}));
  StopsAfter<Sphere> asks{};
  EXPECT_TRUE(stop_requested(asks));
}

}  // namespace
}  // namespace kestravel
