// Formulas and edge cases of annealing, harmony search, the genetic
// algorithm, the bee colony, bats, grey wolves, gravitational search,
// flower pollination, cuckoo search and fireflies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "optimization/solvers.h"
#include "test_problems.h"

namespace kestravel {
namespace {
using namespace testing_problems;

// Checks population-based and single-point minimisers, mostly by replay: a test seeds the thread
// generator, runs a solver, then seeds a local generator with the same number and repeats the
// algorithm by hand. Both sides must take their draws in the same order, since one extra, missing
// or swapped draw shifts every later value and breaks the exact comparisons. Seeding therefore
// comes before each solve whose draws are replayed. The remaining tests give helper functions
// fixed inputs, or check properties of a run such as a history that does not rise.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes the generator by reference, so after the loop it stands where the solver's first iteration
// starts drawing. Callers must go on with the same generator, not a fresh one.
std::vector<Individual> replay_population(const Custom& p, std::size_t n, Rng& rng) {
  std::vector<Individual> pop;
  for (std::size_t i = 0; i < n; ++i) pop.push_back(random_individual(p, p.lower, p.upper, rng));
  return pop;
}

// The least value is 0, at the origin. The default box is 10 wide, which is the factor 10.0 in the
// replayed steps below.
Custom sphere(std::size_t n, double lo = -5.0, double hi = 5.0) {
  return Custom{Position(n, lo), Position(n, hi), [](std::span<const double> x) {
                  double s = 0.0;
                  for (double v : x) s += v * v;
                  return s;
                }};
}

// ---- Simulated annealing

TEST(SA, StepsReplay) {
  Custom p = sphere(2);
  seed_thread_rng_for_testing(1);
  // The first field is 0, yet the replay draws one starting point and the solve must succeed. The
  // rest are 30 steps, a starting temperature of 1000 and a cooling factor of 0.95.
  SASolver sa{0, 30, 1000.0, 0.95};
  auto r = sa.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(1);
  Position cur = random_position(p.lower, p.upper, rng);
  double fc = p.f(cur), fb = fc, t = 1000.0;
  Position best = cur;
  std::vector<double> history;
  for (int i = 0; i < 30; ++i) {
    // Recorded before the move, so entry 0 is the fitness of the starting point and the result of
    // the last move shows only in best_fitness.
    history.push_back(fb);
    Position nb = cur;
    // Each coordinate moves by less than or equal to 0.5 either way: a draw shifted to -0.5..0.5,
    // times the box width 10, times 0.1.
    for (int d = 0; d < 2; ++d) nb[d] = clamp_to(nb[d] + (rng.uniform01() - 0.5) * 10.0 * 0.1, -5.0, 5.0);
    const double f = p.f(nb), delta = f - fc;
    // An improving move short-circuits and takes no draw, so drawing up front would put the replay
    // out of step. A move that is worse by 10 at temperature 1000 passes with probability
    // exp(-0.01), about 0.99.
    bool accept = delta < 0 || std::exp(-delta / t) > rng.uniform01();
    if (accept) {
      cur = nb;
      fc = f;
      if (f < fb) { best = nb; fb = f; }
    }
    // Cooling happens on every step, also after a rejected move.
    t *= 0.95;
  }
  EXPECT_EQ(r->history, history);
  EXPECT_EQ(r->best_solution, best);
  EXPECT_EQ(r->best_fitness, fb);
}

TEST(SA, TemperatureAfterAHundredSteps) {
  // 0.95 to the power 100 is about 0.00592, so 1000 falls to about 5.92. This is the cooling rule
  // of the replay above, taken alone.
  double t = 1000.0;
  for (int i = 0; i < 100; ++i) t *= 0.95;
  EXPECT_NEAR(t, 5.92, 0.01);
}

// ---- Harmony search

TEST(HS, OneIterationReplays) {
  Custom p = sphere(3);
  const std::size_t n = 4;
  seed_thread_rng_for_testing(2);
  // One iteration; a coordinate comes from memory with probability 0.9, and such a coordinate is
  // adjusted with probability 0.3.
  HSSolver hs{n, 1, 0.9, 0.3, 0.01};
  auto r = hs.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(2);
  auto mem = replay_population(p, n, rng);
  std::size_t best = 0, worst = 0;
  // Both comparisons are strict, so among equal members the lowest index is taken as best and as
  // worst.
  for (std::size_t i = 1; i < n; ++i) {
    if (mem[i].fitness < mem[best].fitness) best = i;
    if (mem[i].fitness > mem[worst].fitness) worst = i;
  }
  // The single history entry is the best of the initial memory, taken before the new harmony is
  // made.
  EXPECT_EQ(r->history, std::vector<double>{mem[best].fitness});
  Position h(3);
  for (int d = 0; d < 3; ++d) {
    // The number of draws depends on the path: two for a fresh value, three for a copied one, four
    // for a copied and adjusted one. The adjustment is at most 10 * 0.01 = 0.1 either way.
    if (rng.uniform01() < 0.9) {
      h[d] = mem[rng.below(n)].position[d];
      if (rng.uniform01() < 0.3) h[d] = clamp_to(h[d] + 10.0 * (2.0 * (rng.uniform01() - 0.5) * 0.01), -5.0, 5.0);
    } else {
      h[d] = rng.uniform(-5.0, 5.0);
    }
  }
  // Only the worst member can be replaced, and only by a strictly better harmony. The best index
  // has to be looked up again afterwards, because the new member may now lead.
  if (p.f(h) < mem[worst].fitness) mem[worst] = {h, p.f(h)};
  std::size_t b = first_best_index(mem);
  EXPECT_EQ(r->best_solution, mem[b].position);
}

TEST(HS, FullMemoryConsiderationWithoutAdjustmentKeepsInitialValues) {
  Custom p = sphere(2);
  seed_thread_rng_for_testing(3);
  // With a memory rate of 1.0 and an adjustment rate of 0.0, new harmonies are put together purely
  // from stored coordinates.
  auto r = HSSolver{5, 200, 1.0, 0.0, 0.01}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(3);
  auto mem = replay_population(p, 5, rng);
  for (int d = 0; d < 2; ++d) {
    // Coordinates are picked independently, so the best solution may mix several initial members.
    // The check is therefore made per coordinate, and exact lookup works because the values are
    // copied unchanged.
    std::set<double> seen;
    for (auto& m : mem) seen.insert(m.position[d]);
    EXPECT_TRUE(seen.contains(r->best_solution[d]));
  }
}

// ---- Genetic algorithm

TEST(GA, TournamentPrefersStrictlyFitterAndTiesGoSecond) {
  // Members 0 and 1 tie, and member 3 has a NaN fitness that makes each comparison false. Drawing
  // 2 and then 3 thus selects 3, although 2 has the only comparable value.
  std::vector<Individual> gen = {{{0}, 1.0}, {{1}, 1.0}, {{2}, 0.5}, {{3}, std::nan("")}};
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    Rng a = Rng::from_seed(seed), b = Rng::from_seed(seed);
    // Declarators in one declaration are evaluated left to right, so i is the first draw and j the
    // second.
    const std::size_t i = b.below(4), j = b.below(4);
    EXPECT_EQ(tournament_select(gen, a), gen[i].fitness < gen[j].fitness ? i : j);
  }
}

TEST(GA, UniformCrossoverSwapsWholeGenes) {
  Rng a = Rng::from_seed(4), b = Rng::from_seed(4);
  // The parents differ by 4 in every gene, so each swap is visible. The children stay
  // complementary: gene 0 is 1 and 5, or 5 and 1.
  auto [c1, c2] = uniform_crossover({1, 2, 3, 4}, {5, 6, 7, 8}, a);
  for (int d = 0; d < 4; ++d) {
    const bool swap = b.coin();
    EXPECT_EQ(c1[d], swap ? 5.0 + d : 1.0 + d);
    EXPECT_EQ(c2[d], swap ? 1.0 + d : 5.0 + d);
  }
}

TEST(GA, GaussianMutationUsesTenPercentOfTheRangeAndClamps) {
  Rng a = Rng::from_seed(5), b = Rng::from_seed(5);
  Position x{5.0, 5.0, 5.0};
  gaussian_mutation(x, Position(3, 0.0), Position(3, 10.0), 0.5, a);
  for (int d = 0; d < 3; ++d) {
    double want = 5.0;
    // The deviation is a tenth of the range, 0.1 * 10 = 1. The normal value is drawn only for a
    // gene that mutates, so the count of draws varies.
    if (b.uniform01() < 0.5) want = clamp_to(5.0 + b.normal(0.0, 1.0), 0.0, 10.0);
    EXPECT_DOUBLE_EQ(x[d], want);
  }
  Position y{0.0};
  Rng c = Rng::from_seed(6);
  // Starting on the lower bound with a mutation rate of 1 pushes many steps outside the box, which
  // exercises the clamp.
  for (int i = 0; i < 200; ++i) {
    gaussian_mutation(y, Position{0.0}, Position{1.0}, 1.0, c);
    ASSERT_GE(y[0], 0.0);
    ASSERT_LE(y[0], 1.0);
  }
}

TEST(GA, SingleMemberNeverBreeds) {
  Custom p = sphere(2);
  seed_thread_rng_for_testing(7);
  // The best member is carried over and already fills a population of one, so no parents are
  // chosen and the fitness stays constant.
  auto r = GASolver{1, 20}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(7);
  auto init = replay_population(p, 1, rng);
  EXPECT_EQ(r->best_solution, init[0].position);
  for (double h : r->history) EXPECT_EQ(h, init[0].fitness);
}

TEST(GA, OneGenerationReplaysWithOddPopulation) {
  Custom p = sphere(2);
  const std::size_t n = 3;
  seed_thread_rng_for_testing(8);
  auto r = GASolver{n, 1, 0.8, 0.5}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(8);
  auto gen = replay_population(p, n, rng);
  // The best member is copied unchanged into the first slot, so the best fitness cannot get worse
  // from one generation to the next.
  std::vector<Individual> next{gen[first_best_index(gen)]};
  while (next.size() < n) {
    // The draw order is first parent, second parent, crossover decision, gene coins if crossover
    // happens, then the mutation of c1 and of c2.
    const Individual& p1 = gen[tournament_select(gen, rng)];
    const Individual& p2 = gen[tournament_select(gen, rng)];
    Position c1 = p1.position, c2 = p2.position;
    if (rng.uniform01() < 0.8) std::tie(c1, c2) = uniform_crossover(p1.position, p2.position, rng);
    gaussian_mutation(c1, p.lower, p.upper, 0.5, rng);
    gaussian_mutation(c2, p.lower, p.upper, 0.5, rng);
    next.push_back({c1, p.f(c1)});
    // With n = 3 the carried-over member and one pair fill the generation exactly. For an even n
    // this check would drop the second child of the last pair, after its mutation draws were
    // already taken.
    if (next.size() < n) next.push_back({c2, p.f(c2)});
  }
  EXPECT_EQ(r->best_solution, next[first_best_index(next)].position);
}

// ---- Artificial bee colony

TEST(ABC, QualityFavoursNegativeFitnessAndZeroesNonFiniteWeights) {
  // The expected values follow 1 / (1 + f) for f of at least 0 and 1 + |f| below 0: 0 gives 1, 1
  // gives 0.5 and -3 gives 4.
  EXPECT_EQ(abc_quality(0.0), 1.0);
  EXPECT_EQ(abc_quality(-3.0), 4.0);
  EXPECT_EQ(abc_quality(1.0), 0.5);
  EXPECT_EQ(abc_quality(std::nan("")), 0.0);
  EXPECT_EQ(abc_quality(kInf), 0.0);
  EXPECT_EQ(abc_quality(-kInf), 0.0);
}

TEST(ABC, EffectiveLimit) {
  // A limit of 100 is replaced by half of population times dimension: 50 * 10 / 2 = 250, and 3 * 1
  // / 2 truncates to 1. The neighbouring values 99 and 101 are used as given.
  EXPECT_EQ((ABCSolver{50, 1, 100}.effective_limit(10)), 250u);
  EXPECT_EQ((ABCSolver{3, 1, 100}.effective_limit(1)), 1u);
  EXPECT_EQ((ABCSolver{50, 1, 99}.effective_limit(10)), 99u);
  EXPECT_EQ((ABCSolver{50, 1, 101}.effective_limit(10)), 101u);
}

TEST(ABC, OnlookerPhaseEndsWhenNoSourceHasAWeight) {
  // Every fitness infinite or NaN: no onlooker can ever be placed; each
  // iteration must still end.
  for (double v : {kInf, -kInf, std::nan("")}) {
    seed_thread_rng_for_testing(9);
    Custom p{Position(2, 0.0), Position(2, 1.0), [v](std::span<const double>) { return v; }};
    auto r = ABCSolver{6, 50}.solve(p);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->history.size(), 50u);
  }
  // Huge finite fitness whose weights overflow their sum.
  seed_thread_rng_for_testing(9);
  // Each weight is about 1e308, so two of them already exceed the largest double, about 1.8e308,
  // and the sum becomes infinite.
  Custom p{Position(2, 0.0), Position(2, 1.0), [](std::span<const double>) { return -1e308; }};
  EXPECT_TRUE((ABCSolver{6, 20}.solve(p)));
}

TEST(ABC, ConvergesOnSphere) {
  seed_thread_rng_for_testing(10);
  auto r = ABCSolver{20, 200}.solve(sphere(3));
  ASSERT_TRUE(r);
  EXPECT_LT(r->best_fitness, 1e-3);
}

// ---- Bat

TEST(Bat, SingleBatMovesOnlyByAcceptedLocalPoints) {
  seed_thread_rng_for_testing(11);
  Custom p = sphere(2);
  // A lone bat is its own best, so the difference that feeds its velocity is zero and flight does
  // not move it. Progress can come only from local points around the best.
  auto r = BatSolver{1, 40}.solve(p);
  ASSERT_TRUE(r);
  EXPECT_TRUE(never_rises(r->history));
  EXPECT_LE(r->best_fitness, r->history.front());
}

TEST(Bat, PulseRateSchedule) {
  // rate(0) is exactly 0, which is why the first-iteration replay below sets the pulse to 0.0
  // after an acceptance. rate(1) is 0.5 * (1 - 0.407), about 0.297, and the values approach 0.5.
  auto rate = [](double t) { return 0.5 * (1.0 - std::exp(-0.9 * t)); };
  EXPECT_EQ(rate(0), 0.0);
  EXPECT_NEAR(rate(1), 0.297, 1e-3);
  EXPECT_NEAR(rate(5), 0.494, 1e-3);
}

TEST(Bat, FirstIterationReplays) {
  Custom p = sphere(2);
  const std::size_t n = 3;
  seed_thread_rng_for_testing(12);
  auto r = BatSolver{n, 1, 0.0, 2.0, 0.9, 0.9}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(12);
  auto bats = replay_population(p, n, rng);
  std::vector<Position> vel(n, Position(2, 0.0));
  std::vector<double> loud(n, 1.0), pulse(n, 0.5);
  std::size_t fb = first_best_index(bats);
  Position best = bats[fb].position;
  double best_f = bats[fb].fitness;
  for (std::size_t i = 0; i < n; ++i) {
    const double freq = 0.0 + 2.0 * rng.uniform01();
    for (int d = 0; d < 2; ++d) {
      vel[i][d] += (bats[i].position[d] - best[d]) * freq;
      bats[i].position[d] = clamp_to(bats[i].position[d] + vel[i][d], -5.0, 5.0);
    }
    if (rng.uniform01() > pulse[i]) {
      // The mean is recomputed for each bat because an earlier one may have become quieter: after
      // one acceptance it is (0.9 + 1 + 1) / 3, about 0.967.
      double ml = 0.0;
      for (double l : loud) ml += l;
      ml /= n;
      Position c = best;
      for (int d = 0; d < 2; ++d) c[d] = clamp_to(c[d] + 2.0 * (rng.uniform01() - 0.5) * ml, -5.0, 5.0);
      const double f = p.f(c);
      // The loudness draw is taken only when the local point beats this bat, so the order of the
      // two conditions matters to the replay.
      if (f < bats[i].fitness && rng.uniform01() < loud[i]) {
        bats[i] = {c, f};
        loud[i] *= 0.9;
        pulse[i] = 0.0;
      }
    } else {
      bats[i].fitness = p.f(bats[i].position);
    }
    // The best is updated inside the loop, so later bats of the same iteration already fly
    // relative to it.
    if (bats[i].fitness < best_f) {
      best = bats[i].position;
      best_f = bats[i].fitness;
    }
  }
  EXPECT_EQ(r->best_solution, best);
  EXPECT_EQ(r->best_fitness, best_f);
}

// ---- Grey wolf

TEST(GWO, ZeroIterationsReportsTheBestInitialWolfWithItsFitness) {
  Custom p = sphere(2);
  seed_thread_rng_for_testing(13);
  auto r = GWOSolver{6, 0}.solve(p);
  ASSERT_TRUE(r);
  // In the replay below the leaders start with an infinite score and are filled inside an
  // iteration. With no iterations the solver must still report a real fitness.
  EXPECT_TRUE(std::isfinite(r->best_fitness));
  Rng rng = Rng::from_seed(13);
  auto init = replay_population(p, 6, rng);
  EXPECT_EQ(r->best_fitness, init[first_best_index(init)].fitness);
  EXPECT_EQ(r->best_solution, init[first_best_index(init)].position);
}

TEST(GWO, TwoIterationsReplay) {
  Custom p = sphere(2);
  const std::size_t n = 3;
  seed_thread_rng_for_testing(14);
  auto r = GWOSolver{n, 2}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(14);
  auto wolves = replay_population(p, n, rng);
  struct L { Position x; double s; };
  // All three leaders start at wolf 0 with infinite scores. One that has not been filled yet still
  // pulls the pack, towards that position.
  L alpha{wolves[0].position, kInf}, beta = alpha, delta = alpha;
  std::vector<double> history;
  for (int t = 0; t < 2; ++t) {
    for (auto& w : wolves) {
      // Demotion runs from the bottom up, or the old beta would be lost. Fitness 5, 3, 4 gives
      // alpha 3, beta 4 and delta 5. The strict tests keep a wolf that ties with alpha from also
      // becoming beta.
      if (w.fitness < alpha.s) { delta = beta; beta = alpha; alpha = {w.position, w.fitness}; }
      else if (alpha.s < w.fitness && w.fitness < beta.s) { delta = beta; beta = {w.position, w.fitness}; }
      else if (beta.s < w.fitness && w.fitness < delta.s) { delta = {w.position, w.fitness}; }
    }
    // Ranking and recording come before the moves, so wolves moved in the last iteration are not
    // ranked and cannot become the result.
    history.push_back(alpha.s);
    // The factor falls from 2 at t = 0 to 1 at t = 1; the divisor 2.0 is the number of iterations.
    const double a = 2.0 - 2.0 * t / 2.0;
    for (auto& w : wolves) {
      Position nx(2);
      for (int d = 0; d < 2; ++d) {
        double sum = 0.0;
        // The leader order fixes the draws, two per leader and so six per coordinate. A lies
        // between -a and a, and C between 0 and 2.
        for (const L* l : {&alpha, &beta, &delta}) {
          const double r1 = rng.uniform01(), r2 = rng.uniform01();
          const double A = r1 * 2.0 * a - a, C = 2.0 * r2;
          sum += l->x[d] - A * std::abs(C * l->x[d] - w.position[d]);
        }
        nx[d] = clamp_to(sum / 3.0, -5.0, 5.0);
      }
      // Overwriting the wolf in place is possible because the leaders hold copies, so later wolves
      // in this pass still follow the same three points.
      w = {nx, p.f(nx)};
    }
  }
  EXPECT_EQ(r->history, history);
  EXPECT_EQ(r->best_solution, alpha.x);
  EXPECT_EQ(r->best_fitness, alpha.s);
}

TEST(GWO, OneIterationReturnsTheBestInitialWolf) {
  Custom p = sphere(2);
  seed_thread_rng_for_testing(15);
  auto r = GWOSolver{5, 1}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(15);
  auto init = replay_population(p, 5, rng);
  // The only ranking happens before the only move, so the initial best is the answer.
  EXPECT_EQ(r->best_solution, init[first_best_index(init)].position);
}

// ---- Gravitational search

TEST(GSA, MassesNormaliseAndFallBackToEqual) {
  std::vector<Individual> a = {{{0}, 1.0}, {{0}, 2.0}, {{0}, 3.0}};
  // Raw masses are (3 - f) / (3 - 1), that is 1, 0.5 and 0. Dividing by their sum 1.5 gives 2/3,
  // 1/3 and 0.
  auto m = gsa_masses(a, 1.0, 3.0);
  EXPECT_DOUBLE_EQ(m[0], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(m[1], 1.0 / 3.0);
  EXPECT_EQ(m[2], 0.0);
  // Tiny spread: equal masses.
  EXPECT_EQ(gsa_masses(a, 1.0, 1.0 + 1e-10), std::vector<double>(3, 1.0 / 3.0));
  // Every agent at the worst while the best so far lies lower: raw masses
  // sum to 0, which would make every mass 0/0.
  std::vector<Individual> all_worst = {{{0}, 5.0}, {{0}, 5.0}};
  EXPECT_EQ(gsa_masses(all_worst, 1.0, 5.0), std::vector<double>(2, 0.5));
  // A NaN fitness makes the sum NaN.
  std::vector<Individual> with_nan = {{{0}, 1.0}, {{0}, std::nan("")}, {{0}, 3.0}};
  EXPECT_EQ(gsa_masses(with_nan, 1.0, 3.0), std::vector<double>(3, 1.0 / 3.0));
}

TEST(GSA, PositionsStayFiniteOnAPlateau) {
  // After the first move every agent is equally bad but worse than the best
  // so far; the run must keep finite positions.
  seed_thread_rng_for_testing(16);
  // Only the strip above 0.9, a twentieth of the box, scores 0; elsewhere all agents tie at 1.
  Custom p{Position(2, -1.0), Position(2, 1.0), [](std::span<const double> x) {
             return x[0] > 0.9 ? 0.0 : 1.0;
           }};
  auto r = GSASolver{4, 30}.solve(p);
  ASSERT_TRUE(r);
  for (double v : r->best_solution) EXPECT_TRUE(std::isfinite(v));
}

TEST(GSA, SingleAgentNeverMoves) {
  Custom p = sphere(2);
  seed_thread_rng_for_testing(17);
  auto r = GSASolver{1, 10}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(17);
  auto init = replay_population(p, 1, rng);
  // A single agent has no other agent to attract it, so both its position and its fitness stay as
  // drawn.
  EXPECT_EQ(r->best_solution, init[0].position);
  for (double h : r->history) EXPECT_EQ(h, init[0].fitness);
}

TEST(GSA, OneIterationReturnsTheBestInitialAgent) {
  Custom p = sphere(2);
  seed_thread_rng_for_testing(18);
  auto r = GSASolver{5, 1}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(18);
  auto init = replay_population(p, 5, rng);
  // Positions reached by the moves of the last iteration do not count towards the result, as with
  // the wolves.
  EXPECT_EQ(r->best_solution, init[first_best_index(init)].position);
}

TEST(GSA, GravitationalConstantDecay) {
  // t = 10 gives 100 * exp(-2), about 13.5, and t = 99 gives 100 * exp(-19.8), about 2.5e-7.
  auto g = [](double t) { return 100.0 * std::exp(-20.0 * t / 100.0); };
  EXPECT_NEAR(g(10), 13.5, 0.1);
  EXPECT_NEAR(g(99), 2.5e-7, 0.1e-7);
}

// ---- Lévy steps, flower pollination, cuckoo search

TEST(Levy, MantegnaWithTheFixedSpread) {
  Rng a = Rng::from_seed(19), b = Rng::from_seed(19);
  Position s = levy_step(4, a);
  for (int d = 0; d < 4; ++d) {
    const double u = b.normal(0.0, 0.7276323239855625);
    const double v = b.standard_normal();
    // u is drawn before v for each coordinate. A small v makes a long jump: |v| = 0.001 divides u
    // by 0.01, which is why the pollination replay clamps its result.
    EXPECT_EQ(s[d], u / std::pow(std::abs(v), 0.6666666666666666));
  }
}

TEST(FPA, OneIterationReplays) {
  Custom p = sphere(2);
  const std::size_t n = 4;
  seed_thread_rng_for_testing(20);
  auto r = FPASolver{n, 1, 0.5}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(20);
  auto fl = replay_population(p, n, rng);
  std::size_t b = first_best_index(fl);
  Position best = fl[b].position;
  double best_f = fl[b].fitness;
  for (std::size_t i = 0; i < n; ++i) {
    const Position x = fl[i].position;
    Position c(2);
    if (rng.uniform01() < 0.5) {
      Position L = levy_step(2, rng);
      // For the flower that is the current best the difference is zero, so the candidate equals
      // the flower and is not accepted.
      for (int d = 0; d < 2; ++d) c[d] = clamp_to(x[d] + L[d] * (x[d] - best[d]), -5.0, 5.0);
    } else {
      std::size_t j = rng.below(n), k = rng.below(n);
      // On a clash both indices are drawn again, not just the second, and the loop needs at least
      // two flowers to end.
      while (j == k) { j = rng.below(n); k = rng.below(n); }
      const double eps = rng.uniform01();
      for (int d = 0; d < 2; ++d) c[d] = clamp_to(x[d] + eps * (fl[j].position[d] - fl[k].position[d]), -5.0, 5.0);
    }
    const double f = p.f(c);
    if (f < fl[i].fitness) {
      // The best can change only when a flower improves. It takes effect at once, so later flowers
      // in this pass use the new best and the replaced flower.
      if (f < best_f) { best = c; best_f = f; }
      fl[i] = {c, f};
    }
  }
  EXPECT_EQ(r->best_solution, best);
  EXPECT_EQ(r->best_fitness, best_f);
}

TEST(FPA, LocalPollinationOnlyWithTwoFlowers) {
  seed_thread_rng_for_testing(21);
  // A switch probability of 0 leaves only the local move, and two flowers are the fewest that can
  // supply two distinct indices.
  auto r = FPASolver{2, 30, 0.0}.solve(sphere(2));
  ASSERT_TRUE(r);
  EXPECT_TRUE(never_rises(r->history));
}

TEST(Cuckoo, RebuildCountIsTruncatedAndNeverExceedsTheNests) {
  // 50 * 0.25 = 12.5 is cut to 12. Fractions above 1 are capped at all nests, while negative and
  // NaN fractions give 0.
  EXPECT_EQ(cuckoo_rebuild_count(50, 0.25), 12u);
  EXPECT_EQ(cuckoo_rebuild_count(50, 0.0), 0u);
  EXPECT_EQ(cuckoo_rebuild_count(50, 1.0), 50u);
  EXPECT_EQ(cuckoo_rebuild_count(50, 3.0), 50u);
  EXPECT_EQ(cuckoo_rebuild_count(50, -1.0), 0u);
  EXPECT_EQ(cuckoo_rebuild_count(50, std::nan("")), 0u);
  EXPECT_EQ(cuckoo_rebuild_count(1, 0.25), 0u);
}

TEST(Cuckoo, RunsWithEveryRebuildFraction) {
  for (double pa : {0.0, 0.25, 1.0, 3.0}) {
    seed_thread_rng_for_testing(22);
    auto r = CuckooSolver{6, 20, pa}.solve(sphere(2));
    ASSERT_TRUE(r);
    // Even when the fraction covers every nest, the recorded best must not get worse.
    EXPECT_TRUE(never_rises(r->history));
  }
  seed_thread_rng_for_testing(22);
  EXPECT_TRUE((CuckooSolver{1, 20, 0.25}.solve(sphere(2))));
}

// ---- Firefly

TEST(Firefly, MoveTowardsEveryBrighterFireflyReplays) {
  FireflySolver ff{3, 1, 0.2, 1.0, 1.0};
  // Lower fitness is brighter, so firefly 0 follows both others, firefly 2 follows only 1, and
  // firefly 1 follows none.
  std::vector<Individual> snap = {{{0.1, 0.2}, 3.0}, {{0.5, 0.5}, 1.0}, {{0.9, 0.1}, 2.0}};
  const Position lo(2, 0.0), hi(2, 1.0);
  Rng a = Rng::from_seed(23), b = Rng::from_seed(23);
  auto moved = ff.firefly_move(snap, 0, lo, hi, a);
  ASSERT_TRUE(moved);
  Position x = snap[0].position;
  // Followed in index order, not by brightness. The second distance is measured from the already
  // moved x, while the snapshot stays fixed. The first squared distance is 0.16 + 0.09 = 0.25,
  // giving a pull of about 0.78.
  for (std::size_t j : {1u, 2u}) {
    double r2 = 0.0;
    for (int d = 0; d < 2; ++d) r2 += (x[d] - snap[j].position[d]) * (x[d] - snap[j].position[d]);
    const double beta = std::exp(-r2);
    for (int d = 0; d < 2; ++d)
      x[d] = clamp_to(x[d] + beta * (snap[j].position[d] - x[d]) + 0.2 * (b.uniform01() - 0.5), 0.0, 1.0);
  }
  EXPECT_EQ(*moved, x);
  // The brightest firefly has nobody to follow and takes no step.
  Rng c = Rng::from_seed(23);
  EXPECT_FALSE(ff.firefly_move(snap, 1, lo, hi, c));
  // Matching the first number of a fresh generator proves that no draw was consumed.
  EXPECT_EQ(c.next_u64(), Rng::from_seed(23).next_u64());
}

TEST(Firefly, EqualFitnessMeansNobodyMoves) {
  seed_thread_rng_for_testing(24);
  Custom p{Position(2, 0.0), Position(2, 1.0), [](std::span<const double>) { return 1.0; }};
  auto r = FireflySolver{4, 10}.solve(p);
  ASSERT_TRUE(r);
  Rng rng = Rng::from_seed(24);
  auto init = replay_population(p, 4, rng);
  // Brighter means strictly lower fitness, so ties cause no movement, and the first of the equal
  // members is reported.
  EXPECT_EQ(r->best_solution, init[0].position);
}

}  // namespace
}  // namespace kestravel
