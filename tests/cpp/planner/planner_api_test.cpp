/*
 * Pins the default planner settings: at most 64 candidate plans, cost-based planning off.
 */
#include <gtest/gtest.h>

#include "query/planner/planner.h"

namespace kestravel {
namespace {

TEST(PlannerSettings, DefaultsMatchTheExecutors) {
  Planner planner;
  EXPECT_EQ(planner.max_candidate_plans, 64u);
  EXPECT_FALSE(planner.cost_based);
}

}  // namespace
}  // namespace kestravel
