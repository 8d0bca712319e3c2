// Whole statements: which texts the grammar accepts, and the node kinds the
// syntax-tree builder relies on.
#include <gtest/gtest.h>

#include "grammar_test_util.h"

using namespace kestravel;
using namespace kestravel::grammar_test;

namespace {

// One row of the table below. `accepted` speaks of the grammar alone: "RETURN n LIMIT 1" is
// expected to parse although nothing binds n.
struct Case {
  const char* text;
  bool accepted;
};

class Accepts : public ::testing::TestWithParam<Case> {};

// Runs once per row, so a bad row does not hide the others. A row marked false checks that parsing
// fails, not where or why.
TEST_P(Accepts, Statement) {
  const Case& c = GetParam();
  auto r = parse_cypher(c.text);
  // GoogleTest evaluates the streamed message when the check has failed, so r.error() is reached
  // without a tree and r->dump() with one.
  if (c.accepted)
    EXPECT_TRUE(r.has_value()) << c.text << "\n" << r.error().to_string();
  else
    EXPECT_FALSE(r.has_value()) << c.text << "\n" << r->dump();
}

// Many rejected rows differ from an accepted one in a single detail: two WHEREs pass after MATCH
// but not after WITH, and YIELD * passes in a lone CALL p() but not with RETURN behind it. A line
// comment ends at a newline, not at a bare carriage return, so in the "// c\rRETURN n" row the
// comment swallows the RETURN and leaves a bare MATCH, which is rejected as well. A hex escape
// takes in all hex digits that follow it, so text beginning with one needs a split literal.
const Case kStatements[] = {
    // statements and the start rule
    {"MATCH (n) RETURN n", true},
    {"MATCH (n) RETURN n;", true},
    {"MATCH (n) RETURN n; // done", true},
    {"MATCH (n) RETURN n;;", false},
    {"MATCH (n) RETURN n; RETURN 1", false},
    {"EXPLAIN MATCH (n) RETURN n", true},
    {"profile match (n) return n", true},
    {"EXPLAIN PROFILE MATCH (n) RETURN n", false},
    {"EXPLAINMATCH (n) RETURN n", false},
    {"SHOW INDEXES", true},
    {"SHOW INDEX", true},
    {"show vector indexes", true},
    {"SHOW VECTOR INDEX", true},
    {"SHOW CONSTRAINTS", true},
    {"SHOW CONSTRAINT", false},
    {"EXPLAIN SHOW INDEXES", true},
    {"CALL db.labels()", true},
    {"CALL db.labels() YIELD label;", true},
    {"CALL db.labels() YIELD label RETURN label", true},
    {"MATCH (n)", false},
    {"CREATE (n)", true},
    {"RETURN 1", true},
    {"", false},
    {"   ", false},
    {"MATCH (n) WITH n MATCH (m) WITH m RETURN m", true},
    {"WITH 1 AS x RETURN x", true},
    {"MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b", true},
    {"MATCH (a) RETURN a UNION MATCH (b) RETURN b", true},
    {"CREATE INDEX FOR (n:Person) ON (n.name, n.age)", true},
    {"CREATE INDEX person_name IF NOT EXISTS FOR (n:Person) ON (n.name)", true},
    {"CREATE INDEX ON :Person(name, age)", true},
    {"CREATE INDEX IF NOT EXISTS FOR (n:Person) ON (n.name)", false},
    {"DROP INDEX ON :Person(name)", true},
    {"DROP INDEX person_name IF EXISTS", true},
    {"DROP INDEX ON :Person(name, age)", false},
    {"CREATE CONSTRAINT FOR (p:Person) REQUIRE p.email IS UNIQUE", true},
    {"CREATE CONSTRAINT c1 FOR (p:Person) REQUIRE p.email IS NOT NULL", true},
    {"CREATE CONSTRAINT ON (p:Person) ASSERT p.email IS UNIQUE", true},
    {"CREATE CONSTRAINT ON (p:Person) ASSERT p.email IS NOT NULL", false},
    {"DROP CONSTRAINT c1", true},
    {"DROP CONSTRAINT c1 IF EXISTS", true},
    {"CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 384}", true},
    {"CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding)", false},
    {"CREATE VECTOR INDEX FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 384}", false},
    // reading and updating clauses
    {"OPTIONAL MATCH (n) WHERE n.a = 1 WHERE n.b = 2 RETURN n", true},
    {"MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR $q WHERE n.x > 1 LIMIT 5) SCORE AS s RETURN n, s", true},
    {"MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR $q WHERE n.x > 1) SCORE AS s RETURN n, s", false},
    {"MATCH (n) SEARCH n IN (VECTOR INDEX 'idx' FOR $q LIMIT 5) RETURN n", false},
    {"MATCH (a) WHERE a.x = 1 SEARCH a IN (VECTOR INDEX idx FOR $q LIMIT 3) WHERE a.y = 2 RETURN a", true},
    {"UNWIND [1, 2, 3] AS x RETURN x", true},
    {"UNWIND [1, 2, 3] RETURN x", false},
    {"UNWIND [1, 2, 3] AS RETURN x", false},
    {"CALL p() YIELD a AS b, c WHERE b > 1 RETURN b, c", true},
    {"CALL p YIELD a RETURN a", false},
    {"CALL p() YIELD * RETURN a", false},
    {"CALL p", true},
    {"CALL p() YIELD *", true},
    {"MATCH (n) SET n.a = 1, n += {b: 2}, m = {c: 3}, n:Person:Admin", true},
    {"MATCH (n) SET n.a = 1 SET n.b = 2", true},
    {"MATCH (a), (b) DETACH DELETE a, b", true},
    {"MATCH (a) DETACH a", false},
    {"MATCH (n) REMOVE n:Label, n.prop", true},
    {"MERGE (n:L {k: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 1 ON CREATE SET n.d = 2", true},
    {"MERGE (a), (b)", false},
    {"FOREACH (x IN list | SET x.a = 1 CREATE (m))", true},
    {"FOREACH (x IN list | )", false},
    {"FOREACH (x IN list | MERGE (m))", false},
    {"FOREACH (x IN list | FOREACH (y IN x | CREATE (m)))", false},
    {"CALL { MATCH (n) RETURN n UNION MATCH (m) RETURN m } RETURN n", true},
    {"MATCH (a) CREATE (b)", true},
    {"CREATE (a) MATCH (b) RETURN b", false},
    {"CREATE (a) WITH a MATCH (b) RETURN b", true},
    {"match(n)/* c */return n", true},
    // projection
    {"MATCH (n) RETURN DISTINCT n.name AS name, count(*) ORDER BY name DESC, n.age SKIP 1 LIMIT 10", true},
    {"RETURN n LIMIT 1 SKIP 2", false},
    {"RETURN n SKIP 1 ORDER BY n", false},
    {"RETURN n SKIP 1", true},
    {"RETURN n LIMIT 1", true},
    {"RETURN *, n.x AS y", true},
    {"RETURN *", true},
    {"RETURN DISTINCT *", true},
    {"RETURN n, *", false},
    {"WITH n ORDER BY n.x LIMIT 3 WHERE n.y > 0 RETURN n", true},
    {"WITH n WHERE n.a = 1 WHERE n.b = 2 RETURN n", false},
    {"RETURN a, b,", false},
    {"RETURN a AS", false},
    {"RETURN", false},
    {"RETURN x, y, z, w ORDER BY x ASCENDING, y asc, z Desc, w DESCENDING", true},
    {"RETURN n LIMIT10", false},
    {"RETURN n LIMIT(10)", true},
    {"RETURN n LIMIT$n", true},
    // keywords, case and word boundaries
    {"mAtCh (n) ReTuRn n", true},
    {"MATCH_ (n) RETURN n", false},
    {"RETURN*", true},
    {"MATCH (n) RETURN n\xc3\xa9", false},
    {"MATCH (n) R\xc4\xb1TURN n", false},
    {"\xef\xbb\xbfMATCH (n) RETURN n", true},
    {"MATCH\xc2\xa0(n)\xe3\x80\x80RETURN n", true},
    {"RETURN\xc2\xa0n", true},
    {"MATCH (n) RETURN n /* a /* b */ c */", false},
    {"MATCH (n) RETURN n /* unterminated", false},
    {"MATCH (n) RETURN n // to the end", true},
    {"MATCH (n) // c\r\nRETURN n", true},
    {"MATCH (n) // c\rRETURN n", false},
    {"MATCH (n) /* multi\nline */ RETURN n", true},
};

// Rows are named by their zero-based position: the ";;" row runs as Grammar/Accepts.Statement/3,
// and a row inserted above it shifts the later names.
INSTANTIATE_TEST_SUITE_P(Grammar, Accepts, ::testing::ValuesIn(kStatements));

// Gives the tests below a tree to inspect. A failed parse is recorded as a non-fatal failure and a
// tree built without nodes is returned, because the fatal ASSERT macros need a function returning
// void.
MatchTree must_parse(std::string_view text) {
  auto r = parse_cypher(text);
  EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().to_string());
  if (!r) return MatchTree(text, {});
  // `*r` is an lvalue, so a plain return would not move from it; the explicit move hands the tree
  // over.
  return std::move(*r);
}

// The closing semicolon leaves no node among the root's children, while the end of input does, as
// EOI.
TEST(Statements, CypherNodeChildren) {
  auto t = must_parse("EXPLAIN MATCH (n) RETURN n;");
  MatchRef root = t.root();
  EXPECT_EQ(root.rule(), Rule::cypher);
  EXPECT_EQ(names(child_rules(root)), "explain_prefix top_statement EOI");
  // EXPLAIN and PROFILE share the explain_prefix rule, so the keyword node below it is what tells
  // them apart.
  EXPECT_EQ(names(child_rules(root.child_at(0))), "kw_explain");
  auto p = must_parse("profile match (n) return n");
  EXPECT_EQ(names(child_rules(p.root().child_at(0))), "kw_profile");
  EXPECT_EQ(t.roots().begin() == t.roots().end(), false);
}

// What follows the call decides the kind of query. With nothing or a YIELD behind it, the CALL is
// a standalone_call; a RETURN after the YIELD makes the whole text a regular_query that holds an
// in_query_call.
TEST(Statements, QueryKinds) {
  auto a = must_parse("CALL db.labels()");
  EXPECT_EQ(names(child_rules(*find_rule(a, Rule::query))), "standalone_call");
  auto b = must_parse("CALL db.labels() YIELD label;");
  EXPECT_EQ(names(child_rules(*find_rule(b, Rule::query))), "standalone_call");
  auto c = must_parse("CALL db.labels() YIELD label RETURN label");
  EXPECT_EQ(names(child_rules(*find_rule(c, Rule::query))), "regular_query");
  EXPECT_EQ(count_rule(c, Rule::in_query_call), 1u);
  // The star makes no node, so YIELD * shows as a standalone_call_yield whose sole child is the
  // keyword.
  auto y = must_parse("CALL p() YIELD *");
  EXPECT_EQ(names(child_rules(*find_rule(y, Rule::standalone_call_yield))), "kw_yield");
}

// The parts of a multi-part query lie flat: reading clauses and the WITH that closes them are
// siblings, and the text after the last WITH becomes the single_part_query.
TEST(Statements, MultiPartAndUnion) {
  auto t = must_parse("MATCH (n) WITH n MATCH (m) WITH m RETURN m");
  auto mp = find_rule(t, Rule::multi_part_query);
  ASSERT_TRUE(mp);
  EXPECT_EQ(names(child_rules(*mp)),
            "reading_clause with_clause reading_clause with_clause single_part_query");
  // A query may open with WITH, so the first part need not have a reading clause.
  auto w = must_parse("WITH 1 AS x RETURN x");
  EXPECT_EQ(names(child_rules(*find_rule(w, Rule::multi_part_query))), "with_clause single_part_query");
  // UNION ALL differs from UNION by the kw_all child alone, and it comes before the query.
  auto u = must_parse("MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b");
  EXPECT_EQ(names(child_rules(*find_rule(u, Rule::union_))), "kw_union kw_all single_query");
  auto v = must_parse("MATCH (a) RETURN a UNION MATCH (b) RETURN b");
  EXPECT_EQ(names(child_rules(*find_rule(v, Rule::union_))), "kw_union single_query");
  // The first query is a sibling of the union node; the union holds the query on its right. The
  // rule union_ prints without its underscore.
  EXPECT_EQ(names(child_rules(*find_rule(v, Rule::regular_query))), "single_query union");
}

// Checks that a schema statement is the single child of top_statement, then compares its direct
// children in text order. The spelling chooses the node kinds: ON (n.name, n.age) gives a
// property_expression per property, while ON :Person(name, age) gives property_key_name nodes.
TEST(Statements, SchemaStatements) {
  struct {
    const char* text;
    Rule stmt;
    // Space-separated rule names in the form that names() builds. The comparison is by content,
    // since the other side is a std::string.
    const char* children;
  } cases[] = {
      {"SHOW VECTOR INDEXES", Rule::show_vector_indexes_stmt, "kw_show kw_vector kw_indexes"},
      {"SHOW INDEX", Rule::show_indexes_stmt, "kw_show kw_index"},
      {"SHOW CONSTRAINTS", Rule::show_constraints_stmt, "kw_show kw_constraints"},
      {"CREATE INDEX person_name IF NOT EXISTS FOR (n:Person) ON (n.name, n.age)",
       Rule::create_index_stmt,
       "kw_create kw_index symbolic_name kw_if_not_exists kw_for variable schema_name kw_on "
       "property_expression property_expression"},
      {"CREATE INDEX ON :Person(name, age)", Rule::create_index_stmt,
       "kw_create kw_index kw_on schema_name property_key_name property_key_name"},
      {"DROP INDEX ON :Person(name)", Rule::drop_index_stmt,
       "kw_drop kw_index kw_on schema_name property_key_name"},
      {"DROP INDEX person_name IF EXISTS", Rule::drop_index_stmt,
       "kw_drop kw_index symbolic_name kw_if_exists"},
      {"DROP CONSTRAINT c1", Rule::drop_constraint_stmt, "kw_drop kw_constraint symbolic_name"},
      {"CREATE CONSTRAINT c1 FOR (p:Person) REQUIRE p.email IS NOT NULL", Rule::create_constraint_stmt,
       "kw_create kw_constraint symbolic_name kw_for variable schema_name kw_require "
       "property_expression kw_is kw_not kw_null"},
      {"CREATE CONSTRAINT ON (p:Person) ASSERT p.email IS UNIQUE", Rule::create_constraint_stmt,
       "kw_create kw_constraint kw_on variable schema_name kw_assert property_expression kw_is "
       "kw_unique"},
      {"CREATE VECTOR INDEX emb FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 384}",
       Rule::create_vector_index_stmt,
       "kw_create kw_vector kw_index symbolic_name kw_for variable schema_name kw_on "
       "property_expression kw_options map_literal"},
  };
  for (const auto& c : cases) {
    auto t = must_parse(c.text);
    auto top = find_rule(t, Rule::top_statement);
    ASSERT_TRUE(top) << c.text;
    // Guards child_at(0) below. A failed ASSERT leaves the whole test, so later rows are then not
    // checked.
    ASSERT_EQ(top->child_count(), 1u);
    EXPECT_EQ(top->child_at(0).rule(), c.stmt) << c.text;
    EXPECT_EQ(names(child_rules(top->child_at(0))), c.children) << c.text;
  }
  // The statement's span runs on over trailing blanks and comments, so its text is not cut at the
  // constraint name.
  auto d = must_parse("DROP CONSTRAINT c1 /* x */ ");
  EXPECT_EQ(find_rule(d, Rule::drop_constraint_stmt)->text(), "DROP CONSTRAINT c1 /* x */ ");
  // IF NOT EXISTS is one child of the statement, with the three keywords one level further down.
  // Comments, newlines and tabs may stand between the words.
  auto e = must_parse("CREATE INDEX x IF  /* c */\n NOT\tEXISTS FOR (n:P) ON (n.a)");
  EXPECT_EQ(names(child_rules(*find_rule(e, Rule::kw_if_not_exists))), "kw_if kw_not kw_exists");
}

TEST(Clauses, NodeKinds) {
  // Repeated WHEREs stay separate siblings in text order; the grammar does not merge them.
  auto t = must_parse("OPTIONAL MATCH (n) WHERE n.a = 1 WHERE n.b = 2 RETURN n");
  EXPECT_EQ(names(child_rules(*find_rule(t, Rule::match_clause))),
            "kw_optional kw_match pattern where_clause where_clause");
  // The filter inside SEARCH has a rule of its own, search_where_clause, which keeps it apart from
  // a WHERE on the MATCH. Both the FOR value and the LIMIT value are plain expression nodes, told
  // apart by the keyword before them.
  auto s = must_parse(
      "MATCH (n) SEARCH n IN (VECTOR INDEX idx FOR $q WHERE n.x > 1 LIMIT 5) SCORE AS s RETURN n, s");
  EXPECT_EQ(names(child_rules(*find_rule(s, Rule::search_clause))),
            "kw_search variable kw_in kw_vector kw_index symbolic_name kw_for expression "
            "search_where_clause kw_limit expression search_score_clause");
  // WHEREs before and after SEARCH have the same kind, so their position around search_clause is
  // what distinguishes them.
  auto m = must_parse(
      "MATCH (a) WHERE a.x = 1 SEARCH a IN (VECTOR INDEX idx FOR $q LIMIT 3) WHERE a.y = 2 RETURN a");
  EXPECT_EQ(names(child_rules(*find_rule(m, Rule::match_clause))),
            "kw_match pattern where_clause search_clause where_clause");
  // The WHERE after YIELD belongs to yield_items, next to the items, not to the call around it.
  auto y = must_parse("CALL p() YIELD a AS b, c WHERE b > 1 RETURN b, c");
  EXPECT_EQ(names(child_rules(*find_rule(y, Rule::yield_items))), "yield_item yield_item where_clause");
  // This looks at the first item, "a AS b", where the result field comes before the new name.
  EXPECT_EQ(names(child_rules(*find_rule(y, Rule::yield_item))), "procedure_result_field kw_as variable");
  // Child 0 is the keyword, so the four items sit at indexes 1 to 4 in text order: n.a = 1 is
  // child 1 and n:Person:Admin is child 4.
  auto set = must_parse("MATCH (n) SET n.a = 1, n += {b: 2}, m = {c: 3}, n:Person:Admin");
  auto sc = find_rule(set, Rule::set_clause);
  EXPECT_EQ(names(child_rules(*sc)), "kw_set set_item set_item set_item set_item");
  EXPECT_EQ(names(child_rules(sc->child_at(1))), "property_expression expression");
  // The += leaves no node among the children, so the child kinds alone do not show which operator
  // was written.
  EXPECT_EQ(names(child_rules(sc->child_at(2))), "variable expression");
  EXPECT_EQ(names(child_rules(sc->child_at(4))), "variable node_labels");
  // Two SET clauses give two updating_clause nodes, unlike one SET with two items.
  auto two = must_parse("MATCH (n) SET n.a = 1 SET n.b = 2");
  EXPECT_EQ(count_rule(two, Rule::updating_clause), 2u);
  auto del = must_parse("MATCH (a), (b) DETACH DELETE a, b");
  EXPECT_EQ(names(child_rules(*find_rule(del, Rule::delete_clause))), "kw_detach kw_delete expression expression");
  auto rem = must_parse("MATCH (n) REMOVE n:Label, n.prop");
  auto rc = find_rule(rem, Rule::remove);
  EXPECT_EQ(names(child_rules(*rc)), "kw_remove remove_item remove_item");
  EXPECT_EQ(names(child_rules(rc->child_at(1))), "variable node_labels");
  EXPECT_EQ(names(child_rules(rc->child_at(2))), "property_expression");
  // ON CREATE and ON MATCH may repeat and mix. They stay separate merge_action nodes in text
  // order, and the keyword after kw_on says which case an action serves.
  auto mg = must_parse("MERGE (n:L {k: 1}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 1 ON CREATE SET n.d = 2");
  EXPECT_EQ(names(child_rules(*find_rule(mg, Rule::merge))), "kw_merge pattern_part merge_action merge_action merge_action");
  EXPECT_EQ(names(child_rules(*find_rule(mg, Rule::merge_action))), "kw_on kw_create set_clause");
  // The updates in the body are direct children of foreach_clause, without an updating_clause
  // around them.
  auto fe = must_parse("FOREACH (x IN list | SET x.a = 1 CREATE (m))");
  EXPECT_EQ(names(child_rules(*find_rule(fe, Rule::foreach_clause))), "kw_foreach variable kw_in expression set_clause create");
  // A CALL { } subquery counts as an updating clause of the query around it. The search finds that
  // outer single_part_query first because parents precede children, and the UNION stays inside the
  // subquery's regular_query.
  auto cs = must_parse("CALL { MATCH (n) RETURN n UNION MATCH (m) RETURN m } RETURN n");
  EXPECT_EQ(names(child_rules(*find_rule(cs, Rule::single_part_query))), "updating_clause return_clause");
  EXPECT_EQ(names(child_rules(*find_rule(cs, Rule::call_subquery))), "kw_call regular_query");
}

// A node can end after the blanks and comments behind its last token, so code that needs the bare
// text has to trim it. In the first text RETURN starts at byte 18, and both match_clause (from 0)
// and pattern (from 6) run up to there.
TEST(Clauses, SpansCoverTrailingSkip) {
  auto t = must_parse("MATCH (n) /* c */ RETURN n");
  EXPECT_EQ(find_rule(t, Rule::match_clause)->text(), "MATCH (n) /* c */ ");
  EXPECT_EQ(find_rule(t, Rule::pattern)->text(), "(n) /* c */ ");
  auto w = must_parse("MATCH (n) WHERE n.a = 1 RETURN n");
  EXPECT_EQ(find_rule(w, Rule::match_clause)->text(), "MATCH (n) WHERE n.a = 1 ");
  EXPECT_EQ(find_rule(w, Rule::where_clause)->text(), "WHERE n.a = 1 ");
  auto x = must_parse("WITH n RETURN n");
  EXPECT_EQ(find_rule(x, Rule::with_clause)->text(), "WITH n ");
  EXPECT_EQ(find_rule(x, Rule::projection_body)->text(), "n ");
  // At the end of the text there is nothing to skip, so the span stops at the last token.
  auto l = must_parse("RETURN n LIMIT 1");
  EXPECT_EQ(find_rule(l, Rule::projection_body)->text(), "n LIMIT 1");
  // The expression covers bytes 7 to 13, including the blank before AS.
  auto e = must_parse("RETURN a + 1 AS x");
  EXPECT_EQ(find_rule(e, Rule::expression)->text(), "a + 1 ");
  // Nodes start after skipped text and lie inside their parents.
  for (const MatchNode& n : t.nodes()) {
    // Equality is allowed, so a node may have an empty span.
    EXPECT_LE(n.start, n.end);
  }
}

TEST(Projection, NodeKinds) {
  auto t = must_parse("MATCH (n) RETURN DISTINCT n.name AS name, count(*) ORDER BY name DESC, n.age SKIP 1 LIMIT 10");
  // The items are not a direct child of this projection_body, so code that looks for them has to
  // go below projection_body_distinct.
  EXPECT_EQ(names(child_rules(*find_rule(t, Rule::projection_body))),
            "projection_body_distinct order skip_clause limit_clause");
  auto ord = find_rule(t, Rule::order);
  // ORDER and BY take indexes 0 and 1, so the sort items start at 2.
  EXPECT_EQ(names(child_rules(*ord)), "kw_order kw_by sort_item sort_item");
  EXPECT_EQ(names(child_rules(ord->child_at(2))), "expression sort_direction");
  // Without a written direction there is no sort_direction node; its absence is the sign for the
  // default order.
  EXPECT_EQ(names(child_rules(ord->child_at(3))), "expression");
  // count(*) has a rule of its own, so it can be recognised without looking at the function name.
  EXPECT_EQ(count_rule(t, Rule::count_star), 1u);
  // The star has no node here either. It shows in the text of projection_items, while the child
  // list holds just the item after the comma.
  auto star = must_parse("RETURN *, n.x AS y");
  auto items = find_rule(star, Rule::projection_items);
  EXPECT_EQ(items->text().substr(0, 1), "*");
  EXPECT_EQ(names(child_rules(*items)), "projection_item");
  EXPECT_EQ(names(child_rules(items->child_at(0))), "expression kw_as variable");
  auto only = must_parse("RETURN DISTINCT *");
  EXPECT_EQ(count_rule(only, Rule::projection_item), 0u);
  // Long and short spellings have separate keyword rules. One hit for each shows that ASCENDING is
  // not taken for ASC, nor DESCENDING for DESC, and that case does not matter.
  auto dirs = must_parse("RETURN x, y, z, w ORDER BY x ASCENDING, y asc, z Desc, w DESCENDING");
  EXPECT_EQ(count_rule(dirs, Rule::sort_direction), 4u);
  EXPECT_EQ(count_rule(dirs, Rule::kw_ascending), 1u);
  EXPECT_EQ(count_rule(dirs, Rule::kw_asc), 1u);
  EXPECT_EQ(count_rule(dirs, Rule::kw_desc), 1u);
  EXPECT_EQ(count_rule(dirs, Rule::kw_descending), 1u);
  // ORDER BY and LIMIT belong to projection_body, but the WHERE after them is its sibling under
  // with_clause.
  auto wh = must_parse("WITH n ORDER BY n.x LIMIT 3 WHERE n.y > 0 RETURN n");
  EXPECT_EQ(names(child_rules(*find_rule(wh, Rule::with_clause))), "kw_with projection_body where_clause");
}

}  // namespace
