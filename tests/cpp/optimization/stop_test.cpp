// A problem that asks the solvers to stop: every solver asks once per
// iteration (and the quadratic ones inside long iterations) and ends at the
// first yes with the best it has, marked stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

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

// A problem whose stop flag is set by its own K-th evaluation (counted over
// every thread), the way Ctrl-C sets a call's flag while it works.
struct FlagAfterEvaluations {
  std::size_t n = 3;
  std::uint64_t flag_at = 0;
  mutable std::atomic<std::uint64_t> evaluations{0};
  mutable std::atomic<bool> flag{false};
  mutable std::size_t asked = 0;
  // Questions from this one on are answered yes whatever the flag (0: none).
  std::size_t yes_from_question = 0;

  void count() const {
    if (evaluations.fetch_add(1) + 1 >= flag_at) flag.store(true);
  }
  std::size_t dim() const { return n; }
  std::pair<Position, Position> bounds() const { return {Position(n, -5.0), Position(n, 5.0)}; }
  double objective(std::span<const double> x) const {
    count();
    double s = 0.0;
    for (double v : x) s += v * v;
    return s;
  }
  double penalty(std::span<const double>) const { return 0.0; }
  std::vector<double> objectives(std::span<const double> x) const {
    count();
    return {x[0], 1.0 - x[0]};
  }
  bool stop_requested() const {
    ++asked;
    return flag.load() || (yes_from_question != 0 && asked >= yes_from_question);
  }
};

// What one solve reports: whether it was stopped and its history's length.
struct Outcome {
  bool stopped = false;
  std::size_t history = 0;
};

template <class Solver>
Outcome outcome_of(const Solver& solver, const FlagAfterEvaluations& problem) {
  auto result = solver.solve(problem);
  EXPECT_TRUE(result);
  if (!result) return {};
  return {result->stopped, result->history.size()};
}

using Solve = std::function<Outcome(const FlagAfterEvaluations&, std::size_t population, std::size_t iterations)>;

template <class Solver>
Solve solve_with(Solver solver) {
  return [solver](const FlagAfterEvaluations& problem, std::size_t population, std::size_t iterations) mutable {
    solver.population_size = population;
    solver.max_iterations = iterations;
    return outcome_of(solver, problem);
  };
}

struct SolverEntry {
  const char* name;
  Solve solve;
  // Evaluations of one iteration at most, per member (Cuckoo rebuilds a
  // quarter beside its eggs, ABC's scouts may add one per member); SA and
  // HS make one per iteration whatever the population.
  std::size_t per_member;
  // Evaluations before the first iteration: the population, or SA's one
  // point.
  bool one_point = false;
};

std::vector<SolverEntry> every_solver() {
  return {
      {"Jaya", solve_with(JayaSolver{}), 1},
      {"Rao1", solve_with(RaoSolver{.variant = 0}), 1},
      {"Rao2", solve_with(RaoSolver{.variant = 1}), 2},
      {"Rao3", solve_with(RaoSolver{.variant = 2}), 2},
      {"TLBO", solve_with(TLBOSolver{}), 2},
      {"SA", solve_with(SASolver{}), 1, true},
      {"HS", solve_with(HSSolver{}), 1},
      {"GA", solve_with(GASolver{}), 1},
      {"ABC", solve_with(ABCSolver{}), 3},
      {"Bat", solve_with(BatSolver{}), 1},
      {"GWO", solve_with(GWOSolver{}), 1},
      {"GSA", solve_with(GSASolver{}), 1},
      {"FPA", solve_with(FPASolver{}), 1},
      {"Cuckoo", solve_with(CuckooSolver{}), 2},
      {"Firefly", solve_with(FireflySolver{}), 1},
      {"NSGA2", solve_with(NSGA2Solver{}), 1},
      {"MOTLBO", solve_with(MOTLBOSolver{}), 2},
  };
}

TEST(SolverStop, EverySolverStopsWithinAnIterationOfTheFlagAtSweptEvaluationCounts) {
  constexpr std::size_t kPopulation = 6;
  for (const SolverEntry& solver : every_solver()) {
    const std::size_t initial = solver.one_point ? 1 : kPopulation;
    // Within the first population, at its end, one past it, and later on,
    // inside some iteration.
    for (std::uint64_t flag_at : {1, 3, 6, 7, 20, 97, 1000, 4321}) {
      seed_thread_rng_for_testing(flag_at);
      FlagAfterEvaluations problem;
      problem.flag_at = flag_at;
      const Outcome outcome = solver.solve(problem, kPopulation, kEndless);
      const std::string where = std::string(solver.name) + " flag at evaluation " + std::to_string(flag_at);
      EXPECT_TRUE(outcome.stopped) << where;
      // The iteration that saw the flag set is the last one begun: what ran
      // after the flag is the rest of that iteration at most.
      const std::uint64_t done = problem.evaluations.load();
      const std::uint64_t after = done - std::min<std::uint64_t>(done, flag_at);
      EXPECT_LE(after, solver.per_member * kPopulation) << where;
      if (flag_at <= initial) {
        EXPECT_EQ(outcome.history, 0u) << where;
      }
      EXPECT_LT(outcome.history, kEndless) << where;
    }
  }
}

TEST(SolverStop, WithoutTheFlagEverySolverRunsAllItsIterationsUnstopped) {
  for (const SolverEntry& solver : every_solver()) {
    seed_thread_rng_for_testing(5);
    FlagAfterEvaluations problem;
    problem.flag_at = UINT64_MAX;
    const Outcome outcome = solver.solve(problem, 6, 30);
    EXPECT_FALSE(outcome.stopped) << solver.name;
    EXPECT_EQ(outcome.history, 30u) << solver.name;
    EXPECT_EQ(problem.asked, 30u) << solver.name;
  }
}

// GSA and the firefly algorithm compare every pair of members: an
// iteration of 900 members over 8 variables is over kStopAskWork units of
// work, so they ask inside it too, and a yes there gives the iteration up
// before any of its moves is evaluated.
TEST(SolverStop, QuadraticSolversAskInsideALongIteration) {
  constexpr std::size_t kPopulation = 900;
  for (const SolverEntry& solver : every_solver()) {
    const std::string name = solver.name;
    if (name != "GSA" && name != "Firefly") continue;
    seed_thread_rng_for_testing(11);
    FlagAfterEvaluations problem;
    problem.n = 8;
    problem.flag_at = UINT64_MAX;
    // The first question comes before iteration 0; the second, inside it,
    // is answered yes.
    problem.yes_from_question = 2;
    const Outcome outcome = solver.solve(problem, kPopulation, 5);
    EXPECT_TRUE(outcome.stopped) << name;
    EXPECT_EQ(problem.asked, 2u) << name;
    EXPECT_EQ(outcome.history, 1u) << name;
    EXPECT_EQ(problem.evaluations.load(), kPopulation) << name << ": only the first population was evaluated";
  }
}

// A firefly pulled towards many brighter ones over many variables makes a
// long move: the moves go in rounds of pulls, and the solve asks between
// them, so a stop due once the first pull is made ends the move unfinished.
// Here firefly 0 alone is dark (its evaluation came first) and the 15 others
// are equally bright: its move is 15 pulls of 2^18 variables, the whole
// iteration's work, more than one slice of work handed to the pool.
TEST(SolverStop, FireflyAsksBetweenThePullsOfOneLongMove) {
  struct DarkFirst {
    std::size_t n = std::size_t{1} << 18;
    mutable std::atomic<std::uint64_t> evaluations{0};
    std::uint64_t pulls_before = firefly_pulls_made.load();
    mutable std::size_t asked = 0;

    std::size_t dim() const { return n; }
    std::pair<Position, Position> bounds() const { return {Position(n, -5.0), Position(n, 5.0)}; }
    double objective(std::span<const double>) const { return evaluations.fetch_add(1) == 0 ? 1.0 : 0.0; }
    double penalty(std::span<const double>) const { return 0.0; }
    bool stop_requested() const {
      ++asked;
      return firefly_pulls_made.load() > pulls_before;
    }
  };
  seed_thread_rng_for_testing(3);
  DarkFirst problem;
  const FireflySolver solver{16, 1};
  auto result = solver.solve(problem);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->stopped);
  const std::uint64_t pulls = firefly_pulls_made.load() - problem.pulls_before;
  EXPECT_GE(pulls, 1u);
  EXPECT_LT(pulls, 15u) << "the move was made whole before the solve asked";
  // The neighbour: a stop never due lets the move end, all 15 pulls.
  struct Never : DarkFirst {
    bool stop_requested() const { return false; }
  };
  Never whole;
  auto done = solver.solve(whole);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->stopped);
  EXPECT_EQ(done->history.size(), 1u);
  EXPECT_EQ(firefly_pulls_made.load() - whole.pulls_before, 15u);
}

TEST(SolverStop, AProblemWithoutTheQuestionNeverStops) {
  EXPECT_FALSE(stop_requested(Sphere{}));
  StopsAfter<Sphere> asks{};
  EXPECT_TRUE(stop_requested(asks));
}

}  // namespace
}  // namespace kestravel
