// shortestPath patterns search each pair of ends once: conditions on the
// target alone pick the targets before any search.
#include <gtest/gtest.h>

#include <chrono>

#include "query/eval/deadline.h"
#include "statement_test_support.h"

namespace kestravel {
namespace {

using namespace planner_test;

// A clock that counts its readings.
int clock_reads = 0;
DeadlineClock::time_point counting_clock() {
  ++clock_reads;
  return DeadlineClock::now();
}

// s -> x -> t, and s -> each of 12,000 leaves. A search per node would
// widen past the deadline check's interval many times over; one search per
// wanted pair stays below it (a pass over the 12,003 nodes to pick the
// targets is one interval: at most a reading or two of the clock).
TEST(ShortestPathPlanning, TargetConditionsPickTargetsBeforeSearching) {
  GraphStore store;
  auto node = [&](int64_t k) {
    std::vector<Label> labels{Label("N")};
    return *store.create_node_with("default", labels, PropertyMap{{"k", PropertyValue(k)}});
  };
  const NodeId s = node(1), x = node(2), t = node(3);
  ASSERT_TRUE(store.create_edge(s, x, "R"));
  ASSERT_TRUE(store.create_edge(x, t, "R"));
  for (int i = 0; i < 12'000; ++i) ASSERT_TRUE(store.create_edge(s, node(100), "R"));

  const char* queries[] = {
      "MATCH p = shortestPath((a:N)-[:R*]->(b:N)) WHERE a.k = 1 AND b.k = 3 RETURN length(p)",
      "MATCH p = shortestPath((a:N {k: 1})-[:R*]->(b:N {k: 3})) RETURN length(p)",
      "MATCH p = shortestPath((a)-[:R*]->(b)) WHERE id(a) = 1 AND b.k = 3 AND a.k < b.k RETURN length(p)",
      "MATCH p = allShortestPaths((a:N)-[:R*]->(b)) WHERE a.k = 1 AND b.k + 0 = 3 AND length(p) < 5 "
      "RETURN length(p)",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    auto planned = plan_text(query, store);
    ASSERT_TRUE(planned) << planned.error().to_string();
    // Every check reads the clock.
    clock_reads = 0;
    QueryDeadlineScope far(DeadlineClock::now() + std::chrono::hours(1), &counting_clock);
    auto rows = run_rows(*planned, store);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(joined(*rows, " | "), "Integer(2)");
    EXPECT_LE(clock_reads, 2);
  }
}

}  // namespace
}  // namespace kestravel
