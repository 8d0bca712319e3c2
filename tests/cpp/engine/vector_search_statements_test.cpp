// SEARCH and db.index.vector.queryNodes through the engine, with the rows or
// the error each statement gives on every path: the read path as the client
// runs it (rows handed to a sink, plans kept between calls), the read path
// without a sink and the write path. The query vector is an expression:
// a literal, a parameter, a value computed once, or one read from the rows
// before the MATCH, which runs the search once per row.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <span>
#include <string>
#include <vector>

#include "../../shared/result_text.h"
#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel {
namespace {

using testing::result_text;

// The rows handed over, as result_text writes a result.
class TextSink final : public RowSink {
 public:
  void begin(const std::vector<std::string>& columns) override {
    columns_ = columns;
    text = testing::columns_text(columns);
    first_ = true;
  }
  void add_rows(std::span<const Record> rows) override {
    for (const Record& row : rows) {
      testing::append_row_text(text, columns_, row, first_);
      first_ = false;
    }
  }
  std::string text;

 private:
  std::vector<std::string> columns_;
  bool first_ = true;
};

struct Case {
  const char* statement;
  // The result's text, or the error's when it starts with "!".
  const char* expected;
};

// :V nodes i = 1..5 with e = [i, 0] in the L2 index V_e, each -[:NEXT]->
// the next; :Q nodes k = 1 (e = [1, 0]), which -[:SEES]-> every :V, and
// k = 2 (e = [4.4, 0]).
class VectorSearchStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    write("CREATE VECTOR INDEX v FOR (p:V) ON (p.e) OPTIONS {dimensions: 2, similarity: 'l2'}");
    write("UNWIND range(1, 5) AS i CREATE (:V {i: i, e: [toFloat(i), 0.0]})");
    write("MATCH (a:V), (b:V) WHERE b.i = a.i + 1 CREATE (a)-[:NEXT]->(b)");
    write("CREATE (:Q {k: 1, e: [1.0, 0.0]}), (:Q {k: 2, e: [4.4, 0.0]})");
    write("MATCH (m:Q {k: 1}), (n:V) CREATE (m)-[:SEES]->(n)");
  }

  void write(std::string_view text) {
    auto r = engine_.execute_script_mut(text, store_, "default", {});
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
  }

  // The statement's outcome on each path, which must agree, twice on the
  // kept-plan path (planned, then from the kept plan).
  void check(const std::vector<Case>& cases, const PropertyMap& params = {}) {
    for (const Case& c : cases) {
      for (int run = 0; run < 2; ++run) {
        TextSink sink;
        auto kept = engine_.execute_script(c.statement, store_, params, &sink);
        EXPECT_EQ(kept ? sink.text : absl::StrCat("!", kept.error().to_string()), c.expected) << c.statement << " (kept plan)";
      }
      auto read = engine_.execute_script(c.statement, store_, params);
      EXPECT_EQ(read ? result_text(*read) : absl::StrCat("!", read.error().to_string()), c.expected) << c.statement << " (read)";
      auto written = engine_.execute_script_mut(c.statement, store_, "default", params);
      EXPECT_EQ(written ? result_text(*written) : absl::StrCat("!", written.error().to_string()), c.expected)
          << c.statement << " (write)";
    }
  }

  QueryEngine engine_;
  GraphStore store_;
};

TEST_F(VectorSearchStatements, TheQueryVectorIsAnExpression) {
  PropertyMap params{{"q", PropertyValue(PropertyValue::Array{PropertyValue(2.9), PropertyValue(0.0)})},
                     {"none", PropertyValue()}};
  check({
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [2.9, 0.0] LIMIT 2) RETURN n.i AS i",
       "i: Integer(3) | Integer(2)"},
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR $q LIMIT 2) RETURN n.i AS i", "i: Integer(3) | Integer(2)"},
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [1.0 + 1.9, 0.0] LIMIT 2) RETURN n.i AS i",
       "i: Integer(3) | Integer(2)"},
      {"WITH [2.9, 0.0] AS v MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR v LIMIT 2) RETURN n.i AS i",
       "i: Integer(3) | Integer(2)"},
      // A null query finds nothing.
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR $none LIMIT 2) RETURN n.i AS i", "i:"},
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR 'near' LIMIT 2) RETURN n.i AS i",
       "!Runtime error: SEARCH query vector must be a vector or a list of numbers, got 'near'"},
  },
        params);
}

// The count after LIMIT is an Integer literal or a parameter; a parameter
// the call did not give is refused as every missing parameter is.
TEST_F(VectorSearchStatements, TheLimitIsALiteralOrAParameter) {
  PropertyMap params{{"k", PropertyValue(int64_t{2})}, {"text", PropertyValue("2")}};
  check({
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [2.9, 0.0] LIMIT $k) RETURN n.i AS i",
       "i: Integer(3) | Integer(2)"},
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [2.9, 0.0] LIMIT $missing) RETURN n.i AS i",
       "!Runtime error: Unresolved parameter: $missing"},
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [2.9, 0.0] LIMIT $text) RETURN n.i AS i",
       "!Planning error: SEARCH LIMIT must be an integer, written as a literal or a parameter"},
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [2.9, 0.0] LIMIT 1 + 1) RETURN n.i AS i",
       "!Planning error: SEARCH LIMIT must be an integer, written as a literal or a parameter"},
  },
        params);
}

TEST_F(VectorSearchStatements, AQueryReadFromTheRowsSearchesOncePerRow) {
  check({
      {"MATCH (m:Q) MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR m.e LIMIT 1) RETURN m.k AS k, n.i AS i "
       "ORDER BY k",
       "k, i: Integer(1), Integer(1) | Integer(2), Integer(4)"},
      {"UNWIND [[0.9, 0.0], null, [5.2, 0.0]] AS q MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR q LIMIT 1) "
       "SCORE AS s RETURN q[0] AS x, n.i AS i, s > 0.8 AS near",
       "x, i, near: Float(0.9), Integer(1), Boolean(true) | Float(5.2), Integer(5), Boolean(true)"},
      // The rest of the pattern grows from each row's nodes.
      {"MATCH (m:Q {k: 1}) MATCH (n:V)-[:NEXT]->(o) SEARCH n IN (VECTOR INDEX V_e FOR m.e LIMIT 2) "
       "RETURN n.i AS i, o.i AS j",
       "i, j: Integer(1), Integer(2) | Integer(2), Integer(3)"},
      // A node the rows bind next to the searched one: the search still
      // finds it, and the relationship is then checked.
      {"MATCH (m:Q {k: 1}) MATCH (m)-[:SEES]->(n:V) SEARCH n IN (VECTOR INDEX V_e FOR m.e LIMIT 2) "
       "RETURN n.i AS i",
       "i: Integer(1) | Integer(2)"},
      {"MATCH (m:Q {k: 1}) MATCH (m)-[:SEES]->(n:V) SEARCH n IN (VECTOR INDEX V_e FOR [4.9, 0.0] LIMIT 2) "
       "RETURN n.i AS i",
       "i: Integer(5) | Integer(4)"},
      {"MATCH (m:Q) OPTIONAL MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR m.e LIMIT 1) WHERE n.i > 3 "
       "RETURN m.k AS k, n.i AS i ORDER BY k",
       "k, i: Integer(1), null | Integer(2), Integer(4)"},
      {"MATCH (m:Q) WITH m.k AS k, m.e AS e MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR e LIMIT 1) "
       "RETURN k, n.i AS i ORDER BY k",
       "k, i: Integer(1), Integer(1) | Integer(2), Integer(4)"},
      {"MATCH (m:Q) WITH m, 'near' AS e MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR e LIMIT 1) RETURN n",
       "!Runtime error: SEARCH query vector must be a vector or a list of numbers, got 'near'"},
      {"MATCH (m:Q) MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR m LIMIT 1) RETURN n",
       "!Runtime error: SEARCH query vector must be a vector or a list of numbers, got a node"},
  });
}

TEST_F(VectorSearchStatements, AQueryReadingWhatItsOwnMatchBindsIsRefused) {
  check({
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR n.e LIMIT 2) RETURN n.i AS i",
       "!Semantic error: SEARCH query vector reads n, which its own MATCH binds: it can read only what the "
       "clauses before the MATCH bind"},
      {"MATCH (n:V), (m:Q) SEARCH n IN (VECTOR INDEX V_e FOR m.e LIMIT 1) RETURN n.i AS i",
       "!Semantic error: SEARCH query vector reads m, which its own MATCH binds: it can read only what the "
       "clauses before the MATCH bind"},
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [s, 0.0] LIMIT 1) SCORE AS s RETURN n.i AS i",
       "!Semantic error: SEARCH query vector reads s, which its own MATCH binds: it can read only what the "
       "clauses before the MATCH bind"},
      // The same node bound by an earlier MATCH: read from the rows.
      {"MATCH (m:Q {k: 2}) MATCH (n:V), (m) SEARCH n IN (VECTOR INDEX V_e FOR m.e LIMIT 1) RETURN n.i AS i",
       "i: Integer(4)"},
  });
}

TEST_F(VectorSearchStatements, TheIndexIsTheOneNamed) {
  write("CREATE VECTOR INDEX w FOR (p:W) ON (p.f) OPTIONS {dimensions: 2}");
  check({
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX nope FOR [1.0, 0.0] LIMIT 1) RETURN n",
       "!Planning error: No vector index named nope (a vector index is named after its label and property: V_e, "
       "W_f)"},
      // The name CREATE VECTOR INDEX was given is not kept.
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX v FOR [1.0, 0.0] LIMIT 1) RETURN n",
       "!Planning error: No vector index named v (a vector index is named after its label and property: V_e, "
       "W_f)"},
      // Another label's index: its nodes that carry the node's labels.
      {"MATCH (n:V) SEARCH n IN (VECTOR INDEX W_f FOR [1.0, 0.0] LIMIT 1) RETURN n", "n:"},
      {"MATCH (n) SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT 1) RETURN n.i AS i", "i: Integer(1)"},
  });
}

TEST(VectorSearchIndexNames, NoIndexAtAll) {
  QueryEngine engine;
  GraphStore store;
  auto r = engine.execute("MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR [1.0, 0.0] LIMIT 1) RETURN n", store);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Planning error: No vector index named V_e (there is no vector index)");
}

TEST_F(VectorSearchStatements, QueryNodesRefusesAPairWithoutAnIndex) {
  check({
      {"CALL db.index.vector.queryNodes('V', 'e', [1.0, 0.0], 1) YIELD node RETURN node.i AS i", "i: Integer(1)"},
      {"CALL db.index.vector.queryNodes('V', 'x', [1.0, 0.0], 1) YIELD node RETURN node",
       "!Runtime error: No vector index on :V(x)"},
      {"CALL db.index.vector.queryNodes('Q', 'e', [1.0, 0.0], 1) YIELD node RETURN node",
       "!Runtime error: No vector index on :Q(e)"},
      {"MATCH (m:Q) CALL db.index.vector.queryNodes('Q', 'e', m.e, 1) YIELD node RETURN node",
       "!Runtime error: No vector index on :Q(e)"},
  });
}

TEST_F(VectorSearchStatements, AWriteAfterASearchPerRow) {
  write("MATCH (m:Q) MATCH (n:V) SEARCH n IN (VECTOR INDEX V_e FOR m.e LIMIT 1) SET n.near = m.k");
  TextSink sink;
  ASSERT_TRUE(engine_.execute_script("MATCH (n:V) WHERE n.near IS NOT NULL RETURN n.i AS i, n.near AS k ORDER BY i",
                                     store_, {}, &sink));
  EXPECT_EQ(sink.text, "i, k: Integer(1), Integer(1) | Integer(4), Integer(2)");
}

}  // namespace
}  // namespace kestravel
