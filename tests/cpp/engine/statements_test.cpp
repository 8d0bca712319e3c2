// Statements run end to end through the engine: parsing, planning and both
// executors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"
#include "query/engine/plan_text.h"
#include "vector/manager.h"

namespace kestravel {
namespace {

using namespace std::chrono_literals;

// The integers a result binds to `column`, row by row (-1 for anything else).
std::vector<int64_t> ints(const ExecutionResult& result, std::string_view column) {
  std::vector<int64_t> out;
  for (const Record& row : result.rows) {
    const Value* v = row.get(column);
    // The null check comes first because `get` may find no such column. Writing -1 instead of
    // skipping keeps one entry per row, so a missing or non-integer value shows up as a mismatch
    // at its own position.
    bool is_int = v != nullptr && v->is_property() && v->as_property().is_integer();
    out.push_back(is_int ? v->as_property().as_integer() : -1);
  }
  return out;
}

// Expects the shape of an EXPLAIN or PROFILE result: one column named "plan" and one row holding
// the text. Anything but one row gives "", so callers that compare or search the text fail without
// indexing into an empty result.
std::string plan_text_of(const ExecutionResult& result) {
  EXPECT_EQ(result.columns, std::vector<std::string>{"plan"});
  if (result.rows.size() != 1) return "";
  const Value* v = result.rows[0].get("plan");
  return v != nullptr && v->is_property() ? std::string(v->as_property().as_string()) : "";
}

// Serves two purposes: a value for `$p`, and a non-empty map that lacks `$q`, which the tests of
// unresolved parameters need.
PropertyMap params_p5() {
  PropertyMap params;
  params.emplace("p", PropertyValue(int64_t{5}));
  return params;
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty store. `read`
// and `read_error` run a script on the read path, `write` and `write_error` on the write path.
// Both paths share the one store, so a test can write and then read back.
class Statements : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. After a failure the caller gets an empty result, so callers that index into rows must
  // check the row count first.
  ExecutionResult read(std::string_view text, const PropertyMap& params = {}) {
    auto r = engine_.execute_script(text, store_, params);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : ExecutionResult{};
  }
  ExecutionResult write(std::string_view text, const PropertyMap& params = {}) {
    auto r = engine_.execute_script_mut(text, store_, "default", params);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : ExecutionResult{};
  }
  // Returns the whole message, prefix included, for exact comparison. An unexpected success is
  // reported here and gives "", which no expected message equals.
  std::string read_error(std::string_view text, const PropertyMap& params = {}) {
    auto r = engine_.execute_script(text, store_, params);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? "" : r.error().to_string();
  }
  // A failed script may still have changed the store, so callers check the node count after this
  // as well.
  std::string write_error(std::string_view text, const PropertyMap& params = {}) {
    auto r = engine_.execute_script_mut(text, store_, "default", params);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? "" : r.error().to_string();
  }
  // A node with the label and the property v.
  void node(std::string_view label, int64_t v) {
    PropertyMap props;
    props.emplace("v", PropertyValue(v));
    Label labels[] = {Label(std::string(label))};
    // A fatal failure here leaves this helper but not the test that called it, which runs on with
    // the node missing.
    ASSERT_TRUE(store_.create_node_with("default", labels, std::move(props)).has_value());
  }
  // One node :A {v: 1} and one node :B {v: 1}.
  void two_nodes() {
    // Both nodes carry the same v on purpose: the UNION tests need two parts that produce equal
    // rows.
    node("A", 1);
    node("B", 1);
  }

  QueryEngine engine_;
  GraphStore store_;
};

// The statistics text of a store holding :A {v: 1} and :B {v: 1}.
constexpr const char* kTwoNodeStatistics =
    "Graph Statistics:\n"
    "  Total nodes: 2\n"
    "  Total edges: 0\n"
    "  Avg out-degree: 0.00\n"
    "  Labels:\n"
    "    :A = 1 nodes\n"
    "    :B = 1 nodes\n"
    "  Edge types:\n";


TEST_F(Statements, ScriptReturnsTheLastStatementsRows) {
  node("N", 1);
  node("N", 2);
  // The ORDER BY makes the row order certain, so the result can be compared as a list.
  ExecutionResult r = read("MATCH (n) RETURN n.v AS a; MATCH (m) RETURN m.v AS b ORDER BY b");
  EXPECT_EQ(r.columns, std::vector<std::string>{"b"});
  EXPECT_EQ(ints(r, "b"), (std::vector<int64_t>{1, 2}));
}

TEST_F(Statements, WriteScriptStopsAtTheFirstErrorAndKeepsEarlierChanges) {
  // The third statement does not parse, yet the two before it have already run, which gives the
  // count of 2 below. The last CREATE is never reached.
  std::string error = write_error("CREATE (:N); CREATE (:N); RETURN (; CREATE (:N)");
  // The prefix alone is compared, which leaves the parser free to word the rest.
  EXPECT_TRUE(error.starts_with("Parse error: ")) << error;
  EXPECT_EQ(store_.node_count(), 2u);
  // An error of running a statement ends the script the same way.
  EXPECT_EQ(write_error("CREATE (:N); MATCH (n) WHERE n.v = $q RETURN n; CREATE (:N)", params_p5()),
            "Runtime error: Unresolved parameter: $q");
  // One more than before: the CREATE ahead of the failing MATCH stays, the one after it does not
  // run.
  EXPECT_EQ(store_.node_count(), 3u);
  // Statements run in order: the count sees the creation before it.
  ExecutionResult r = write("CREATE (:N); MATCH (n:N) RETURN count(n) AS c");
  // The three nodes kept so far plus the one this script creates.
  EXPECT_EQ(ints(r, "c"), std::vector<int64_t>{4});
}

TEST_F(Statements, CommentsAndEscapedQuotes) {
  // The C++ literal hands the parser `\'`, which must not end the string. The first `//` is
  // therefore text inside the quotes, while the second starts a comment.
  ExecutionResult r = read("RETURN 'it\\'s // x' AS s // trailing note");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].get("s")->as_property().as_string(), "it's // x");
  // Neither semicolon splits the script, as both stand in comments. The line comment also swallows
  // `RETURN 2`, so the single row is 1.
  EXPECT_EQ(ints(read("RETURN /* a ; b */ 1 AS x // ; RETURN 2"), "x"), std::vector<int64_t>{1});
}

TEST_F(Statements, ParametersReachEveryClause) {
  node("N", 5);
  node("N", 6);
  node("N", 7);
  PropertyMap params = params_p5();
  params.emplace("n", PropertyValue(int64_t{2}));
  params.emplace("xs", PropertyValue(PropertyValue::Array{PropertyValue(int64_t{3}),
                                                          PropertyValue(int64_t{4})}));
  // A map parameter, so that `$m.k` exercises property access on a parameter.
  PropertyMap m;
  m.emplace("k", PropertyValue(int64_t{8}));
  params.emplace("m", PropertyValue(m));
  EXPECT_EQ(ints(read("MATCH (n) WHERE n.v = $p RETURN n.v AS v", params), "v"),
            std::vector<int64_t>{5});
  EXPECT_EQ(ints(read("MATCH (n {v: $p}) RETURN n.v AS v", params), "v"), std::vector<int64_t>{5});
  EXPECT_EQ(ints(read("MATCH (n) RETURN n.v AS v ORDER BY v LIMIT $n", params), "v"),
            (std::vector<int64_t>{5, 6}));
  // The count is an expression: 2 - 1 = 1 row is skipped, leaving 6 and 7.
  EXPECT_EQ(ints(read("MATCH (n) RETURN n.v AS v ORDER BY v SKIP $n - 1", params), "v"),
            (std::vector<int64_t>{6, 7}));
  EXPECT_EQ(ints(read("UNWIND $xs AS x RETURN x", params), "x"), (std::vector<int64_t>{3, 4}));
  EXPECT_EQ(ints(read("RETURN $m.k AS k", params), "k"), std::vector<int64_t>{8});
  // The three rows of n each meet the one m with v = 5, giving three equal rows that DISTINCT
  // reduces to one.
  EXPECT_EQ(ints(read("MATCH (n) WITH n MATCH (m) WHERE m.v = $p RETURN DISTINCT m.v AS v", params),
                 "v"),
            std::vector<int64_t>{5});
  // The parameter stands in the second part only. The expected order also fixes that the first
  // part's rows come first.
  EXPECT_EQ(
      ints(read("MATCH (n) WHERE n.v = 6 RETURN n.v AS v UNION MATCH (m) WHERE m.v = $p RETURN m.v AS v",
                params),
           "v"),
      (std::vector<int64_t>{6, 5}));
  // Written into a created node's properties on the write path.
  write("CREATE (:P {v: $p, xs: $xs})", params);
  // No parameters are passed here, so the 5 must come from the stored property. The label keeps
  // out the :N node that also has v = 5.
  EXPECT_EQ(ints(read("MATCH (n:P) RETURN size(n.xs) AS s, n.v AS v"), "v"), std::vector<int64_t>{5});
}

// Every kind of value comes back out of the statement as it went in.
TEST_F(Statements, ParametersKeepTheirKinds) {
  PropertyMap inner;
  inner.emplace("a", PropertyValue(int64_t{1}));
  const std::vector<PropertyValue> values = {
      PropertyValue("text"),
      PropertyValue(int64_t{-3}),
      PropertyValue(2.5),
      PropertyValue(true),
      PropertyValue(DateTime{1700000000000}),
      PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1}), PropertyValue("b")}),
      PropertyValue(inner),
      PropertyValue(PropertyValue::Vector{0.5f, 1.5f}),
      PropertyValue(Duration{1, 2, 3, 4}),
      PropertyValue(),
  };
  for (const PropertyValue& value : values) {
    PropertyMap params;
    params.emplace("x", value);
    ExecutionResult r = read("RETURN $x AS x", params);
    ASSERT_EQ(r.rows.size(), 1u) << value.fmt_debug();
    const Value* got = r.rows[0].get("x");
    ASSERT_NE(got, nullptr);
    // The row holds a Value, so it is turned back into a property value before the two debug texts
    // are compared.
    EXPECT_EQ(got->to_property().fmt_debug(), value.fmt_debug());
  }
}

// Procedure arguments given as parameters reach the procedure as literals.
TEST_F(Statements, ParametersAsProcedureArguments) {
  ASSERT_TRUE(store_.create_vector_index("Doc", "emb", 2, DistanceMetric::Cosine).has_value());
  for (int64_t v : {1, 2}) {
    PropertyMap props;
    props.emplace("v", PropertyValue(v));
    // Node 1 gets [1, 0] and node 2 gets [0, 1], at right angles, so the nearest one is never in
    // doubt.
    props.emplace("emb", PropertyValue(PropertyValue::Vector{v == 1 ? 1.0f : 0.0f,
                                                             v == 1 ? 0.0f : 1.0f}));
    Label labels[] = {Label("Doc")};
    ASSERT_TRUE(store_.create_node_with("default", labels, std::move(props)).has_value());
  }
  PropertyMap params;
  params.emplace("label", PropertyValue("Doc"));
  // An array of doubles, not a Vector, which the procedure has to accept as the query. Its cosine
  // with node 1 is about 0.99 and with node 2 about 0.11, so k = 1 yields node 1.
  params.emplace("query", PropertyValue(PropertyValue::Array{PropertyValue(0.9), PropertyValue(0.1)}));
  params.emplace("k", PropertyValue(int64_t{1}));
  ExecutionResult r = read(
      "CALL db.index.vector.queryNodes($label, 'emb', $query, $k) YIELD node RETURN node.v AS v",
      params);
  EXPECT_EQ(ints(r, "v"), std::vector<int64_t>{1});
}

TEST_F(Statements, UnresolvedParameters) {
  // The store is still empty, so no row can have evaluated the WHERE. With a non-empty parameter
  // map the missing name is reported even so.
  EXPECT_EQ(read_error("MATCH (n) WHERE n.v = $q RETURN n", params_p5()),
            "Runtime error: Unresolved parameter: $q");
  // Without any parameter the tree is run as it is: no row, no evaluation.
  EXPECT_TRUE(read("MATCH (n) WHERE n.v = $q RETURN n").rows.empty());
  // With one node to filter, the WHERE is evaluated and `$q` fails there, with the same message as
  // above.
  node("N", 1);
  EXPECT_EQ(read_error("MATCH (n) WHERE n.v = $q RETURN n"),
            "Runtime error: Unresolved parameter: $q");
}

TEST_F(Statements, ReadPathRefusesWrites) {
  const std::string refusal = "Runtime error: Read-only query refused: the statement changes the graph";
  EXPECT_EQ(read_error("CREATE (n)"), refusal);
  // The refusal must come before anything runs, not after the node was made.
  EXPECT_EQ(store_.node_count(), 0u);
  // EXPLAIN of a writing statement is accepted on the read path, because it returns the plan and
  // leaves the graph unchanged.
  ExecutionResult explained = read("EXPLAIN CREATE (n)");
  EXPECT_FALSE(plan_text_of(explained).empty());
  EXPECT_EQ(store_.node_count(), 0u);
}

TEST_F(Statements, ReadPathRefusesAWritingUnionPart) {
  two_nodes();
  // The first part only reads, so looking at it alone would let the CREATE in the second through.
  EXPECT_EQ(read_error("MATCH (n:A) RETURN n.v AS v UNION CREATE (m:C {v: 2}) RETURN m.v AS v"),
            "Runtime error: Read-only query refused: the statement changes the graph");
  EXPECT_EQ(store_.node_count(), 2u);
}

TEST_F(Statements, UnionCombinationAndDuplicates) {
  two_nodes();
  // Both paths must give the same rows and the same planning errors, so each check runs once on
  // either.
  for (bool on_write_path : {false, true}) {
    auto run = [&](std::string_view text) { return on_write_path ? write(text) : read(text); };
    auto fail = [&](std::string_view text) {
      return on_write_path ? write_error(text) : read_error(text);
    };
    SCOPED_TRACE(on_write_path ? "write path" : "read path");
    EXPECT_EQ(run("MATCH (n:A) RETURN n.v AS v UNION MATCH (m:B) RETURN m.v AS v").rows.size(), 1u);
    EXPECT_EQ(run("MATCH (n:A) RETURN n.v AS v UNION ALL MATCH (m:B) RETURN m.v AS v").rows.size(),
              2u);
    // Whole rows are compared: (1, 1) from each part collapses into one.
    EXPECT_EQ(run("MATCH (n:A) RETURN n.v AS a, n.v AS b UNION MATCH (m:B) RETURN m.v AS a, m.v AS b")
                  .rows.size(),
              1u);
    EXPECT_EQ(fail("MATCH (n:A) RETURN n.v AS v UNION MATCH (m:B) RETURN m.v AS w"),
              "Planning error: All sub queries in a UNION must have the same column names");
    // The column names agree throughout, so mixing the two forms is the sole reason for the error.
    EXPECT_EQ(fail("MATCH (n:A) RETURN n.v AS v UNION MATCH (m:B) RETURN m.v AS v UNION ALL "
                   "MATCH (o:A) RETURN o.v AS v"),
              "Planning error: Invalid combination of UNION and UNION ALL");
  }
}

TEST_F(Statements, WritePathRunsEveryUnionPart) {
  // Removing duplicates concerns rows, not effects: the two equal rows become one, yet both nodes
  // exist afterwards.
  ExecutionResult r =
      write("CREATE (a:X {v: 1}) RETURN a.v AS v UNION CREATE (b:X {v: 1}) RETURN b.v AS v");
  EXPECT_EQ(r.columns, std::vector<std::string>{"v"});
  EXPECT_EQ(ints(r, "v"), std::vector<int64_t>{1});
  EXPECT_EQ(store_.node_count(), 2u);
}

TEST_F(Statements, WritePathReturnsRowsOnlyWhenAsked) {
  ExecutionResult created = write("CREATE (n:P) RETURN n");
  EXPECT_EQ(created.columns, std::vector<std::string>{"n"});
  EXPECT_EQ(created.rows.size(), 1u);
  ExecutionResult silent = write("CREATE (n:P)");
  EXPECT_TRUE(silent.rows.empty() && silent.columns.empty());
  // A CALL that ends the statement returns its rows: without YIELD the
  // procedure's own fields.
  ExecutionResult labels = write("CALL db.labels()");
  EXPECT_EQ(labels.columns, std::vector<std::string>{"label"});
  // Two :P nodes exist by now, but a label is listed once however many nodes carry it.
  EXPECT_EQ(labels.rows.size(), 1u);
  ExecutionResult yielded = write("CALL db.labels() YIELD label");
  EXPECT_EQ(yielded.columns, std::vector<std::string>{"label"});
  EXPECT_EQ(yielded.rows.size(), 1u);
}

TEST_F(Statements, ExplainShowsThePlanAndTheStatistics) {
  two_nodes();
  ExecutionResult r = read("EXPLAIN MATCH (n:A) RETURN n.v AS v");
  std::string text = plan_text_of(r);
  std::string statistics = statistics_text(store_);
  // Checked apart from the plan, so a change in the statistics text shows up here as well as in
  // the full comparison below.
  EXPECT_EQ(statistics, kTwoNodeStatistics);
  EXPECT_EQ(text,
            "Project (n.v AS v)\n"
            "+- NodeScan (var=n, labels=[A])\n"
            "\n--- Statistics ---\n" +
                std::string(kTwoNodeStatistics));
}

TEST_F(Statements, ProfileCountsRowsAndTimesTheRun) {
  two_nodes();
  // Read for the deadline, at the start of the run, after its one batch and
  // at its end: the run spans two steps of 123.456 microseconds.
  static DeadlineClock::time_point now;
  // The variable is static so that the clock below can use it without a capture. Each read
  // advances it first and returns the new time.
  now = DeadlineClock::now();
  QueryEngine engine([] { return now += 123456ns; });
  auto r = engine.execute("PROFILE MATCH (n) RETURN n.v AS v", store_);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // From the second read to the fourth is 2 × 123.456 = 246.912 microseconds, printed as 0.247ms.
  EXPECT_EQ(plan_text_of(*r),
            "Project (n.v AS v)\n"
            "+- NodeScan (var=n, all labels)\n"
            "\n\n--- Profile ---\nRows: 2, Execution time: 0.247ms\n"
            "\n--- Statistics ---\n" +
                std::string(kTwoNodeStatistics));
  auto none = engine.execute("PROFILE MATCH (n:Missing) RETURN n", store_);
  ASSERT_TRUE(none.has_value());
  // The search stops short of the time, so this run does not pin how often the clock is read.
  EXPECT_NE(plan_text_of(*none).find("\n\n--- Profile ---\nRows: 0, Execution time: "),
            std::string::npos);
  // The write path runs a PROFILE statement as if unmarked.
  auto w = engine.execute_mut("PROFILE MATCH (n) RETURN n.v AS v", store_, "default");
  ASSERT_TRUE(w.has_value());
  // The column is v and not "plan": the statement's own rows come back.
  EXPECT_EQ(w->columns, std::vector<std::string>{"v"});
  EXPECT_EQ(w->rows.size(), 2u);
}

// A clock that moves ten seconds every time it is read.
DeadlineClock::time_point ticking_now;
// Returns the time before the step, so the first read gives the starting time itself and the sixth
// gives 50 s after it.
DeadlineClock::time_point read_ticking_clock() {
  DeadlineClock::time_point now = ticking_now;
  ticking_now += 10s;
  return now;
}

TEST_F(Statements, ReadPathTimesOutWritePathDoesNot) {
  ticking_now = DeadlineClock::now();
  const DeadlineClock::time_point start = ticking_now;
  QueryEngine engine(&read_ticking_clock);
  // Read at 0 s for the deadline, then 10 s later at every check: after
  // each batch and every DEADLINE_CHECK_INTERVAL steps of the loops inside
  // (the count of rows at a batch's check is the executor tests' business).
  // The reading at 50 s, the sixth, finds the deadline passed.
  auto r = engine.execute("UNWIND range(1, 9999) AS x RETURN x", store_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Runtime error: Query timed out");
  // Six reads of ten seconds each: the clock is not read again once the timeout is found.
  EXPECT_EQ(ticking_now - start, 60s);
  // The same engine and clock go on ticking, and the write path still returns all 9999 rows.
  auto w = engine.execute_mut("UNWIND range(1, 9999) AS x RETURN x", store_, "default");
  ASSERT_TRUE(w.has_value()) << w.error().to_string();
  EXPECT_EQ(w->rows.size(), 9999u);
}

}  // namespace
}  // namespace kestravel
