/*
 * Each solver runs once on a small problem and only has to return a result, whose quality is not
 * judged.
 */
#include <gtest/gtest.h>

#include "optimization/solvers.h"
#include "test_problems.h"

namespace kestravel {
namespace {
using namespace testing_problems;

TEST(SolverSmoke, EverySolverRuns) {
  // One seed serves the whole sequence, so adding or moving a solver can change the draws of those
  // after it.
  seed_thread_rng_for_testing(1);
  Sphere p;
  EXPECT_TRUE((TLBOSolver{10, 5}.solve(p).has_value()));
  EXPECT_TRUE((JayaSolver{10, 5}.solve(p).has_value()));
  EXPECT_TRUE((RaoSolver{10, 5, 2}.solve(p).has_value()));
  EXPECT_TRUE(SASolver{}.solve(p).has_value());
  EXPECT_TRUE(HSSolver{}.solve(p).has_value());
  EXPECT_TRUE(GASolver{}.solve(p).has_value());
  EXPECT_TRUE(ABCSolver{}.solve(p).has_value());
  EXPECT_TRUE(BatSolver{}.solve(p).has_value());
  EXPECT_TRUE(GWOSolver{}.solve(p).has_value());
  EXPECT_TRUE(GSASolver{}.solve(p).has_value());
  EXPECT_TRUE(FPASolver{}.solve(p).has_value());
  EXPECT_TRUE(CuckooSolver{}.solve(p).has_value());
  EXPECT_TRUE(FireflySolver{}.solve(p).has_value());
  // The last two solvers need a problem that returns a vector of objectives.
  TwoObjectives m;
  EXPECT_TRUE(NSGA2Solver{}.solve(m).has_value());
  EXPECT_TRUE(MOTLBOSolver{}.solve(m).has_value());
}

}  // namespace
}  // namespace kestravel
