// Every phase of every solver counts its work for the stop: a stop that
// falls due inside a phase (the initial population, a phase of member
// moves, a non-dominated sort) ends the solve within a few questions'
// worth of that phase, not at the start of the next iteration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "optimization/solvers.h"

namespace kestravel {
namespace {

// A problem over `n` variables that counts its evaluations (over every
// thread) and whose stop answers yes to every question asked once `due`
// evaluations were made (never when `due` is 0).
struct DueAfterEvaluations {
  std::size_t n = 1;
  std::uint64_t due = 0;
  mutable std::atomic<std::uint64_t> evaluations{0};
  mutable std::uint64_t asked = 0;

  std::size_t dim() const { return n; }
  std::pair<Position, Position> bounds() const { return {Position(n, -5.0), Position(n, 5.0)}; }
  double objective(std::span<const double> x) const {
    evaluations.fetch_add(1);
    return x.empty() ? 0.0 : x[0] * x[0];
  }
  double penalty(std::span<const double>) const { return 0.0; }
  std::vector<double> objectives(std::span<const double> x) const {
    evaluations.fetch_add(1);
    return {x[0], 1.0 - x[0]};
  }
  bool stop_requested() const {
    ++asked;
    return due != 0 && evaluations.load() >= due;
  }
};

// One solve of two iterations: whether it came back stopped.
using Solve = std::function<bool(const DueAfterEvaluations&, std::size_t population)>;

template <class Solver>
Solve solve_with(Solver solver) {
  return [solver](const DueAfterEvaluations& problem, std::size_t population) mutable {
    solver.population_size = population;
    solver.max_iterations = 2;
    auto result = solver.solve(problem);
    EXPECT_TRUE(result);
    return result && result->stopped;
  };
}

// A phase of one iteration (iteration 0): the evaluations made before it
// (the initial population is n of them), its evaluations per member, and
// whether its members are spread over the data-parallel pool (in slices).
struct Phase {
  std::string name;
  Solve solve;
  std::size_t starts_after;  // evaluations, in units of the population n
  std::uint64_t per_member = 1;
  bool parallel = false;
};

constexpr std::size_t kVariables = 65'536;
// Members of a serial phase: several questions' worth (a question comes
// once kStopAskWork units, about one member of kVariables, are counted).
constexpr std::size_t kSerialPopulation = 16;
// Members of a parallel phase: several slices' worth.
constexpr std::size_t kParallelPopulation = 4 * (kParallelSliceWork / (kVariables + 1) + 1);

std::vector<Phase> every_phase() {
  std::vector<Phase> phases = {
      {"Jaya moves", solve_with(JayaSolver{}), 1, 1, true},
      {"Rao1 moves", solve_with(RaoSolver{.variant = 0}), 1, 1, true},
      {"Rao2 moves", solve_with(RaoSolver{.variant = 1}), 1, 2, true},
      {"Rao3 moves", solve_with(RaoSolver{.variant = 2}), 1, 2, true},
      {"TLBO teacher phase", solve_with(TLBOSolver{}), 1, 1, true},
      {"TLBO learner phase", solve_with(TLBOSolver{}), 2},
      {"GA generation", solve_with(GASolver{}), 1},
      {"ABC employed bees", solve_with(ABCSolver{}), 1},
      {"ABC onlookers", solve_with(ABCSolver{}), 2},
      {"Bat flights", solve_with(BatSolver{}), 1},
      {"GWO moves", solve_with(GWOSolver{}), 1},
      {"GSA moves", solve_with(GSASolver{}), 1},
      {"FPA pollination", solve_with(FPASolver{}), 1},
      {"Cuckoo eggs", solve_with(CuckooSolver{}), 1},
      {"Firefly moves applied", solve_with(FireflySolver{}), 1},
      {"NSGA2 offspring", solve_with(NSGA2Solver{}), 1},
      {"MOTLBO teacher children", solve_with(MOTLBOSolver{}), 1},
      {"MOTLBO learner children", solve_with(MOTLBOSolver{}), 2},
  };
  // The initial population of every solver with one (SA starts from one
  // point: its every iteration is one move, asked about before it).
  const std::vector<std::pair<const char*, Solve>> populations = {
      {"Jaya", solve_with(JayaSolver{})},     {"Rao1", solve_with(RaoSolver{})},
      {"TLBO", solve_with(TLBOSolver{})},     {"HS", solve_with(HSSolver{})},
      {"GA", solve_with(GASolver{})},         {"ABC", solve_with(ABCSolver{})},
      {"Bat", solve_with(BatSolver{})},       {"GWO", solve_with(GWOSolver{})},
      {"GSA", solve_with(GSASolver{})},       {"FPA", solve_with(FPASolver{})},
      {"Cuckoo", solve_with(CuckooSolver{})}, {"Firefly", solve_with(FireflySolver{})},
      {"NSGA2", solve_with(NSGA2Solver{})},   {"MOTLBO", solve_with(MOTLBOSolver{})},
  };
  for (const auto& [name, solve] : populations) phases.push_back({std::string(name) + " initial population", solve, 0});
  return phases;
}

TEST(SolverPhaseStop, AStopDueInsideAPhaseEndsItWithinAFewQuestionsOfWork) {
  for (const Phase& phase : every_phase()) {
    seed_thread_rng_for_testing(7);
    const std::size_t n = phase.parallel ? kParallelPopulation : kSerialPopulation;
    DueAfterEvaluations problem;
    problem.n = kVariables;
    // Due at the phase's first evaluation.
    problem.due = phase.starts_after * n + 1;
    EXPECT_TRUE(phase.solve(problem, n)) << phase.name;
    // Members made after the stop fell due: those up to the next question,
    // which comes after kStopAskWork units (a serial phase) or after the
    // slice under way (a parallel one).
    const std::uint64_t members =
        phase.parallel ? kParallelSliceWork / (kVariables + 1) + 1 : 2 * (kStopAskWork / (kVariables + 1) + 2);
    const std::uint64_t after = problem.evaluations.load() - problem.due;
    EXPECT_LE(after, members * phase.per_member) << phase.name << ": the phase has " << n << " members";
  }
}

// Without a due stop every phase runs whole: the solves are not stopped and
// ask once per iteration, and once per kStopAskWork units inside it.
TEST(SolverPhaseStop, WithoutAStopEveryPhaseRunsWhole) {
  for (const Phase& phase : every_phase()) {
    seed_thread_rng_for_testing(7);
    DueAfterEvaluations problem;
    problem.n = 64;
    EXPECT_FALSE(phase.solve(problem, kSerialPopulation)) << phase.name;
    EXPECT_GE(problem.asked, 2u) << phase.name;
  }
}

// The non-dominated sort of NSGA-II and MOTLBO compares every pair of the
// pool: on a pool of thousands it counts that work, and a yes asked inside
// it (once every child of iteration 0 is evaluated) gives the iteration up
// before its history entry, with no evaluation after it.
TEST(SolverPhaseStop, TheNonDominatedSortAsksInsideItsWork) {
  constexpr std::size_t kPopulation = 1500;
  for (const auto& [name, solve] : std::vector<std::pair<std::string, std::function<MultiSolveResult(
                                       const DueAfterEvaluations&)>>>{
           {"NSGA2", [](const DueAfterEvaluations& p) { return NSGA2Solver{kPopulation, 2}.solve(p); }},
           {"MOTLBO", [](const DueAfterEvaluations& p) { return MOTLBOSolver{kPopulation, 2}.solve(p); }},
       }) {
    seed_thread_rng_for_testing(3);
    DueAfterEvaluations problem;
    // The stop falls due with the last child of iteration 0 (children of
    // one variable count far less than kStopAskWork together): the next
    // question falls in the sort.
    problem.due = name == "NSGA2" ? 2 * kPopulation : 3 * kPopulation;
    const MultiSolveResult result = solve(problem);
    ASSERT_TRUE(result) << name;
    EXPECT_TRUE(result->stopped) << name;
    EXPECT_TRUE(result->history.empty()) << name << ": the sort ran to its end";
    EXPECT_EQ(problem.evaluations.load(), problem.due) << name;
  }
}

TEST(SolverPhaseStop, ASortToldToStopGivesUpAndOneNeverToldRanksAll) {
  std::vector<MultiObjectiveSolution> pool(2000);
  for (std::size_t i = 0; i < pool.size(); ++i) {
    pool[i].objectives = {static_cast<double>(i % 37), static_cast<double>((i * 7) % 41)};
  }
  std::uint64_t counted = 0;
  std::size_t asked = 0;
  auto copy = pool;
  EXPECT_FALSE(fast_non_dominated_sort(copy, [&](std::uint64_t work) {
    counted += work;
    ++asked;
    return counted >= kStopAskWork;
  }));
  // Given up after the rows that made up kStopAskWork units, not all 2,000.
  EXPECT_LE(asked, kStopAskWork / (pool.size() * 3) + 1);
  std::size_t rows = 0;
  EXPECT_TRUE(fast_non_dominated_sort(pool, [&](std::uint64_t) { return ++rows, false; }));
  EXPECT_GE(rows, pool.size());
  EXPECT_GT(std::count_if(pool.begin(), pool.end(), [](const auto& m) { return m.rank == 0; }), 0);
}

}  // namespace
}  // namespace kestravel
