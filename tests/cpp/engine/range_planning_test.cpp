// Planning takes no time that follows a number written in the statement: a
// variable-length range with a lower bound of 10^9 or 10^18 hops is planned
// at once (its estimate is worked out in closed form) and answered; and
// planning answers the call's cancel flag at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../shared/stop_probes.h"

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/eval/deadline.h"

namespace kestravel {
namespace {

// 20 :N nodes and one R relationship between the first two: fewer than one
// relationship per node, so each hop is estimated to branch less than once.
class RangePlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<NodeId> nodes;
    for (int i = 0; i < 20; ++i) nodes.push_back(store_.create_node("N"));
    ASSERT_TRUE(store_.create_edge(nodes[0], nodes[1], "R").has_value());
  }

  // The count the statement returns as n, on the read and the write path
  // (-1: an error, reported).
  int64_t count(const std::string& statement) {
    int64_t read = -1;
    for (bool write : {false, true}) {
      auto r = write ? engine_.execute_mut(statement, store_, "default") : engine_.execute(statement, store_);
      if (!r) {
        ADD_FAILURE() << statement << ": " << r.error().to_string();
        return -1;
      }
      const Value* n = r->rows.size() == 1 ? r->rows[0].get("n") : nullptr;
      if (n == nullptr || !n->is_property() || !n->as_property().is_integer()) {
        ADD_FAILURE() << statement << ": no count";
        return -1;
      }
      if (write) {
        EXPECT_EQ(n->as_property().as_integer(), read) << statement;
      }
      read = n->as_property().as_integer();
    }
    return read;
  }

  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(RangePlanning, AHugeLowerBoundIsPlannedAtOnceAndAnswered) {
  // Planned in a loop over the lower bound's hops, the 10^18 cases would
  // not end within days.
  const std::vector<std::string> statements = {
      "MATCH (a)-[*1000000000..1000000000]->(b) RETURN count(*) AS n",
      "MATCH (a)-[*100000000000..100000000000]->(b) RETURN count(*) AS n",
      "MATCH (a)-[*1000000000000000000..1000000000000000000]->(b) RETURN count(*) AS n",
      "MATCH (a)-[*1000000000000000000..1000000000000000009]-(b) RETURN count(*) AS n",
      "MATCH (a)-[:R*1000000000000000000..]->(b) RETURN count(*) AS n",
      "MATCH (a:N)-[:R*1000000000000000000..1000000000000000000]->(b), (c:N) RETURN count(*) AS n",
      "MATCH (c:N) MATCH (c)-[*1000000000000000000..1000000000000000000]-(b) RETURN count(*) AS n",
  };
  for (const std::string& statement : statements) {
    EXPECT_EQ(count(statement), 0) << statement;
    auto explained = engine_.execute("EXPLAIN " + statement, store_);
    ASSERT_TRUE(explained.has_value()) << statement;
  }
}

TEST_F(RangePlanning, SmallRangesKeepTheirAnswers) {
  EXPECT_EQ(count("MATCH (a)-[*1..1]->(b) RETURN count(*) AS n"), 1);
  EXPECT_EQ(count("MATCH (a)-[*0..1]->(b) RETURN count(*) AS n"), 21);
  EXPECT_EQ(count("MATCH (a)-[*1..5]-(b) RETURN count(*) AS n"), 2);
  EXPECT_EQ(count("MATCH (a:N)-[*1..2]->(b), (c:N) RETURN count(*) AS n"), 20);
  EXPECT_EQ(count("MATCH (a)-[*2..]->(b) RETURN count(*) AS n"), 0);
}

TEST_F(RangePlanning, PlanningAnswersTheStopAtOnce) {
  // EXPLAIN runs no operator: only planning can answer the stop.
  const std::vector<std::string> statements = {
      "EXPLAIN MATCH (a)-[*1000000000..1000000000]->(b) RETURN count(*) AS n",
      "EXPLAIN MATCH (a) RETURN a",
      "EXPLAIN CREATE (:M)",
  };
  for (const std::string& statement : statements) {
    ASSERT_TRUE(engine_.execute(statement, store_).has_value()) << statement;
    for (bool write : {false, true}) {
      CancelFlag flag{false};
      testing::CountingProbe probe(flag, 1);
      CallCancelScope call(flag, &probe);
      auto r = write ? engine_.execute_mut(statement, store_, "default") : engine_.execute(statement, store_);
      ASSERT_FALSE(r.has_value()) << statement;
      EXPECT_EQ(r.error().to_string(), "Runtime error: Query cancelled") << statement;
      EXPECT_EQ(probe.polls(), 1u) << statement;
    }
  }
  // Nothing was made, and without a stop the statements run as before.
  EXPECT_EQ(store_.node_count(), 20u);
  CancelFlag clear{false};
  CallCancelScope call(clear);
  EXPECT_EQ(count("MATCH (a)-[*1000000000..1000000000]->(b) RETURN count(*) AS n"), 0);
}

}  // namespace
}  // namespace kestravel
