// Non-dominated sorting, crowding, NSGA-II and MOTLBO.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "optimization/solvers.h"
#include "test_problems.h"

namespace kestravel {
namespace {
using namespace testing_problems;

// Checks the ranking helpers on small hand-made populations, then runs the two multi-objective
// solvers on whole problems. Sorting writes rank and crowding distance into the members, and
// survivor selection and the tournament read them, so a test either sorts first or sets those
// fields itself. The solver tests replay a run from the same seed or check what holds for the
// returned front, such as its bounds, its size and its order.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rank 99 and distance -1 are marks that the sort must overwrite, so a member it skipped shows up
// in the checks. Each objective list needs at least one value, because the first also serves as
// the position.
std::vector<MultiObjectiveSolution> members(std::vector<std::vector<double>> objectives) {
  std::vector<MultiObjectiveSolution> pop;
  for (auto& o : objectives) {
    MultiObjectiveSolution s;
    s.objectives = o;
    s.position = {o[0]};
    s.rank = 99;
    s.crowding_distance = -1.0;
    pop.push_back(s);
  }
  return pop;
}

TEST(Dominance, NeedsNoWorseAndOneBetter) {
  // Members 0 and 2 are equal and member 3 trades a better first objective for a worse second, so
  // neither pair has a dominator.
  auto pop = members({{1, 2}, {1, 3}, {1, 2}, {0, 5}, {std::nan(""), 1}});
  EXPECT_TRUE(dominates(pop[0], pop[1]));
  EXPECT_FALSE(dominates(pop[1], pop[0]));
  EXPECT_FALSE(dominates(pop[0], pop[2]));  // equal objectives
  EXPECT_FALSE(dominates(pop[2], pop[0]));
  EXPECT_FALSE(dominates(pop[0], pop[3]));
  EXPECT_FALSE(dominates(pop[3], pop[0]));
  // NaN counts as equal: (NaN, 1) dominates (1, 2).
  EXPECT_TRUE(dominates(pop[4], pop[0]));
}

TEST(NonDominatedSort, RanksFrontsAndCrowding) {
  // (2,6) and (3,5) are both dominated by (1,5) and form front 1. (4,7) is also dominated by
  // (2,6), so it has to wait for front 2.
  auto pop = members({{1, 5}, {2, 6}, {2, 4}, {4, 7}, {3, 3}, {3, 5}});
  fast_non_dominated_sort(pop);
  std::vector<std::size_t> ranks;
  for (auto& s : pop) ranks.push_back(s.rank);
  EXPECT_EQ(ranks, (std::vector<std::size_t>{0, 1, 0, 2, 0, 1}));
  // Front 0 = {(1,5), (2,4), (3,3)}: ends +inf, middle (3-1)/2 + (5-3)/2 = 2.
  EXPECT_EQ(pop[0].crowding_distance, kInf);
  EXPECT_EQ(pop[4].crowding_distance, kInf);
  EXPECT_DOUBLE_EQ(pop[2].crowding_distance, 2.0);
  // Fronts of one or two members are all +inf.
  EXPECT_EQ(pop[1].crowding_distance, kInf);
  EXPECT_EQ(pop[5].crowding_distance, kInf);
  EXPECT_EQ(pop[3].crowding_distance, kInf);
  // Indices come back in population order, and a rank that nobody holds gives an empty list.
  EXPECT_EQ(front_members(pop, 0), (std::vector<std::size_t>{0, 2, 4}));
  EXPECT_EQ(front_members(pop, 3), std::vector<std::size_t>{});
}

TEST(NonDominatedSort, SharedObjectiveValueMarksOnlyTheIndexEnds) {
  // Four mutually non-dominated equal members: for every objective the range
  // is 0, so only the first and the last in index order become +inf.
  auto pop = members({{1, 1}, {1, 1}, {1, 1}, {1, 1}});
  fast_non_dominated_sort(pop);
  EXPECT_EQ(pop[0].crowding_distance, kInf);
  EXPECT_EQ(pop[1].crowding_distance, 0.0);
  EXPECT_EQ(pop[2].crowding_distance, 0.0);
  EXPECT_EQ(pop[3].crowding_distance, kInf);
  for (auto& s : pop) EXPECT_EQ(s.rank, 0u);
}

TEST(NonDominatedSort, TinyRangeAddsNothing) {
  auto pop = members({{0, 3}, {1e-10, 2}, {2e-10, 1}});
  fast_non_dominated_sort(pop);
  // Objective 0 has range 2e-10 (ignored); objective 1 gives (3-1)/2 = 1.
  EXPECT_DOUBLE_EQ(pop[1].crowding_distance, 1.0);
}

TEST(NonDominatedSort, NanCycleStillRanksEveryMember) {
  // With NaN counting as equal, dominance can go round in a circle.
  const double nan = std::nan("");
  // Member 0 beats 1 on the first objective, 1 beats 2 on the second and 2 beats 0 on the third,
  // while all three beat member 3. Nobody starts undominated, so a sort that only peeled off
  // undominated members would leave the rank at 99.
  auto pop = members({{1, nan, 5}, {2, 0, nan}, {nan, 1, 3}, {9, 9, 9}});
  fast_non_dominated_sort(pop);
  for (auto& s : pop) EXPECT_LE(s.rank, 1u);
  select_survivors(pop, 2);
  EXPECT_EQ(pop.size(), 2u);
}

TEST(CrowdedComparison, RankThenLargerDistanceStably) {
  auto pop = members({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  pop[0].rank = 1; pop[0].crowding_distance = 5;
  pop[1].rank = 0; pop[1].crowding_distance = 1;
  pop[2].rank = 0; pop[2].crowding_distance = kInf;
  pop[3].rank = 0; pop[3].crowding_distance = 1;
  // Member 0 is dropped for its rank despite its distance of 5. Member 2 leads with an infinite
  // distance, and 1 and 3 tie, so they keep their order.
  select_survivors(pop, 3);
  EXPECT_EQ(pop[0].objectives[0], 2);
  EXPECT_EQ(pop[1].objectives[0], 1);
  EXPECT_EQ(pop[2].objectives[0], 3);
}

TEST(CrowdedTournament, TiesGoToTheSecondDraw) {
  auto pop = members({{0, 0}, {1, 1}, {2, 2}});
  // With equal distances only the rank can decide, so members 0 and 1 tie completely and member 2
  // loses to both.
  for (auto& s : pop) { s.rank = 0; s.crowding_distance = 1.0; }
  pop[2].rank = 1;
  for (std::uint64_t seed = 0; seed < 30; ++seed) {
    Rng a = Rng::from_seed(seed), b = Rng::from_seed(seed);
    const std::size_t i = b.below(3), j = b.below(3);
    std::size_t want = j;
    if (pop[i].rank != pop[j].rank) want = pop[i].rank < pop[j].rank ? i : j;
    EXPECT_EQ(crowded_tournament(pop, a), want);
  }
}

TEST(BlendCrossover, DrawsEachHeadsGeneFromTheWidenedInterval) {
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    Rng a = Rng::from_seed(seed), b = Rng::from_seed(seed);
    const Position p1{0.2, 0.5, 0.9}, p2{0.6, 0.5, 0.1};
    auto [c1, c2] = blend_crossover(p1, p2, a);
    Position w1 = p1, w2 = p2;
    for (int d = 0; d < 3; ++d) {
      // Each gene takes one coin, and a gene that is not blended keeps its parents' values without
      // further draws.
      if (!b.coin()) continue;
      // The interval is widened by half its length on both sides: 0.2 and 0.6 give 0 to 0.8, while
      // 0.1 and 0.9 give -0.3 to 1.3. The result can thus leave the parents' box, and the
      // crossover itself does not clamp.
      const double lo = std::min(p1[d], p2[d]), hi = std::max(p1[d], p2[d]), g = 0.5 * (hi - lo);
      // Equal parents give a width of 0, and then neither uniform value is drawn; drawing anyway
      // would shift the genes that follow.
      if (std::abs((hi + g) - (lo - g)) > 1e-9) {
        w1[d] = b.uniform(lo - g, hi + g);
        w2[d] = b.uniform(lo - g, hi + g);
      }
    }
    EXPECT_EQ(c1, w1);
    EXPECT_EQ(c2, w2);
    EXPECT_EQ(c1[1], 0.5);  // equal parents: nothing to blend
  }
}

TEST(Nsga2Mutation, MovesLessThanFivePercentAndClamps) {
  Rng rng = Rng::from_seed(1);
  const Position lo{0.0}, hi{10.0};
  for (int i = 0; i < 1000; ++i) {
    Position x{5.0};
    nsga2_mutation(x, lo, hi, 1.0, rng);
    // Five percent of the range 10 is 0.5; the tiny extra allows for rounding.
    EXPECT_LT(std::abs(x[0] - 5.0), 0.5 + 1e-12);
    Position edge{10.0};
    nsga2_mutation(edge, lo, hi, 1.0, rng);
    EXPECT_LE(edge[0], 10.0);
    Position untouched{42.0};  // outside, not mutated: left alone
    nsga2_mutation(untouched, lo, hi, 0.0, rng);
    EXPECT_EQ(untouched[0], 42.0);
  }
}

TEST(NSGA2, ChildrenStayInsideTheBoundsEvenWithoutMutation) {
  // Leaving the box would pay off here: lower x0 and x1 are always better.
  seed_thread_rng_for_testing(31);
  TwoObjectives p{3, 0.0, 1.0};
  // A mutation rate of 0 rules out relying on the clamp in mutation, so children widened past the
  // bounds by crossover must be brought back separately.
  auto r = NSGA2Solver{20, 40, 0.0}.solve(p);
  ASSERT_TRUE(r);
  for (const auto& s : r->pareto_front)
    EXPECT_TRUE(within(s.position, Position(3, 0.0), Position(3, 1.0)));
}

TEST(NSGA2, ZeroGenerationsReturnsTheInitialFrontInCreationOrder) {
  TwoObjectives p{2};
  seed_thread_rng_for_testing(5);
  auto r = NSGA2Solver{8, 0}.solve(p);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->history.empty());
  // Seeding again rewinds the thread generator, so the loop below draws the same members as the
  // solver did.
  seed_thread_rng_for_testing(5);
  std::vector<MultiObjectiveSolution> init;
  for (int i = 0; i < 8; ++i)
    init.push_back(random_solution(p, Position(2, 0.0), Position(2, 1.0), thread_rng()));
  fast_non_dominated_sort(init);
  auto want = rank_zero_members(init);
  ASSERT_EQ(r->pareto_front.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r->pareto_front[i].position, want[i].position);
    EXPECT_EQ(r->pareto_front[i].crowding_distance, want[i].crowding_distance);
  }
}

TEST(NSGA2, HistoryIsTheFirstObjectiveOfTheFirstMemberAndFrontLeadsWithLargestDistance) {
  seed_thread_rng_for_testing(6);
  TwoObjectives p{4};
  auto r = NSGA2Solver{11, 15}.solve(p);  // odd population: last pair gives one child
  ASSERT_TRUE(r);
  EXPECT_EQ(r->history.size(), 15u);
  ASSERT_FALSE(r->pareto_front.empty());
  EXPECT_LE(r->pareto_front.size(), 11u);
  for (const auto& s : r->pareto_front) {
    EXPECT_EQ(s.rank, 0u);
    // Survivor selection sorts by rank and then by falling distance, so the first member has the
    // largest distance in the front.
    EXPECT_GE(r->pareto_front.front().crowding_distance, s.crowding_distance);
    // Recomputing the objectives shows that each member's stored values still belong to its
    // position.
    EXPECT_EQ(s.objectives, p.objectives(s.position));
  }
  // The last history entry is taken after the final selection, from the same member that leads the
  // returned front.
  EXPECT_EQ(r->history.back(), r->pareto_front.front().objectives[0]);
}

TEST(NSGA2, OneMemberBreedsOneChildPerGeneration) {
  seed_thread_rng_for_testing(7);
  auto r = NSGA2Solver{1, 10}.solve(TwoObjectives{2});
  ASSERT_TRUE(r);
  // Parent and child compete for one place, so the front stays at one member.
  EXPECT_EQ(r->pareto_front.size(), 1u);
  EXPECT_EQ(r->history.size(), 10u);
}

TEST(NSGA2, RefusesEmptyPopulationAndBadBounds) {
  EXPECT_FALSE((NSGA2Solver{0, 10}.solve(TwoObjectives{})));
  // Equal lower and upper bounds count as bad bounds.
  EXPECT_FALSE((NSGA2Solver{10, 10}.solve(TwoObjectives{2, 1.0, 1.0})));
  // A learner needs a partner other than itself, so two members are the minimum; the partner loop
  // in the replay below could not end with one.
  EXPECT_FALSE((MOTLBOSolver{1, 10}.solve(TwoObjectives{})));
  EXPECT_FALSE((MOTLBOSolver{0, 10}.solve(TwoObjectives{})));
  EXPECT_TRUE((MOTLBOSolver{2, 10}.solve(TwoObjectives{})));
}

struct NanObjectives {
  std::size_t dim() const { return 2; }
  std::pair<Position, Position> bounds() const { return {Position(2, 0.0), Position(2, 1.0)}; }
  std::vector<double> objectives(std::span<const double> x) const {
    // The first objective is NaN on half of the box, so NaN keeps turning up among both parents
    // and children.
    return {x[0] < 0.5 ? std::nan("") : x[0], x[1]};
  }
};

TEST(MultiObjective, NanObjectivesNeverStopTheSolve) {
  seed_thread_rng_for_testing(8);
  auto a = NSGA2Solver{10, 20}.solve(NanObjectives{});
  auto b = MOTLBOSolver{10, 20}.solve(NanObjectives{});
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->pareto_front.empty());
  EXPECT_FALSE(b->pareto_front.empty());
}

// Replays one MOTLBO generation.
TEST(MOTLBO, OneGenerationReplays) {
  TwoObjectives p{2};
  const Position lower(2, 0.0), upper(2, 1.0);
  const std::size_t n = 6;
  seed_thread_rng_for_testing(41);
  auto r = MOTLBOSolver{n, 1}.solve(p);
  ASSERT_TRUE(r);

  Rng rng = Rng::from_seed(41);
  std::vector<MultiObjectiveSolution> pop;
  for (std::size_t i = 0; i < n; ++i) pop.push_back(random_solution(p, lower, upper, rng));
  fast_non_dominated_sort(pop);
  auto front = first_front_members(pop);
  // The teacher is drawn once per generation from the first front, before any learner draws.
  const Position teacher = pop[front[rng.below(front.size())]].position;
  const Position mean = mean_position(pop, 2);
  // Children are collected apart and the population stays unchanged until both phases are done, so
  // the second phase learns from the original members and not from the teacher's children.
  std::vector<MultiObjectiveSolution> children;
  for (std::size_t k = 0; k < n; ++k) {
    // The teaching factor, 1 or 2, is drawn once per learner and shared by its coordinates.
    const double tf = rng.one_or_two();
    Position c(2);
    for (int d = 0; d < 2; ++d)
      c[d] = clamp_to(pop[k].position[d] + rng.uniform01() * (teacher[d] - tf * mean[d]), 0.0, 1.0);
    children.push_back(make_solution(p, c));
  }
  for (std::size_t a = 0; a < n; ++a) {
    std::size_t b = rng.below(n);
    while (b == a) b = rng.below(n);
    const bool A = dominates(pop[a], pop[b]), B = dominates(pop[b], pop[a]);
    Position c(2);
    for (int d = 0; d < 2; ++d) {
      // Drawn for every coordinate even when the learner only copies itself, which keeps later
      // draws in step.
      const double rr = rng.uniform01();
      const double xa = pop[a].position[d], xb = pop[b].position[d];
      // The learner moves away from a partner it dominates and towards one that dominates it. With
      // xa = 0.4, xb = 0.6 and rr = 0.5 that gives 0.3 or 0.5.
      c[d] = A ? clamp_to(xa + rr * (xa - xb), 0.0, 1.0)
               : B ? clamp_to(xa + rr * (xb - xa), 0.0, 1.0) : xa;
    }
    children.push_back(make_solution(p, c));
  }
  for (auto& c : children) pop.push_back(c);
  // Six members and two children for each make 18 candidates, which are cut back to six.
  ASSERT_EQ(pop.size(), 3 * n);
  fast_non_dominated_sort(pop);
  select_survivors(pop, n);
  auto want = rank_zero_members(pop);
  ASSERT_EQ(r->pareto_front.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r->pareto_front[i].position, want[i].position);
  // Read after the selection, so pop[0] is the survivor with the lowest rank and the largest
  // distance.
  EXPECT_EQ(r->history, std::vector<double>{pop[0].objectives[0]});
}

TEST(MOTLBO, MutuallyNonDominatedLearnersCopyThemselves) {
  // One objective per coordinate sum with opposite signs: nobody dominates.
  struct Opposed {
    std::size_t dim() const { return 1; }
    std::pair<Position, Position> bounds() const { return {Position{0.0}, Position{1.0}}; }
    // A lower x improves the first objective exactly as much as it worsens the second, so
    // different points trade off and equal points tie.
    std::vector<double> objectives(std::span<const double> x) const { return {x[0], -x[0]}; }
  };
  seed_thread_rng_for_testing(9);
  auto r = MOTLBOSolver{5, 10}.solve(Opposed{});
  ASSERT_TRUE(r);
  // The whole pool has rank 0, so the five survivors all belong to the returned front.
  EXPECT_EQ(r->pareto_front.size(), 5u);
  for (const auto& s : r->pareto_front) EXPECT_TRUE(within(s.position, Position{0.0}, Position{1.0}));
}

}  // namespace
}  // namespace kestravel
