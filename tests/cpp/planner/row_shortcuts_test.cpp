// Statements whose RETURN only counts the rows of a last hop, or drops
// repeated rows of a variable-length expansion, planned with and without
// the shortcuts: the same columns, the same rows in the same order, or the
// same error, on small random graphs with cycles, self-loops, parallel
// relationships, two types and two labels. Each case also states whether
// the shortcut must be taken, so that a case that silently stops using it
// fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/planner/planner.h"
#include "query/parser/parse_query.h"
#include "random_graph.h"
#include "statement_test_support.h"

namespace kestravel::planner_test {
namespace {

enum class Uses { Count, Ends, Neither };

struct ShortcutCase {
  const char* query;
  Uses uses;
};

constexpr ShortcutCase kCases[] = {
    // count(*) over a last hop.
    {"MATCH (a:A)-[:R]->(b) RETURN count(*)", Uses::Count},
    {"MATCH (a)-[:R]->()-[:R]->(b) RETURN count(*)", Uses::Count},
    {"MATCH (a:A)-[:R]->()-[:R]->()-[:R]->(b) RETURN count(*) AS c", Uses::Count},
    {"MATCH (a)--()--()--(b) RETURN count(*)", Uses::Count},
    {"MATCH (a:B)<-[:R|S]-()-[:S]-(b:B) RETURN count(*) AS c, count(1) AS d", Uses::Count},
    {"MATCH (a:A)-[r:R]->(b)<-[s]-(c) RETURN count(*)", Uses::Count},
    {"MATCH (a:A)-[:R|S*1..2]-()-[:R]-(b) RETURN count(*)", Uses::Count},
    {"MATCH (a:A)-[:R]->(b), (b)-[:R]->(c) RETURN count(*)", Uses::Count},
    {"MATCH (a:A)-[:S]->(b:A) RETURN count(*) + 1 AS c", Uses::Count},
    {"UNWIND [1, 2, null, 3, 2] AS i MATCH (a:A)-[:R]->()-[:S]-(b) WHERE id(a) = i RETURN count(*)", Uses::Count},
    {"OPTIONAL MATCH (x:A {v: -1}) MATCH (x)-[:R]->(y) RETURN count(*)", Uses::Count},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(x:B) WITH x MATCH (x)-[:S]->(y) RETURN count(*)", Uses::Count},
    {"UNWIND [1, 2] AS x MATCH (a:A) WITH x, a MATCH (a)-[:R]->(y) RETURN count(*)", Uses::Count},
    // Not only counted: every row made.
    {"MATCH (a)-[:R]->(b)-[:R]->(a) RETURN count(*)", Uses::Neither},
    {"MATCH (a:A)-[:R]->(b) WHERE b.v > 1 RETURN count(*)", Uses::Neither},
    {"MATCH (a:A)-[:R]->(b) RETURN count(*), count(b)", Uses::Neither},
    {"MATCH (a:A)-[:R]->(b) RETURN a.v, count(*)", Uses::Neither},
    {"MATCH p = (a:A)-[:R]->(b) RETURN count(*)", Uses::Neither},
    // Distinct last nodes of a variable-length expansion.
    {"MATCH (a:A)-[:R*1..3]->(m) RETURN count(DISTINCT m)", Uses::Ends},
    {"MATCH (a:A)-[*1..4]->(m) RETURN count(DISTINCT m) AS c", Uses::Ends},
    {"MATCH (a:A)<-[:R|S*1..3]-(m) RETURN DISTINCT a, m", Uses::Ends},
    {"MATCH (a:A)-[:R*0..3]-(m) RETURN a.v, count(DISTINCT m)", Uses::Ends},
    {"MATCH (a:A)-[:R*0..2]->(m) RETURN DISTINCT m", Uses::Ends},
    {"MATCH (a:A)-[*0..0]-(m) RETURN DISTINCT m", Uses::Ends},
    {"MATCH (a:A)-[:S*..3]->(m:B) RETURN DISTINCT m.v AS v ORDER BY v", Uses::Ends},
    {"MATCH (a)-[:R*1..]->(m:A) RETURN collect(DISTINCT m), collect(DISTINCT m.v)", Uses::Ends},
    {"MATCH (a:B)-[:R|S*1..3]->(m) RETURN a, min(m.v), max(m.v), sum(DISTINCT m.w)", Uses::Ends},
    {"UNWIND [1, null, 2, 1] AS i MATCH (a:A)-[:S*1..2]->(m) WHERE id(a) = i RETURN i, collect(DISTINCT m)", Uses::Ends},
    {"MATCH (a:A), (b:B) MATCH (a)-[:R*1..3]->(b) RETURN DISTINCT a, b", Uses::Ends},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:S]->(x) WITH x MATCH (x)-[:R*1..2]->(m) RETURN DISTINCT m", Uses::Ends},
    {"MATCH (a:A)-[:R*2..2]->(m) RETURN DISTINCT m", Uses::Neither},
    {"MATCH (a:A)-[:R*1..3]-(m) RETURN count(DISTINCT m)", Uses::Neither},
    {"MATCH (a:A)-[r:R*1..3]->(m) RETURN DISTINCT m", Uses::Neither},
    {"MATCH (a:A)-[:R*1..3]->(m) RETURN count(m)", Uses::Neither},
    {"MATCH (a:A)-[:R*1..3]->(m) RETURN DISTINCT m.v + 1", Uses::Neither},
    {"MATCH (a:A)-[:R*1..3]->(m) RETURN m", Uses::Neither},
    {"MATCH (a:A)-[:R]->(b)-[:R*1..3]->(m) RETURN DISTINCT m", Uses::Neither},
};

EvalResult<PlannedQuery> plan_with(const std::string& text, const GraphStore& store, bool shortcuts) {
  auto parsed = parse_query(text);
  if (!parsed) return std::unexpected(ExecutionError::planning(parsed.error().to_string()));
  Planner settings;
  settings.row_shortcuts = shortcuts;
  return plan_query(settings, *parsed, store);
}

// The columns and the rows in order, or the error.
std::string outcome(const std::string& text, const GraphStore& store, bool shortcuts,
                    std::string* plan_text = nullptr) {
  auto planned = plan_with(text, store, shortcuts);
  if (!planned) return "error: " + planned.error().to_string();
  if (plan_text != nullptr) *plan_text = explain(*planned);
  auto rows = run_rows(*planned, store);
  if (!rows) return "error: " + rows.error().to_string();
  return joined(planned->columns, ", ") + ": " + joined(*rows, " | ");
}

bool plan_uses(const std::string& plan, Uses uses) {
  const bool count = plan.find("ExpandCount(") != std::string::npos;
  const bool ends = plan.find("VarLengthEnds(") != std::string::npos;
  switch (uses) {
    case Uses::Count: return count && !ends;
    case Uses::Ends: return ends && !count;
    case Uses::Neither: return !count && !ends;
  }
  return false;
}

RandomGraph random_graph(std::mt19937& rng) {
  RandomGraph g;
  const int nodes = std::uniform_int_distribution<int>(1, 8)(rng);
  for (int i = 0; i < nodes; ++i) {
    RandomGraph::NodeRec n;
    n.label = std::uniform_int_distribution<int>(0, 1)(rng);
    if (rng() % 4 != 0) n.v = std::uniform_int_distribution<int64_t>(1, 3)(rng);
    if (rng() % 2 != 0) n.w = std::uniform_int_distribution<int64_t>(1, 4)(rng);
    g.nodes.push_back(n);
  }
  const int edges = std::uniform_int_distribution<int>(0, 2 * nodes + 2)(rng);
  std::uniform_int_distribution<int> node(0, nodes - 1);
  for (int i = 0; i < edges; ++i) {
    RandomGraph::EdgeRec e;
    e.source = node(rng);
    // Self-loops and parallel relationships come often.
    e.target = rng() % 6 == 0 ? e.source : node(rng);
    e.type = std::uniform_int_distribution<int>(0, 1)(rng);
    g.edges.push_back(e);
    if (rng() % 8 == 0) g.edges.push_back(e);
  }
  return g;
}

TEST(RowShortcuts, SameRowsAsEveryRowMadeOnRandomGraphs) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 60; ++round) {
    GraphStore store;
    build_store(random_graph(rng), store);
    // Some relationships deleted: their entries are gone, their ids free.
    if (round % 3 == 0 && store.edge_count() > 0) {
      for (uint64_t id = 1; id <= store.edge_count() + 2; id += 3) (void)store.delete_edge(EdgeId{id});
    }
    for (const ShortcutCase& c : kCases) {
      SCOPED_TRACE(std::string(c.query) + " (round " + std::to_string(round) + ")");
      std::string plan;
      const std::string fast = outcome(c.query, store, true, &plan);
      EXPECT_TRUE(plan_uses(plan, c.uses)) << plan;
      EXPECT_EQ(fast, outcome(c.query, store, false));
    }
  }
}

// A graph where trails and shortest walks part ways: a walk back over the
// relationship it came by, a triangle, a self-loop, parallel relationships.
TEST(RowShortcuts, TrailsAgainstShortestWalks) {
  GraphStore store;
  RandomGraph g;
  for (int i = 0; i < 6; ++i) g.nodes.push_back({i % 2, i + 1, std::nullopt});
  // 1->2, 2->3, 3->1 (a triangle), 3->4, 4->4 (self-loop), 4->5 twice, 5->6.
  for (auto [s, t] : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 3}, {3, 4}, {3, 4}, {4, 5}}) {
    g.edges.push_back({s, t, 0});
  }
  build_store(g, store);
  struct Expected {
    const char* query;
    const char* rows;
  };
  const Expected expected[] = {
      // The start again after the triangle, in the order the paths reach it.
      {"MATCH (a {v: 1})-[:R*1..3]->(m) RETURN DISTINCT m.v AS v", "v: Integer(2) | Integer(3) | Integer(1) | Integer(4)"},
      {"MATCH (a {v: 1})-[:R*1..2]->(m) RETURN DISTINCT m.v AS v", "v: Integer(2) | Integer(3)"},
      {"MATCH (a {v: 1})-[:R*0..9]->(m) RETURN count(DISTINCT m) AS c", "c: Integer(6)"},
      {"MATCH (a {v: 4})-[:R*1..1]->(m) RETURN DISTINCT m.v AS v", "v: Integer(4) | Integer(5)"},
      {"MATCH (a {v: 6})-[:R*0..2]-(m) RETURN DISTINCT m.v AS v", "v: Integer(6) | Integer(5) | Integer(4)"},
      // Hops: 1->2->3 then 3->1, 3->4; the second hop from 2 only.
      {"MATCH (a {v: 1})-[:R]->()-[:R]->()-[:R]->(b) RETURN count(*) AS c", "c: Integer(2)"},
      // Both ways from 4: the self-loop once, 3 and the two to 5.
      {"MATCH (a {v: 4})-[:R]-(b) RETURN count(*) AS c", "c: Integer(4)"},
      // 4-4 then 4-4 again is the same relationship: not counted.
      {"MATCH (a {v: 4})-[:R]-(x)-[:R]-(b) WHERE x.v = 4 RETURN count(*) AS c", "c: Integer(3)"},
      // 4-4: 3 more; 4-5 (either): 5-6 and the other 4-5; 4-3: 3-1 and 2-3.
      {"MATCH (a {v: 4})-[:R]-()-[:R]-(b) RETURN count(*) AS c", "c: Integer(9)"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.query);
    EXPECT_EQ(outcome(e.query, store, true), e.rows);
    EXPECT_EQ(outcome(e.query, store, false), e.rows);
  }
}

TEST(RowShortcuts, ErrorsAreThoseOfEveryRowMade) {
  GraphStore store;
  RandomGraph g;
  g.nodes.push_back({0, 1, std::nullopt});
  g.edges.push_back({0, 0, 0});
  build_store(g, store);
  const char* const queries[] = {
      "UNWIND [1] AS x MATCH (x)-[:R]->(y) RETURN count(*)",
      "MATCH (a:A) WITH a, 1 AS x MATCH (a)-[:R]->(b) WITH x AS b MATCH (b)-[:R]->(c) RETURN count(*)",
      "UNWIND [1] AS x MATCH (x)-[:R*1..2]->(y) RETURN DISTINCT y",
      "MATCH (a:A)-[:R]->(b) WITH a, 'b' AS m MATCH (a)-[:R*0..2]->(m) RETURN DISTINCT m",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const std::string fast = outcome(query, store, true);
    EXPECT_EQ(fast.rfind("error: ", 0), 0u) << fast;
    EXPECT_EQ(fast, outcome(query, store, false));
  }
}

// A cancel asked for before the run stops a count and a search of nodes.
// The search has one input row, so only its own loop runs long enough to
// look at the flag.
TEST(RowShortcuts, CancelStopsTheShortcuts) {
  GraphStore store;
  RandomGraph g;
  const int n = 30'000;
  for (int i = 0; i < n; ++i) g.nodes.push_back({0, i == 0 ? std::optional<int64_t>(0) : std::nullopt, std::nullopt});
  for (int i = 0; i + 1 < n; ++i) g.edges.push_back({i, i + 1, 0});
  build_store(g, store);
  const std::pair<const char*, Uses> queries[] = {
      {"MATCH (a {v: 0})-[:R*0..]->(m) RETURN count(DISTINCT m)", Uses::Ends},
      {"MATCH (a:A)-[:R]->(b) RETURN count(*)", Uses::Count},
  };
  for (const auto& [query, uses] : queries) {
    SCOPED_TRACE(query);
    std::string plan;
    const std::string count = uses == Uses::Ends ? std::to_string(n) : std::to_string(n - 1);
    EXPECT_EQ(outcome(query, store, true, &plan), std::string(uses == Uses::Ends ? "count(DISTINCT m)" : "count()") +
                                                      ": Integer(" + count + ")");
    EXPECT_TRUE(plan_uses(plan, uses)) << plan;
    CancelFlag cancelled{true};
    CallCancelScope scope(cancelled);
    EXPECT_EQ(outcome(query, store, true), "error: Runtime error: Query cancelled");
  }
}

}  // namespace
}  // namespace kestravel::planner_test
