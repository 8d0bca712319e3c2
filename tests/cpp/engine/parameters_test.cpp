/*
 * Checks how parameter values enter a parsed statement, through substitute_parameters alone and
 * through prepare_statement, which also resolves SKIP and LIMIT to numbers. The tests parse a
 * short text, pass the tree and a map of values to one of the two, and compare the result as a
 * dump, as expression text or field by field. substitute_parameters changes the tree it is given,
 * while prepare_statement returns a new one. Failing cases compare the whole error text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/engine/parameters.h"
#include "query/parser/dump.h"
#include "query/parser/expression_text.h"
#include "query/parser/parse_query.h"

namespace kestravel {
namespace {

// EXPECT_TRUE does not stop the caller: a text that fails to parse is reported and yields an empty
// tree, so tests that index clauses need valid texts.
ParsedQuery parsed(std::string_view text) {
  auto q = parse_query(text);
  EXPECT_TRUE(q.has_value()) << text << ": " << (q ? "" : q.error().to_string());
  return q ? std::move(*q) : ParsedQuery{};
}

// The expected fragments and numbers below are worked out from these values, so they change
// together. The error cases also depend on q having no value here.
PropertyMap sample_params() {
  PropertyMap params;
  params.emplace("p", PropertyValue(int64_t{5}));
  params.emplace("n", PropertyValue(int64_t{3}));
  params.emplace("xs", PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1}),
                                                          PropertyValue(std::string("a"))}));
  PropertyMap m;
  m.emplace("k", PropertyValue(int64_t{7}));
  params.emplace("m", PropertyValue(m));
  return params;
}

struct SubstitutionCase {
  std::string statement;
  // A fragment the substituted tree's dump shows.
  std::string expected;
};

// Every parameter is replaced wherever it stands, with its value's kind.
TEST(SubstituteParameters, ReachesEveryClause) {
  // Substitution puts values in without evaluating around them: $p + 1 shows as (5 + 1), not 6,
  // and $m.k still shows the whole map {k: 7}.
  const std::vector<SubstitutionCase> cases = {
      {"MATCH (n) WHERE n.v = $p RETURN n", "(n.v = 5)"},
      {"MATCH (n {v: $p}) RETURN n", "{v: 5}"},
      {"MATCH (n)-[r {w: $p}]->(m) RETURN n", "{w: 5}"},
      {"MATCH (n $m) RETURN n", "{k: 7}"},
      {"RETURN $xs AS xs", "[1, \"a\"]"},
      {"RETURN $m AS m", "{k: 7}"},
      {"RETURN $m.k AS k", "{k: 7}"},
      {"UNWIND $xs AS x RETURN x", "[1, \"a\"]"},
      {"CALL algo.pageRank($m) YIELD node RETURN node", "{k: 7}"},
      {"MATCH (n) RETURN n ORDER BY n.v + $p", "(n.v + 5)"},
      {"MATCH (n) WITH n WHERE n.v > $p RETURN n", "(n.v > 5)"},
      {"MATCH (n) WITH n MATCH (m) WHERE m.v = $p RETURN m", "(m.v = 5)"},
      {"CREATE (n:P {v: $p, w: $p + 1})", "+{w: (5 + 1)}"},
      {"MATCH (n) SET n.v = $p", "5"},
      {"MERGE (n:P {v: $p}) ON CREATE SET n.c = $n", "{v: 5}"},
      {"MATCH (n) SET n += $m", "{k: 7}"},
      {"FOREACH (x IN $xs | CREATE (:N {v: x}))", "[1, \"a\"]"},
      {"MATCH (n) WHERE (n)-->({v: $p}) RETURN n", "{v: 5}"},
      {"MATCH (n) WHERE [x IN $xs WHERE x = $p] = [] RETURN n", "(x = 5)"},
      {"MATCH (n) RETURN CASE WHEN n.v = $p THEN $n ELSE 0 END AS c", "(n.v = 5)"},
      {"MATCH (n) RETURN n.v AS v UNION MATCH (m) WHERE m.v = $p RETURN m.v AS v", "(m.v = 5)"},
      {"CALL { MATCH (n) WHERE n.v = $p RETURN n } RETURN n", "(n.v = 5)"},
      {"MATCH (n) WITH n LIMIT $n WITH n SKIP $n RETURN n", "n"},
  };
  PropertyMap params = sample_params();
  for (const auto& c : cases) {
    ParsedQuery q = parsed(c.statement);
    ASSERT_TRUE(substitute_parameters(q, params).has_value()) << c.statement;
    std::string dump = dump_query(q);
    // A fragment shows one replaced place, but some statements hold two parameters. In the CASE
    // statement the fragment covers $p, and the search for a leftover '$' covers $n.
    EXPECT_EQ(dump.find('$'), std::string::npos) << c.statement << "\n" << dump;
    EXPECT_NE(dump.find(c.expected), std::string::npos) << c.statement << "\n" << dump;
  }
}

TEST(SubstituteParameters, PatternParameterMovesIntoConstantProperties) {
  ParsedQuery q = parsed("MATCH (n {v: $p, w: n.x + $p}) RETURN n");
  ASSERT_TRUE(substitute_parameters(q, sample_params()).has_value());
  const NodePattern& node = q.clauses[0].as<MatchClause>()->patterns[0].start;
  ASSERT_TRUE(node.properties.has_value());
  // With its parameter replaced, v is a plain value and sits in properties; w still reads n.x, so
  // it stays an expression with 5 inside.
  EXPECT_EQ(node.properties->at("v"), PropertyValue(int64_t{5}));
  ASSERT_EQ(node.property_expressions.size(), 1u);
  EXPECT_EQ(node.property_expressions[0].first, "w");
  EXPECT_EQ(expression_to_string(node.property_expressions[0].second), "n.x + Integer(5)");
}

TEST(SubstituteParameters, ListsAndMapsKeepTheirKinds) {
  ParsedQuery q = parsed("RETURN $xs AS xs, $m AS m");
  ASSERT_TRUE(substitute_parameters(q, sample_params()).has_value());
  const auto& items = q.return_clause()->items;
  const auto* xs = items[0].expression.as<Expression::Literal>();
  const auto* m = items[1].expression.as<Expression::Literal>();
  ASSERT_TRUE(xs != nullptr && m != nullptr);
  EXPECT_EQ(xs->value.kind(), PropertyKind::Array);
  EXPECT_EQ(m->value.kind(), PropertyKind::Map);
}

TEST(SubstituteParameters, Errors) {
  struct Case {
    std::string statement;
    std::string error;
  };
  // $q fails because it has no value, wherever it stands; $p has one, but a node pattern takes a
  // map there and 5 is an integer.
  const std::vector<Case> cases = {
      {"MATCH (n) WHERE n.v = $q RETURN n", "Runtime error: Unresolved parameter: $q"},
      {"MATCH (n {v: $q}) RETURN n", "Runtime error: Unresolved parameter: $q"},
      {"CALL db.labels($q)", "Runtime error: Unresolved parameter: $q"},
      {"MATCH (n $p) RETURN n", "Runtime error: Parameter $p must be a map of properties"},
  };
  for (const auto& c : cases) {
    ParsedQuery q = parsed(c.statement);
    auto r = substitute_parameters(q, sample_params());
    ASSERT_FALSE(r.has_value()) << c.statement;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

// Row counts may be expressions, which need their parameters replaced before they can be
// evaluated: SKIP $n gives 3, and LIMIT $p + 1 becomes 5 + 1 and gives 6.
TEST(PrepareStatement, ResolvesRowCountsAfterSubstitution) {
  ParsedQuery q = parsed("MATCH (n) RETURN n SKIP $n LIMIT $p + 1");
  auto prepared = prepare_statement(q, sample_params(), GraphStore());
  ASSERT_TRUE(prepared.has_value()) << prepared.error().to_string();
  EXPECT_EQ(prepared->return_clause()->skip, 3u);
  EXPECT_EQ(prepared->return_clause()->limit, 6u);
  // The given tree is not changed.
  EXPECT_FALSE(q.return_clause()->limit.has_value());
  EXPECT_TRUE(q.return_clause()->limit_expression.has_value());
}

// The two sources are merged name by name: p is in both, so the 9 passed in replaces 1, while n is
// in the statement alone and keeps 2.
TEST(PrepareStatement, ExecutorValuesWinOverTheStatementsOwn) {
  ParsedQuery q = parsed("RETURN $p AS p, $n AS n");
  q.parameters.emplace("p", PropertyValue(int64_t{1}));
  q.parameters.emplace("n", PropertyValue(int64_t{2}));
  PropertyMap params;
  params.emplace("p", PropertyValue(int64_t{9}));
  auto prepared = prepare_statement(q, params, GraphStore());
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(expression_to_string(prepared->return_clause()->items[0].expression), "Integer(9)");
  EXPECT_EQ(expression_to_string(prepared->return_clause()->items[1].expression), "Integer(2)");
}

// With no values passed in and none added to the tree, preparing succeeds and leaves $q in place,
// whereas substitute_parameters with sample_params refuses the same statement.
TEST(PrepareStatement, WithoutParametersTheTreeKeepsItsReferences) {
  ParsedQuery q = parsed("MATCH (n) WHERE n.v = $q RETURN n");
  auto prepared = prepare_statement(q, PropertyMap{}, GraphStore());
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(expression_to_string(*prepared->clauses[0].as<MatchClause>()->where_clause), "n.v = $q");
}

TEST(PrepareStatement, RowCountErrors) {
  struct Case {
    std::string statement;
    PropertyMap params;
    std::string error;
  };
  PropertyMap negative;
  negative.emplace("n", PropertyValue(int64_t{-1}));
  // The message tells which step refused. With an empty map $n stays and reaches the LIMIT check
  // unresolved; with n set to -1 it is replaced first and the check refuses the number. $z is
  // missing from a map that has entries, so substitution itself fails and LIMIT is not named.
  const std::vector<Case> cases = {
      {"MATCH (n) RETURN n LIMIT $n", PropertyMap{},
       "Runtime error: Unresolved parameter in LIMIT value: $n"},
      {"MATCH (n) RETURN n LIMIT $n", negative, "Runtime error: Negative value for LIMIT: -1"},
      {"MATCH (n) RETURN n LIMIT $z", negative, "Runtime error: Unresolved parameter: $z"},
  };
  for (const auto& c : cases) {
    auto r = prepare_statement(parsed(c.statement), c.params, GraphStore());
    ASSERT_FALSE(r.has_value()) << c.statement;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace kestravel
