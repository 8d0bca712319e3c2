// Whole statements that once went wrong under the query fuzz target
// (tests/fuzz/query_fuzz.cpp), run end to end through the engine, each with
// the store checked afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../shared/store_invariants.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

// Runs the statements on the write path, each of which must succeed; the
// rows of the last.
std::vector<Record> run_all(const QueryEngine& engine, GraphStore& store,
                            const std::vector<std::string>& statements) {
  std::vector<Record> rows;
  for (const std::string& s : statements) {
    auto r = engine.execute_mut(s, store, "default");
    EXPECT_TRUE(r.has_value()) << s << ": " << r.error().to_string();
    if (r) {
      // Kept past the result, which holds the rows' layout.
      rows.clear();
      for (const Record& row : r->rows) rows.push_back(row.detached());
    }
    for (const std::string& p : testing::store_problems(store)) ADD_FAILURE() << s << ": " << p;
  }
  return rows;
}

int64_t integer_of(const std::vector<Record>& rows, const char* name) {
  if (rows.size() != 1 || rows[0].get(name) == nullptr) return -1;
  return rows[0].get(name)->as_property().as_integer();
}

TEST(QueryFuzzRegressions, ConstraintOnStoredNodesKeepsIndexScansWhole) {
  QueryEngine engine;
  GraphStore store;
  auto rows = run_all(engine, store,
                      {"CREATE (:P {k: 'a'}), (:P {k: 'b'}), (:P)",
                       "CREATE CONSTRAINT ON (p:P) ASSERT p.k IS UNIQUE",
                       "MATCH (p:P) WHERE p.k >= 'a' RETURN count(*) AS c"});
  EXPECT_EQ(integer_of(rows, "c"), 2);
  rows = run_all(engine, store, {"MATCH (p:P {k: 'b'}) RETURN count(*) AS c"});
  EXPECT_EQ(integer_of(rows, "c"), 1);
}

// CREATE VECTOR INDEX takes the numbers of a mixed list; a later write of
// another value takes the node out again.
TEST(QueryFuzzRegressions, VectorIndexEntryOfAMixedListGoesWithItsValue) {
  QueryEngine engine;
  GraphStore store;
  run_all(engine, store,
          {"CREATE (:D {e: [1, 'x', 2.5]}), (:D {e: [0.5, null, 1]})",
           "CREATE VECTOR INDEX v FOR (d:D) ON (d.e) OPTIONS {dimensions: 2}",
           "MATCH (d:D) WHERE d.e[0] = 1 SET d.e = 'text'",
           "MATCH (d:D) WHERE d.e[0] = 0.5 REMOVE d.e"});
}

// A clause that adds relationships to a node its own MATCH walks: the reads
// end before the writes start, so the statement ends and adds exactly one
// relationship per matched row.
TEST(QueryFuzzRegressions, CreateOverItsOwnExpansionEnds) {
  QueryEngine engine;
  GraphStore store;
  run_all(engine, store, {"CREATE (t:Tag), (c:City:Tag), (c)-[:R]->(c), (t)-[:R]->(c), (c)-[:R]->(t)"});
  auto before = run_all(engine, store,
                        {"MATCH (:Tag)-[r2]->(n3:City)-[r4]->(:Tag) WHERE r2 <> r4 RETURN count(*) AS c"});
  const int64_t matched = integer_of(before, "c");
  ASSERT_GT(matched, 0);
  run_all(engine, store, {"MATCH (n0) MATCH (:Tag)-[r2]->(n3:City)-[r4]->(:Tag) CREATE (n3)-[:KNOWS]->(n3)"});
  auto knows = run_all(engine, store, {"MATCH ()-[k:KNOWS]->() RETURN count(k) AS c"});
  EXPECT_EQ(integer_of(knows, "c"), matched * 2);  // one per row: two nodes for n0
}

}  // namespace
}  // namespace kestravel
