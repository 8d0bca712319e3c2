// Behaviour every single-objective solver shares: checks, history length,
// bounds, zero iterations, dimension 1 and 0, NaN and infinite fitness,
// failures turned into errors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "optimization/solvers.h"
#include "test_problems.h"

namespace kestravel {
namespace {
using namespace testing_problems;

using Runner = std::function<SolveResult(const Custom&, std::size_t pop, std::size_t iters)>;

// What `max_iterations` 0 returns.
enum class ZeroIterations { kBestInitial, kFirstInitial, kStartingPoint };

// One solver to test and the traits the shared tests consult where solvers differ.
struct Entry {
  const char* name;
  Runner run;
  std::size_t min_population;  // 0: population ignored
  // True means that no history entry is above the one before it. Where it is false, the comparison
  // of the best fitness with the last entry is skipped too.
  bool history_never_rises;
  ZeroIterations zero;
};

template <class S>
Runner runner(S proto) {
  // The prototype is held by value and copied for each call, because the closure's own copy is
  // const and its settings must not change between runs. The population size and iteration count
  // it came with are overwritten.
  return [proto](const Custom& p, std::size_t pop, std::size_t iters) {
    S s = proto;
    s.population_size = pop;
    s.max_iterations = iters;
    return s.solve(p);
  };
}

// GoogleTest finds this by argument-dependent lookup and prints the solver's name for a parameter
// instead of its raw bytes, so it must stay in Entry's namespace.
void PrintTo(const Entry& e, std::ostream* os) { *os << e.name; }

// Names are more than labels: the dimension-one test looks for SA, and the progress test skips
// TLBO, Jaya and names starting with Rao. Renaming an entry changes what those tests check.
std::vector<Entry> all_solvers() {
  using Z = ZeroIterations;
  // The 50 and 100 in the Rao rows only fill the places before the third value; runner replaces
  // both.
  return {
      {"TLBO", runner(TLBOSolver{}), 2, true, Z::kBestInitial},
      {"Jaya", runner(JayaSolver{}), 1, true, Z::kBestInitial},
      {"Rao1", runner(RaoSolver{50, 100, 0}), 1, true, Z::kBestInitial},
      {"Rao2", runner(RaoSolver{50, 100, 1}), 1, true, Z::kBestInitial},
      {"Rao3", runner(RaoSolver{50, 100, 2}), 1, true, Z::kBestInitial},
      {"SA", runner(SASolver{}), 0, true, Z::kStartingPoint},
      {"HS", runner(HSSolver{}), 1, true, Z::kBestInitial},
      {"GA", runner(GASolver{}), 1, true, Z::kBestInitial},
      {"ABC", runner(ABCSolver{}), 2, true, Z::kBestInitial},
      {"Bat", runner(BatSolver{}), 1, true, Z::kBestInitial},
      {"GWO", runner(GWOSolver{}), 1, true, Z::kBestInitial},
      {"GSA", runner(GSASolver{}), 1, true, Z::kFirstInitial},
      {"FPA", runner(FPASolver{}), 2, true, Z::kBestInitial},
      {"Cuckoo", runner(CuckooSolver{}), 1, true, Z::kBestInitial},
      {"Firefly", runner(FireflySolver{}), 1, false, Z::kBestInitial},
  };
}

Custom sphere(std::size_t n, double lo = -5.0, double hi = 5.0) {
  return Custom{Position(n, lo), Position(n, hi), [](std::span<const double> x) {
                  double s = 0.0;
                  for (double v : x) s += v * v;
                  return s;
                }};
}

class EverySolver : public ::testing::TestWithParam<Entry> {};

TEST_P(EverySolver, RunsWithinBoundsAndKeepsOneHistoryEntryPerIteration) {
  const Entry& e = GetParam();
  seed_thread_rng_for_testing(11);
  Custom p = sphere(4);
  p.pen = [](std::span<const double> x) { return x[0] > 4.0 ? 1.0 : 0.0; };
  auto r = e.run(p, 8, 23);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->history.size(), 23u);
  ASSERT_EQ(r->best_solution.size(), 4u);
  EXPECT_TRUE(within(r->best_solution, p.lower, p.upper));
  // The reported fitness is objective plus penalty of the reported point.
  EXPECT_EQ(r->best_fitness, p.f(r->best_solution) + p.pen(r->best_solution));
  if (e.history_never_rises) {
    EXPECT_TRUE(never_rises(r->history));
    EXPECT_LE(r->best_fitness, r->history.back());
  }
  // A corner of the box costs 4 * 25 = 100 before the penalty, so the result must beat the worst
  // corner.
  EXPECT_LT(r->best_fitness, 4 * 25.0);
}

TEST_P(EverySolver, SeededRunsRepeat) {
  const Entry& e = GetParam();
  Custom p = sphere(3);
  seed_thread_rng_for_testing(5);
  auto a = e.run(p, 6, 12);
  // Solvers draw from the thread's generator, so without this second seeding the next run would
  // carry on where the first stopped. The comparisons below are exact.
  seed_thread_rng_for_testing(5);
  auto b = e.run(p, 6, 12);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->best_solution, b->best_solution);
  EXPECT_EQ(a->history, b->history);
}

TEST_P(EverySolver, ZeroIterationsReturnsTheInitialChoiceWithEmptyHistory) {
  const Entry& e = GetParam();
  Custom p = sphere(3);
  const std::size_t n = 7;
  seed_thread_rng_for_testing(21);
  auto r = e.run(p, n, 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->history.empty());
  // Replay the initial draws.
  seed_thread_rng_for_testing(21);
  Rng& rng = thread_rng();
  // Annealing has no population: it draws a single position, so nothing else is replayed. The bare
  // objective is enough because sphere sets no penalty.
  if (e.zero == ZeroIterations::kStartingPoint) {
    Position start = random_position(p.lower, p.upper, rng);
    EXPECT_EQ(r->best_solution, start);
    EXPECT_EQ(r->best_fitness, p.f(start));
    return;
  }
  std::vector<Individual> init;
  // The replay matches only if a solver draws its whole initial population first, member by
  // member, before using the generator for anything else.
  for (std::size_t i = 0; i < n; ++i) init.push_back(random_individual(p, p.lower, p.upper, rng));
  // GSA returns member 0 whatever its fitness; the other population solvers return the best, the
  // earliest on a tie.
  const std::size_t want = e.zero == ZeroIterations::kFirstInitial ? 0 : first_best_index(init);
  EXPECT_EQ(r->best_solution, init[want].position);
  EXPECT_EQ(r->best_fitness, init[want].fitness);
}

TEST_P(EverySolver, DimensionOneWorks) {
  const Entry& e = GetParam();
  seed_thread_rng_for_testing(3);
  Custom p{Position{2.0}, Position{3.0}, [](std::span<const double> x) { return x[0]; }};
  auto r = e.run(p, 5, 30);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->best_solution.size(), 1u);
  EXPECT_GE(r->best_solution[0], 2.0);
  // Annealing walks at most 5 % of the range per step and may go either way.
  if (std::string(e.name) != "SA") {
    EXPECT_LT(r->best_solution[0], 2.5);
  }
}

TEST_P(EverySolver, DimensionZeroCountsOnlyThePenalty) {
  const Entry& e = GetParam();
  seed_thread_rng_for_testing(4);
  Custom p{Position{}, Position{}, [](std::span<const double>) { return 0.0; },
           [](std::span<const double>) { return 2.5; }};
  auto r = e.run(p, 4, 5);
  // Empty bounds are a valid problem with one point, the empty one; objective 0 plus penalty 2.5
  // gives 2.5.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->best_solution.empty());
  EXPECT_EQ(r->best_fitness, 2.5);
}

TEST_P(EverySolver, SmallestPopulationRunsAndOneBelowIsRefused) {
  const Entry& e = GetParam();
  seed_thread_rng_for_testing(6);
  Custom p = sphere(2);
  const std::size_t smallest = std::max<std::size_t>(e.min_population, 1);
  EXPECT_TRUE(e.run(p, smallest, 15));
  EXPECT_TRUE(e.run(p, smallest + 1, 15));
  // The guard also keeps the unsigned subtraction below from wrapping at 0. A minimum of 2 tests
  // size 1, a minimum of 1 tests size 0.
  if (e.min_population > 0) {
    auto r = e.run(p, e.min_population - 1, 15);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("population_size"), std::string::npos);
  } else {
    EXPECT_TRUE(e.run(p, 0, 15));  // annealing ignores the population size
  }
}

TEST_P(EverySolver, RefusesBadBoundsBeforeDrawing) {
  const Entry& e = GetParam();
  const double inf = std::numeric_limits<double>::infinity();
  // Both bounds are finite, but max - (-max) overflows to infinity, so checking each bound alone
  // would miss this case.
  const double big = std::numeric_limits<double>::max();
  struct Case {
    Position lo, hi;
  };
  const Case cases[] = {
      {{0.0, 5.0}, {1.0, 5.0}},      // empty interval
      {{0.0, 6.0}, {1.0, 5.0}},      // reversed
      {{0.0, -inf}, {1.0, 1.0}},     // infinite bound
      {{0.0, -big}, {1.0, big}},     // width overflows
      {{0.0, std::nan("")}, {1.0, 1.0}},
      {{0.0}, {1.0, 1.0}},           // bounds of the wrong length
  };
  for (const Case& c : cases) {
    seed_thread_rng_for_testing(8);
    // A separate generator with the same seed tells what comes first. If the solver drew even once
    // before refusing, the thread's generator would already be past that value.
    const std::uint64_t expected_next = Rng::from_seed(8).next_u64();
    Custom p{c.lo, c.hi, [](std::span<const double>) { return 0.0; }};
    if (c.lo.size() != c.hi.size()) p.upper = Position{1.0, 1.0};
    auto r = e.run(p, 10, 5);
    EXPECT_FALSE(r);
    EXPECT_EQ(thread_rng().next_u64(), expected_next) << "drew before failing";
  }
}

TEST_P(EverySolver, NanAndInfiniteFitnessNeverStopTheSolve) {
  const Entry& e = GetParam();
  const double inf = std::numeric_limits<double>::infinity();
  // The first three give one non-finite value everywhere. The last can mix NaN, infinity and plain
  // values in one population, split by x[0].
  const std::vector<std::function<double(std::span<const double>)>> objectives = {
      [](std::span<const double>) { return std::nan(""); },
      [inf](std::span<const double>) { return inf; },
      [inf](std::span<const double>) { return -inf; },
      [inf](std::span<const double> x) { return x[0] < 0.0 ? std::nan("") : x[0] > 2.0 ? inf : x[1]; },
  };
  for (const auto& f : objectives) {
    seed_thread_rng_for_testing(9);
    Custom p{Position(2, -5.0), Position(2, 5.0), f};
    auto r = e.run(p, 6, 20);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->history.size(), 20u);
  }
}

TEST_P(EverySolver, AllEqualFitnessKeepsAConstantHistory) {
  const Entry& e = GetParam();
  seed_thread_rng_for_testing(10);
  Custom p{Position(3, 0.0), Position(3, 1.0), [](std::span<const double>) { return 1.5; }};
  auto r = e.run(p, 5, 12);
  ASSERT_TRUE(r);
  for (double h : r->history) EXPECT_EQ(h, 1.5);
  EXPECT_EQ(r->best_fitness, 1.5);
}

TEST_P(EverySolver, ExceptionsFromTheProblemBecomeSolverErrors) {
  const Entry& e = GetParam();
  Custom p{Position(2, 0.0), Position(2, 1.0),
           [](std::span<const double>) -> double { throw std::runtime_error("cost table gone"); }};
  auto r = e.run(p, 4, 3);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("cost table gone"), std::string::npos);
}

// The names become part of the test names, where GoogleTest demands that they be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Solvers, EverySolver, ::testing::ValuesIn(all_solvers()),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress lines.

TEST(ProgressLine, EveryTenthIterationOfTlboJayaAndRao) {
  seed_thread_rng_for_testing(1);
  Sphere p;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE((TLBOSolver{4, 25}.solve(p)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "TLBO Solver: Iteration 0/25\nTLBO Solver: Iteration 10/25\nTLBO Solver: Iteration 20/25\n");
  ::testing::internal::CaptureStdout();
  // Iterations count from 0, so with 10 of them index 10 is never reached and a single line
  // appears. The Rao runs below take 11 and reach it.
  ASSERT_TRUE((JayaSolver{4, 10}.solve(p)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Jaya Solver: Iteration 0/10\n");
  for (std::uint8_t v : {0, 1, 2}) {
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE((RaoSolver{4, 11, v}.solve(p)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Rao Solver: Iteration 0/11\nRao Solver: Iteration 10/11\n");
  }
}

TEST(ProgressLine, HundredIterationsShowZeroToNinety) {
  seed_thread_rng_for_testing(2);
  Sphere p;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE((JayaSolver{3, 100}.solve(p)));
  std::string expected;
  for (int i = 0; i < 100; i += 10) expected += "Jaya Solver: Iteration " + std::to_string(i) + "/100\n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

TEST(ProgressLine, NothingWithoutIterationsOrOnFailureOrFromOtherSolvers) {
  seed_thread_rng_for_testing(3);
  Sphere p;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE((TLBOSolver{4, 0}.solve(p)));
  // Both refusals come before iteration 0 is announced: population 1 is below TLBO's minimum of 2,
  // and the sphere below has equal bounds.
  EXPECT_FALSE((TLBOSolver{1, 30}.solve(p)));
  Sphere empty{2, 1.0, 1.0};
  EXPECT_FALSE((JayaSolver{4, 30}.solve(empty)));
  for (const Entry& e : all_solvers()) {
    std::string n = e.name;
    // These print progress lines and are checked above. One line from another solver would break
    // the comparison at the end, which covers the output of the whole test.
    if (n == "TLBO" || n == "Jaya" || n.starts_with("Rao")) continue;
    EXPECT_TRUE(e.run(sphere(2), 4, 25));
  }
  EXPECT_TRUE((NSGA2Solver{4, 25}.solve(TwoObjectives{})));
  EXPECT_TRUE((MOTLBOSolver{4, 25}.solve(TwoObjectives{})));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Initialisation, RandomIndividualDrawsInOrderAndAddsThePenalty) {
  Custom p{Position{0.0, 10.0}, Position{1.0, 20.0}, [](std::span<const double> x) { return x[0] + x[1]; },
           [](std::span<const double> x) { return x[1] > 15.0 ? 100.0 : 0.0; }};
  Rng a = Rng::from_seed(17);
  // Two generators with one seed: a feeds the helper, b replays its draws by hand, one per
  // coordinate in index order and within that coordinate's bounds.
  Rng b = Rng::from_seed(17);
  Individual ind = random_individual(p, p.lower, p.upper, a);
  const double x0 = b.uniform(0.0, 1.0);
  const double x1 = b.uniform(10.0, 20.0);
  EXPECT_EQ(ind.position, (Position{x0, x1}));
  // The comparison is exact, so the sum is built in the same order: objective first, then penalty.
  // Either penalty branch may apply, depending on the draw.
  EXPECT_EQ(ind.fitness, x0 + x1 + (x1 > 15.0 ? 100.0 : 0.0));
}

TEST(Initialisation, NoCoordinateReachesTheUpperBound) {
  seed_thread_rng_for_testing(12);
  Sphere p{1, 0.0, 100.0};
  auto pop = initial_population(p, Position{0.0}, Position{100.0}, 20000);
  for (const auto& m : pop) ASSERT_LT(m.position[0], 100.0);
}

TEST(Helpers, ClampKeepsNanAndMovesOutsideValuesOntoBounds) {
  EXPECT_EQ(clamp_to(-1.0, 0.0, 1.0), 0.0);
  EXPECT_EQ(clamp_to(2.0, 0.0, 1.0), 1.0);
  EXPECT_EQ(clamp_to(0.5, 0.0, 1.0), 0.5);
  // NaN compares false with both bounds, so it belongs to neither side and is handed back.
  EXPECT_TRUE(std::isnan(clamp_to(std::nan(""), 0.0, 1.0)));
}

TEST(Helpers, StableSortTreatsNanAsEqualAndKeepsOrder) {
  const double nan = std::nan("");
  std::vector<std::pair<double, int>> v = {{3, 0}, {1, 1}, {nan, 2}, {1, 3}, {2, 4}, {nan, 5}, {0, 6}};
  // With NaN this comparison is no strict weak ordering: NaN ties with 1 and with 3, yet 1 is
  // below 3. std::stable_sort has undefined behaviour on such input, so the helper must cope by
  // itself.
  stable_sort_by(v, [](const auto& a, const auto& b) { return a.first < b.first; });
  ASSERT_EQ(v.size(), 7u);
  std::vector<int> ids;
  for (auto& [f, id] : v) ids.push_back(id);
  // Only completeness is asked for with NaN present: each id once, in no promised order.
  std::multiset<int> all(ids.begin(), ids.end());
  EXPECT_EQ(all, (std::multiset<int>{0, 1, 2, 3, 4, 5, 6}));
  // Without NaN the sort is an ordinary stable sort.
  std::vector<std::pair<double, int>> w = {{3, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}};
  stable_sort_by(w, [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(w, (std::vector<std::pair<double, int>>{{0, 4}, {1, 1}, {1, 3}, {2, 2}, {3, 0}}));
}

}  // namespace
}  // namespace kestravel
