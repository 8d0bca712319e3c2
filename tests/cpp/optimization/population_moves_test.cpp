// Formulas of TLBO, Jaya and the Rao variants, replayed with the same seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimization/solvers.h"
#include "test_problems.h"

namespace kestravel {
namespace {
using namespace testing_problems;

// Most tests here build two generators from one seed: the update under test consumes the first,
// and the test draws from the second by hand to compute the expected move. The draws must be made
// in the same order and number as in the update, so an extra or reordered draw breaks a test even
// when the formula is right. Most comparisons are exact, so the expected expressions also depend
// on the order of the floating-point operations. Tests of whole solvers seed the thread's
// generator instead, because the solver draws from it.
Custom linear1(double lo, double hi) {
  return Custom{Position{lo}, Position{hi}, [](std::span<const double> x) { return x[0]; }};
}

TEST(TLBO, TeacherMoveFollowsTheFormulaAndClamps) {
  // Bounds [0, 100], teacher 0, mean 50, learner 10: x + r (0 - TF 50).
  Custom p = linear1(0.0, 100.0);
  int saw_tf2_clamped = 0;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    Rng a = Rng::from_seed(seed), b = Rng::from_seed(seed);
    Individual learner{{10.0}, 10.0};
    Individual out = tlbo_teacher_update(learner, Position{0.0}, Position{50.0}, p.lower, p.upper, p, a);
    const double tf = b.one_or_two();
    const double r = b.uniform01();
    // The step is zero or negative, so the candidate is at most 10. Even r = 0 gives back 10,
    // which is why no branch for a refused move is needed.
    const double want = clamp_to(10.0 + r * (0.0 - tf * 50.0), 0.0, 100.0);
    EXPECT_EQ(out.position[0], want);
    EXPECT_EQ(out.fitness, want);
    // With factor 2 the step is -100 r, so from r = 0.1 on the learner goes from 10 to zero or
    // below and must land exactly on the bound.
    if (tf == 2 && r >= 0.1) {
      EXPECT_EQ(out.position[0], 0.0);
      ++saw_tf2_clamped;
    }
  }
  // Without this check the loop could pass without reaching the clamped case.
  EXPECT_GT(saw_tf2_clamped, 0);
}

TEST(TLBO, TeacherMoveKeepsTheLearnerOnEqualOrWorseFitness) {
  // The candidate ties with the learner at 3.0. It lies 0.8 r or 0.7 r further right, so accepting
  // a tie would show as a changed position.
  Flat flat{1, 3.0};
  Rng rng = Rng::from_seed(1);
  Individual learner{{0.25}, 3.0};
  Individual out = tlbo_teacher_update(learner, Position{0.9}, Position{0.1}, Position{0.0},
                                       Position{1.0}, flat, rng);
  EXPECT_EQ(out.position, learner.position);
}

TEST(TLBO, TeacherIsTheFirstSmallestFitness) {
  // Members 1 and 2 tie at 1.0 and the earlier wins. The NaN at the end cannot displace it, since
  // ordered comparisons with NaN are false.
  std::vector<Individual> pop = {{{0}, 3.0}, {{1}, 1.0}, {{2}, 1.0}, {{3}, std::nan("")}};
  EXPECT_EQ(teacher_index(pop), 1u);
  std::vector<Individual> nan_first = {{{0}, std::nan("")}, {{1}, 1.0}};
  EXPECT_EQ(teacher_index(nan_first), 0u);  // NaN compares with nothing
}

TEST(TLBO, MeanIsTheCoordinateAverage) {
  std::vector<Individual> pop = {{{1.0, 4.0}, 0}, {{3.0, 8.0}, 0}};
  EXPECT_EQ(mean_position(pop, 2), (Position{2.0, 6.0}));
}

// Replays one whole iteration: teacher phase with the per-member generators
// derived from one draw of the caller, then the sequential learner phase.
TEST(TLBO, OneIterationReplays) {
  Sphere p{3, -5.0, 5.0};
  auto [lower, upper] = p.bounds();
  const std::size_t n = 5;
  seed_thread_rng_for_testing(77);
  ::testing::internal::CaptureStdout();
  auto result = TLBOSolver{n, 1}.solve(p);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result);

  Rng rng = Rng::from_seed(77);
  std::vector<Individual> pop;
  for (std::size_t i = 0; i < n; ++i) pop.push_back(random_individual(p, lower, upper, rng));
  const std::size_t t = teacher_index(pop);
  // The history entry is the best fitness before any move of the iteration, while the reported
  // solution comes from the population after both phases.
  const double first_history = pop[t].fitness;
  const Position teacher = pop[t].position;
  const Position mean = mean_position(pop, 3);
  // This one draw comes after the whole population is built and before any learner draw. Moving it
  // would shift every later number.
  const std::uint64_t key = rng.next_u64();
  std::vector<Individual> next;
  for (std::size_t k = 0; k < n; ++k) {
    Rng task = derive_task_rng(key, k);
    // Each move reads the old population's teacher and mean, so results go to a separate vector
    // and do not depend on the order of the members.
    next.push_back(tlbo_teacher_update(pop[k], teacher, mean, lower, upper, p, task));
  }
  pop = next;
  // Members are replaced in place here, so a later learner can meet a partner that has already
  // moved.
  for (std::size_t a = 0; a < n; ++a) {
    // The partner is redrawn until it differs from the learner, which needs at least two members
    // to end.
    std::size_t b = rng.below(n);
    while (b == a) b = rng.below(n);
    Position cand(3);
    for (std::size_t d = 0; d < 3; ++d) {
      const double r = rng.uniform01();
      // The step leads away from a worse partner and towards a better or equal one. With the
      // learner at 1 and a worse partner at 3 it is -2.
      const double step = pop[b].fitness > pop[a].fitness ? pop[a].position[d] - pop[b].position[d]
                                                          : pop[b].position[d] - pop[a].position[d];
      cand[d] = clamp_to(pop[a].position[d] + r * step, lower[d], upper[d]);
    }
    const double f = p.objective(cand);
    if (pop[a].fitness > f) pop[a] = {cand, f};
  }
  const std::size_t best = teacher_index(pop);
  EXPECT_EQ(result->history, std::vector<double>{first_history});
  EXPECT_EQ(result->best_solution, pop[best].position);
  EXPECT_EQ(result->best_fitness, pop[best].fitness);
}

TEST(Jaya, MoveUsesOnePairOfDrawsAndAbsoluteOwnCoordinates) {
  Sphere p{2, -10.0, 10.0};
  auto [lower, upper] = p.bounds();
  Rng a = Rng::from_seed(3), b = Rng::from_seed(3);
  Individual m{{-2.0, 3.0}, 13.0};
  const Position best{1.0, 1.0}, worst{-4.0, 6.0};
  Individual out = jaya_update(m, best, worst, lower, upper, p, a);
  // Both coordinates share r1 and r2. The first becomes -2 - r1 + 6 r2 and the second 3 - 2 r1 - 3
  // r2, before clamping.
  const double r1 = b.uniform01(), r2 = b.uniform01();
  Position want(2);
  for (int d = 0; d < 2; ++d)
    want[d] = clamp_to(m.position[d] + r1 * (best[d] - std::abs(m.position[d])) -
                           r2 * (worst[d] - std::abs(m.position[d])),
                       -10.0, 10.0);
  const double wf = p.objective(want);
  if (wf < 13.0) EXPECT_EQ(out.position, want);
  else EXPECT_EQ(out.position, m.position);
}

TEST(Jaya, SingleMemberMovesOnlyAlongNegativeCoordinates) {
  // Best and worst are the member itself: the step is (r1 - r2) 2x where x < 0.
  Custom p{Position(2, -10.0), Position(2, 10.0), [](std::span<const double> x) { return x[0]; }};
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    Rng a = Rng::from_seed(seed), b = Rng::from_seed(seed);
    Individual m{{-2.0, 3.0}, -2.0};
    Individual out = jaya_update(m, m.position, m.position, p.lower, p.upper, p, a);
    const double r1 = b.uniform01(), r2 = b.uniform01();
    const double moved = -2.0 + (r1 - r2) * 2.0 * -2.0;
    if (moved < -2.0) {
      // The shortened formula may round differently from the full one, so this comparison allows a
      // few units in the last place. The result stays above -6, so the clamp plays no part.
      EXPECT_DOUBLE_EQ(out.position[0], moved);
      EXPECT_EQ(out.position[1], 3.0);
    } else {
      EXPECT_EQ(out.position, m.position);
    }
  }
}

TEST(Jaya, BestAndWorstTakeTheFirstIndexOnTies) {
  std::vector<Individual> pop = {{{0}, 2.0}, {{0}, 1.0}, {{0}, 5.0}, {{0}, 1.0}, {{0}, 5.0}};
  // The best value 1.0 is at 1 and 3, the worst value 5.0 at 2 and 4.
  EXPECT_EQ(best_and_worst(pop), (std::pair<std::size_t, std::size_t>{1, 2}));
  std::vector<Individual> one = {{{0}, 2.0}};
  EXPECT_EQ(best_and_worst(one), (std::pair<std::size_t, std::size_t>{0, 0}));
}

TEST(Rao, Rao1WithOneMemberProposesItselfAndKeepsIt) {
  seed_thread_rng_for_testing(4);
  Sphere p{3};
  ::testing::internal::CaptureStdout();
  auto r = RaoSolver{1, 12, 0}.solve(p);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  // Best minus worst is zero for a single member, so no candidate can differ from it and the
  // fitness stays constant.
  for (double h : r->history) EXPECT_EQ(h, r->best_fitness);
}

TEST(Rao, VariantsFollowTheirFormulas) {
  Sphere p{2, -10.0, 10.0};
  auto [lower, upper] = p.bounds();
  const Position best{1.0, -2.0}, worst{-3.0, 4.0};
  for (std::uint8_t variant : {0, 1, 2}) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      Rng a = Rng::from_seed(seed), b = Rng::from_seed(seed);
      Individual m{{2.0, -1.0}, 5.0};
      Individual out = rao_update(m, best, worst, lower, upper, p, variant, a);
      const double r1 = b.uniform01(), r2 = b.uniform01();
      Position partner;
      double fp = 0.0;
      // The partner is drawn after r1 and r2, and only for variants 1 and 2. Variant 0 makes no
      // further draws.
      if (variant != 0) {
        partner = random_position(lower, upper, b);
        fp = p.objective(partner);
      }
      Position want(2);
      for (int d = 0; d < 2; ++d) {
        const double x = m.position[d];
        double v = 0.0;
        if (variant == 0) {
          v = x + r1 * (best[d] - worst[d]);
        } else {
          const double s = fp > m.fitness ? x - partner[d] : partner[d] - x;
          // Variant 2 takes the absolute value of the worst coordinate. For the first coordinate
          // the factor of r1 is 1 - (-3) = 4 in variant 1 but 1 - 3 = -2 in variant 2.
          v = variant == 1 ? x + r1 * (best[d] - worst[d]) + r2 * s
                           : x + r1 * (best[d] - std::abs(worst[d])) + r2 * s;
        }
        want[d] = clamp_to(v, -10.0, 10.0);
      }
      if (p.objective(want) < m.fitness) EXPECT_EQ(out.position, want) << int(variant);
      else EXPECT_EQ(out.position, m.position) << int(variant);
    }
  }
}

TEST(Rao, PartnerOfEqualFitnessIsApproached) {
  // Replay the draws to learn the partner, then make the member and the
  // partner equally fit and every other point better: the candidate shows
  // the direction of the step.
  for (std::uint8_t variant : {1, 2}) {
    Rng replay = Rng::from_seed(12);
    // The first draw is r1, discarded because its term vanishes, but it must still be consumed to
    // reach r2 and the partner.
    replay.uniform01();
    const double r2 = replay.uniform01();
    const double partner = replay.uniform(0.0, 1.0);
    Custom p{Position(1, 0.0), Position(1, 1.0), [partner](std::span<const double> y) {
               return y[0] == 0.5 || y[0] == partner ? 1.0 : 0.0;
             }};
    Rng a = Rng::from_seed(12);
    Individual m{{0.5}, 1.0};
    Individual out = rao_update(m, m.position, m.position, p.lower, p.upper, p, variant, a);
    // best = worst = x, so the first term vanishes for Rao-2 (and for Rao-3
    // with x >= 0).
    EXPECT_EQ(out.position[0], clamp_to(0.5 + r2 * (partner - 0.5), 0.0, 1.0)) << int(variant);
  }
}

TEST(Rao, UnknownVariantIsRefused) {
  Sphere p;
  EXPECT_FALSE((RaoSolver{5, 5, 3}.solve(p)));
}

}  // namespace
}  // namespace kestravel
