// Stopping a statement inside long work: the call's cancel flag on both
// paths and the read deadline, seen by every loop whose length follows the
// data, also when the statement has a single row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../shared/stop_probes.h"

#include "graph/store.h"
#include "index/manager.h"
#include "query/engine/engine.h"
#include "vector/manager.h"

namespace kestravel {
namespace {

using namespace std::chrono_literals;

// 3,000 :P nodes without relationships, and a complete bipartite graph of
// 100 :A nodes each with a :L relationship to each of 100 :B nodes.
void build_graph(GraphStore& store) {
  for (int i = 0; i < 3000; ++i) store.create_node("P");
  std::vector<NodeId> a, b;
  for (int i = 0; i < 100; ++i) a.push_back(store.create_node("A"));
  for (int i = 0; i < 100; ++i) b.push_back(store.create_node("B"));
  for (NodeId x : a) {
    for (NodeId y : b) ASSERT_TRUE(store.create_edge(x, y, "L").has_value());
  }
}

struct StopCase {
  const char* loop;
  const char* statement;
};

// Statements of 10^10 steps or more in the loop named. Every list they
// start from is shorter than DEADLINE_CHECK_INTERVAL, so the steps that
// reach a check are the named loop's own: without its check, the statement
// would run for hours.
const std::vector<StopCase> kReadCases = {
    {"list comprehension",
     "RETURN size([x IN range(1, 5000) | size([y IN range(1, 5000) | size([z IN range(1, 5000) | z])])])"},
    {"quantifier",
     "RETURN any(x IN range(1, 5000) WHERE any(y IN range(1, 5000) WHERE any(z IN range(1, 5000) WHERE z < 0)))"},
    {"reduce",
     "RETURN reduce(s = 0, x IN range(1, 5000) | s + reduce(t = 0, y IN range(1, 5000) | "
     "t + reduce(u = 0, z IN range(1, 5000) | u + z)))"},
    {"range", "UNWIND range(1, 2000) AS i RETURN size(range(1, 10000000)) AS n"},
    {"pattern expression", "MATCH (a:A) RETURN size([(a)-->()<--()-->()<--()-->()<--()-->() | 1])"},
    {"join and aggregation", "MATCH (a:P), (b:P), (c:P) RETURN count(*)"},
    {"sort", "MATCH (a:P), (b:P), (c:P) RETURN a ORDER BY id(b) + id(c)"},
    {"filter", "MATCH (a:P), (b:P), (c:P) WHERE id(a) + id(b) + id(c) < 0 RETURN a"},
    {"unwind", "UNWIND range(1, 3000) AS x UNWIND range(1, 3000) AS y UNWIND range(1, 3000) AS z RETURN count(*)"},
    {"expansion", "MATCH (a:A)-->(b)<--(c)-->(d)<--(e)-->(f) RETURN count(*)"},
    {"variable-length", "MATCH (a:A)-[*1..9]-(b) RETURN count(*)"},
    {"WITH", "MATCH (a:P), (b:P), (c:P) WITH a, count(*) AS n RETURN n"},
};

const std::vector<StopCase> kWriteCases = {
    {"FOREACH",
     "MATCH (a:P), (b:P) FOREACH (z IN range(1, 3000) | CREATE (:Made))"},
    {"CREATE", "MATCH (a:P), (b:P), (c:P) CREATE (:Made)"},
    {"SET", "MATCH (a:P), (b:P), (c:P) SET a.x = id(b)"},
    {"MERGE", "UNWIND range(1, 3000) AS x UNWIND range(1, 3000) AS y UNWIND range(1, 3000) AS z MERGE (:Made {v: x})"},
    {"CREATE relationship", "MATCH (a:P), (b:P), (c:P) CREATE (a)-[:MADE]->(b)"},
    {"reading part of a write", "MATCH (a:P), (b:P), (c:P) WITH a ORDER BY id(a) CREATE (:Made)"},
};

class QueryStopTest : public ::testing::Test {
 protected:
  void SetUp() override { build_graph(store_); }

  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(QueryStopTest, ASetCancelFlagStopsEveryLongLoopOnTheReadPath) {
  CancelFlag cancelled{true};
  CallCancelScope scope(cancelled);
  for (const StopCase& c : kReadCases) {
    auto r = engine_.execute(c.statement, store_);
    ASSERT_FALSE(r.has_value()) << c.loop;
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled") << c.loop;
  }
}

TEST_F(QueryStopTest, ASetCancelFlagStopsEveryLongLoopOnTheWritePath) {
  CancelFlag cancelled{true};
  CallCancelScope scope(cancelled);
  for (const StopCase& c : kWriteCases) {
    const uint64_t nodes = store_.node_count();
    const uint64_t edges = store_.edge_count();
    auto r = engine_.execute_mut(c.statement, store_, "default");
    ASSERT_FALSE(r.has_value()) << c.loop;
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled") << c.loop;
    // Stopped within a few checks, long before its end.
    EXPECT_LE(store_.node_count(), nodes + 2 * DEADLINE_CHECK_INTERVAL) << c.loop;
    EXPECT_LE(store_.edge_count(), edges + 2 * DEADLINE_CHECK_INTERVAL) << c.loop;
  }
  // The read cases too: the write path runs reading statements as well.
  for (const StopCase& c : kReadCases) {
    auto r = engine_.execute_mut(c.statement, store_, "default");
    ASSERT_FALSE(r.has_value()) << c.loop;
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled") << c.loop;
  }
}

TEST_F(QueryStopTest, WithoutAFlagOrWithAClearOneStatementsRun) {
  for (const char* statement : {"RETURN size([x IN range(1, 20000) WHERE x % 2 = 0]) AS n",
                                "UNWIND range(1, 20000) AS x RETURN count(*) AS n"}) {
    auto plain = engine_.execute(statement, store_);
    ASSERT_TRUE(plain.has_value()) << statement;
    CancelFlag clear{false};
    CallCancelScope scope(clear);
    auto flagged = engine_.execute(statement, store_);
    ASSERT_TRUE(flagged.has_value()) << statement;
    EXPECT_EQ(flagged->rows.size(), 1u);
  }
}

// A clock whose first reading is the start and every later one 46 s on.
std::atomic<int> clock_reads{0};
DeadlineClock::time_point jumping_clock() {
  static const DeadlineClock::time_point start = DeadlineClock::now();
  return clock_reads++ == 0 ? start : start + 46s;
}

TEST_F(QueryStopTest, AOneRowStatementHitsTheReadDeadline) {
  const std::vector<const char*> statements = {
      "RETURN size([x IN range(1, 60000) WHERE size([y IN range(1, 60000) WHERE y = x]) > 0])",
      kReadCases[0].statement,
      kReadCases[1].statement,
  };
  for (const char* statement : statements) {
    clock_reads = 0;
    QueryEngine engine(&jumping_clock);
    auto r = engine.execute(statement, store_);
    ASSERT_FALSE(r.has_value()) << statement;
    // Inside the row: the first statement would take hours to reach the check after the batch.
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query timed out") << statement;
  }
}

TEST_F(QueryStopTest, PlanningLooksAtTheFlagAndTheReadDeadline) {
  // A WHERE of 12,000 conjuncts is planned in as many steps; the read
  // deadline covers planning, not only the rows.
  std::string conjuncts = "n.x <> 0";
  for (int i = 1; i < 12000; ++i) conjuncts += " AND n.x <> " + std::to_string(i);
  const std::string statement = "EXPLAIN MATCH (n:P) WHERE " + conjuncts + " RETURN n";
  ASSERT_TRUE(engine_.execute(statement, store_).has_value());
  {
    CancelFlag cancelled{true};
    CallCancelScope scope(cancelled);
    auto read = engine_.execute(statement, store_);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().to_string(), "Runtime error: Query cancelled");
    auto write = engine_.execute_mut(statement, store_, "default");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(write.error().to_string(), "Runtime error: Query cancelled");
  }
  clock_reads = 0;
  QueryEngine engine(&jumping_clock);
  auto late = engine.execute(statement, store_);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().to_string(), "Runtime error: Query timed out");
}

// A MATCH of many comma-separated parts, each found through an index from
// the part before it (n<k>.i = n<k-1>.i): for every start it places, the
// planner works out again the start of each part left, work that grows
// with the square of the parts. It counts that work where it is done, so
// the call's stop is heard within the plan: the probe is asked there, at
// least once per DEADLINE_CHECK_INTERVAL starts worked out, and a stop at
// its first poll after planning began ends the statement.
TEST(PlanningStop, ThePlanOfManyPartsJoinedByIndexHearsTheStopWithinIt) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kParts = 400;
#else
  constexpr int kParts = 1000;
#endif
  GraphStore store;
  QueryEngine engine;
  ASSERT_TRUE(engine.execute_mut("CREATE INDEX FOR (n:N) ON (n.i)", store, "default").has_value());
  ASSERT_TRUE(engine.execute_mut("UNWIND range(0, 9) AS i CREATE (:N {i: i})", store, "default").has_value());
  auto statement = [](int parts) {
    std::string patterns = "(n0:N)", where = "n0.i = 0";
    for (int k = 1; k < parts; ++k) {
      patterns += ", (n" + std::to_string(k) + ":N)";
      where += " AND n" + std::to_string(k) + ".i = n" + std::to_string(k - 1) + ".i";
    }
    return "EXPLAIN MATCH " + patterns + " WHERE " + where + " RETURN count(*) AS c";
  };
  const std::string costly = statement(kParts);
  const std::string cheap = statement(1);
  auto polls = [&](const std::string& text, uint64_t stop_from) {
    CancelFlag flag{false};
    testing::CountingProbe probe(flag, stop_from);
    CallCancelScope call(flag, &probe);
    auto r = engine.execute(text, store);
    return std::pair{std::move(r), probe.polls()};
  };
  // Both read once before, so that no poll below is the parse's.
  ASSERT_TRUE(engine.execute(costly, store).has_value());
  ASSERT_TRUE(engine.execute(cheap, store).has_value());
  // The neighbour: planned to its end, with the plan's polls.
  auto [planned, planned_polls] = polls(costly, testing::CountingProbe::kNever);
  ASSERT_TRUE(planned.has_value()) << planned.error().to_string();
  const std::string plan(planned->rows[0].get("plan")->as_property().as_string());
  EXPECT_NE(plan.find("NodeByProperty"), std::string::npos) << "the parts are not found through the index";
  auto [small, small_polls] = polls(cheap, testing::CountingProbe::kNever);
  ASSERT_TRUE(small.has_value());
  const uint64_t starts = uint64_t{kParts} * (kParts - 1) / 2;
  EXPECT_GE(planned_polls, small_polls + starts / DEADLINE_CHECK_INTERVAL);
  // Stopped at its first poll past those the cheap plan makes: inside the plan.
  auto [stopped, stopped_polls] = polls(costly, small_polls + 1);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().to_string(), "Runtime error: Query cancelled");
  EXPECT_EQ(stopped_polls, small_polls + 1);
  // The read deadline alike.
  clock_reads = 0;
  QueryEngine late(&jumping_clock);
  auto timed_out = late.execute(costly, store);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().to_string(), "Runtime error: Query timed out");
}

TEST_F(QueryStopTest, AnotherThreadStopsARunningStatement) {
  CancelFlag cancelled{false};
  EngineResult<ExecutionResult> result;
  std::thread runner([&] {
    CallCancelScope scope(cancelled);
    result = engine_.execute_mut(kWriteCases[0].statement, store_, "default");
  });
  std::this_thread::sleep_for(50ms);
  cancelled = true;
  runner.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Runtime error: Query cancelled");
}

TEST(QueryStopCell, ScopesNestAndTheFlagComesFirst) {
  EXPECT_EQ(QUERY_STOP.cancel, nullptr);
  CancelFlag flag{false};
  {
    CallCancelScope call(flag);
    EXPECT_EQ(QUERY_STOP.cancel, &flag);
    EXPECT_TRUE(check_query_deadline());
    {
      QueryDeadlineScope late(DeadlineClock::now() - 1s);
      EXPECT_EQ(QUERY_STOP.cancel, &flag);
      EXPECT_EQ(check_query_deadline().error().to_string(), "Runtime error: Query timed out");
      flag = true;
      EXPECT_EQ(check_query_deadline().error().to_string(), "Runtime error: Query cancelled");
      // A copy checked on another thread sees the same.
      const QueryStop copy = current_query_stop();
      bool stopped = false;
      std::thread([&] { stopped = copy.stop_requested(); }).join();
      EXPECT_TRUE(stopped);
    }
    EXPECT_FALSE(QUERY_STOP.deadline.has_value());
    EXPECT_EQ(check_query_deadline().error().to_string(), "Runtime error: Query cancelled");
  }
  EXPECT_EQ(QUERY_STOP.cancel, nullptr);
  EXPECT_TRUE(check_query_deadline());
  EXPECT_FALSE(query_stop_callback());
}

TEST(QueryStopCell, StepsAreCheckedOnceEveryInterval) {
  CancelFlag flag{true};
  CallCancelScope call(flag);
  uint64_t steps = 0;
  while (count_query_step()) ++steps;
  EXPECT_EQ(steps, DEADLINE_CHECK_INTERVAL - 1);
  // The count starts again after a check.
  steps = 0;
  while (count_query_step()) ++steps;
  EXPECT_EQ(steps, DEADLINE_CHECK_INTERVAL - 1);
  EXPECT_TRUE(count_query_steps(DEADLINE_CHECK_INTERVAL - 1));
  EXPECT_FALSE(count_query_steps(1));
}

}  // namespace

TEST(QueryStopCell, AProbeIsAskedByTheCallsOwnChecksAndItsStopIsSeenEverywhere) {
  CancelFlag flag{false};
  testing::CountingProbe probe(flag, 2);
  CallCancelScope call(flag, &probe);
  EXPECT_EQ(QUERY_STOP.probe, &probe);
  EXPECT_TRUE(check_query_deadline());
  EXPECT_EQ(probe.polls(), 1u);
  // A copy for another thread leaves the probe out, and sees the flag the
  // probe sets.
  const QueryStop copy = current_query_stop();
  EXPECT_EQ(copy.probe, nullptr);
  EXPECT_FALSE(copy.stop_requested());
  EXPECT_EQ(check_query_cancel().error().to_string(), "Runtime error: Query cancelled");
  EXPECT_EQ(probe.polls(), 2u);
  bool stopped = false;
  std::thread([&] { stopped = copy.stop_requested(); }).join();
  EXPECT_TRUE(stopped);
}

// An index build stopped at each of its checks in turn leaves no index it
// made, and one the pair had before as it was; run to its end it makes the
// index.
TEST(IndexBuildStop, AStoppedBuildLeavesTheIndexesAsTheyWere) {
  GraphStore store;
  QueryEngine engine;
  // 25,000 nodes: the walks over them check twice or more.
  ASSERT_TRUE(engine.execute_mut("UNWIND range(1, 25000) AS i CREATE (:I {v: i, w: -i})", store, "default"));
  ASSERT_TRUE(engine.execute_mut("UNWIND range(1, 200) AS i CREATE (:V {e: [i, 1.0, 2.0, 3.0]})", store, "default"));
  ASSERT_TRUE(engine.execute_mut("CREATE INDEX FOR (n:I) ON (n.w)", store, "default"));
  const std::shared_ptr<PropertyIndex> kept = store.property_indexes()->get_index("I", "w");
  const size_t kept_values = kept->entry_count();

  struct Case {
    const char* statement;
    std::function<bool(const GraphStore&)> made;
  };
  const std::vector<Case> cases = {
      {"CREATE INDEX FOR (n:I) ON (n.v)", [](const GraphStore& s) { return s.property_indexes()->has_index("I", "v"); }},
      {"CREATE INDEX FOR (n:I) ON (n.v, n.w)",
       [](const GraphStore& s) { return s.property_indexes()->has_index("I", "v"); }},
      {"CREATE VECTOR INDEX e FOR (n:V) ON (n.e) OPTIONS {dimensions: 4, similarity: 'l2'}",
       [](const GraphStore& s) { return s.vector_indexes()->has_index("V", "e"); }},
  };
  for (const Case& c : cases) {
    int stops = 0;
    for (int n = 1;; ++n) {
      CancelFlag flag{false};
      testing::CountingProbe probe(flag, n);
      EngineResult<ExecutionResult> r;
      {
        CallCancelScope call(flag, &probe);
        r = engine.execute_mut(c.statement, store, "default");
      }
      // The kept index is the same object with the same entries.
      EXPECT_EQ(store.property_indexes()->get_index("I", "w"), kept) << c.statement << " at " << n;
      EXPECT_EQ(kept->entry_count(), kept_values) << c.statement << " at " << n;
      if (r) {
        EXPECT_TRUE(c.made(store)) << c.statement;
        break;
      }
      EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled") << c.statement << " at " << n;
      EXPECT_FALSE(c.made(store)) << c.statement << " at " << n;
      ++stops;
    }
    // Stopped at several moments: before the index was made and while it
    // was filled.
    EXPECT_GE(stops, 3) << c.statement;
    store.property_indexes()->drop_index("I", "v");
    store.vector_indexes()->drop_index("V", "e");
  }
}

}  // namespace kestravel
