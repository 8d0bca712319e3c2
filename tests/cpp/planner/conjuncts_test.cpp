// Splitting and combining conjuncts, and the variables that expressions
// read and patterns name.
#include <gtest/gtest.h>

#include "match_test_support.h"
#include "query/planner/conjuncts.h"
#include "query/parser/expression_text.h"

namespace kestravel::testing {
namespace {

// Keeps the list's order, so comparing the result checks the order of the conjuncts as well as
// their content. The text drops parentheses, so two different trees can give the same string.
std::vector<std::string> texts(const std::vector<Expression>& list) {
  std::vector<std::string> out;
  for (const Expression& e : list) out.push_back(expression_to_string(e));
  return out;
}

TEST(Conjuncts, SplitFlattensOnlyTheTopAndTree) {
  // Conjuncts come out left to right however the ANDs are nested. An AND below NOT or OR stays
  // inside its conjunct: the NOT case prints an AND without parentheses, and only the list's
  // length of one shows that it was not split.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a.x = 1 AND (b.y = 2 AND c.z = 3)", {"a.x = Integer(1)", "b.y = Integer(2)", "c.z = Integer(3)"}},
      {"(a.x = 1 AND b.y = 2) AND c.z = 3", {"a.x = Integer(1)", "b.y = Integer(2)", "c.z = Integer(3)"}},
      {"a.x = 1 OR b.y = 2", {"a.x = Integer(1) OR b.y = Integer(2)"}},
      {"NOT (a.x = 1 AND b.y = 2)", {"NOT a.x = Integer(1) AND b.y = Integer(2)"}},
      {"a.x", {"a.x"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(texts(split_conjuncts(parse_predicate(text))), want) << text;
}

TEST(Conjuncts, CombineFoldsLeftDeep) {
  // An empty list gives no expression at all, not a literal true, so callers have to test the
  // result before they read it.
  EXPECT_FALSE(combine_conjuncts({}).has_value());
  Expression one = parse_predicate("a.x = 1");
  // One conjunct comes back as it is, with no AND around it.
  auto single = combine_conjuncts({one});
  ASSERT_TRUE(single.has_value());
  EXPECT_TRUE(expression_eq(*single, one));

  // The input nests to the right, 1 AND (2 AND 3). Splitting gives three conjuncts in order, and
  // combining them is compared with the left-nested (1 AND 2) AND 3.
  std::vector<Expression> three = split_conjuncts(parse_predicate("a.x = 1 AND (b.y = 2 AND c.z = 3)"));
  auto combined = combine_conjuncts(three);
  ASSERT_TRUE(combined.has_value());
  EXPECT_TRUE(expression_eq(*combined, parse_predicate("(a.x = 1 AND b.y = 2) AND c.z = 3")));
  // Splitting again gives the same conjuncts back.
  EXPECT_EQ(texts(split_conjuncts(*combined)), texts(three));
}

// Runs both collectors on the same text and expects equal sets, so each row of the table below
// tests the two functions at once. Names come back in the set's iteration order, which the table
// writes alphabetically.
std::vector<std::string> variables_of(const std::string& text) {
  VariableSet out;
  expression_variables(parse_predicate(text), out);
  VariableSet referenced;
  referenced_variables(parse_predicate(text), referenced);
  EXPECT_EQ(out, referenced) << text;
  return {out.begin(), out.end()};
}

TEST(Conjuncts, VariablesReadByExpressions) {
  using V = std::vector<std::string>;
  // Parameters are not variables. A name bound inside an expression is local only where it is in
  // scope: in reduce(acc = acc.s, ...) the initial value is read outside, so acc counts. Names in
  // an EXISTS pattern or a pattern comprehension count too, such as r and m.
  const std::vector<std::pair<std::string, V>> cases = {
      {"a.x + size(b.list) > c", {"a", "b", "c"}},
      {"1 = 1", {}},
      {"$p = 'x'", {}},
      {"n.x = $p", {"n"}},
      // The iteration variable is local; what the predicate reads outside
      // it counts.
      {"any(x IN a.tags WHERE x = 'k')", {"a"}},
      {"all(x IN a.tags WHERE x = b.k)", {"a", "b"}},
      {"a.list[0..b.n] = []", {"a", "b"}},
      {"a.list[c.i] = 1", {"a", "c"}},
      {"CASE WHEN n.x THEN 1 END = 1", {"n"}},
      {"CASE m.k WHEN 1 THEN n.x ELSE o.y END = 1", {"m", "n", "o"}},
      {"[x IN list | x] = []", {"list"}},
      {"[x IN a.l WHERE x > b.k | x + c.j] = []", {"a", "b", "c"}},
      // The outer x is read by the list; the inner x is the local one.
      {"[x IN [y IN x.l | y] | x] = []", {"x"}},
      {"reduce(acc = 0, x IN a.l | acc + x + b.k) > d.z", {"a", "b", "d"}},
      {"reduce(acc = acc.s, x IN [1] | acc) > 0", {"acc"}},
      {"n.address.city = 'x'", {"n"}},
      {"n:Person", {"n"}},
      {"EXISTS { (a)-[r:R]->(b {k: c.v}) }", {"a", "b", "c", "r"}},
      {"size([(a)-->(m) | m.x]) > 0", {"a", "m"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(variables_of(text), want) << text;
}

TEST(Conjuncts, ReadsOnly) {
  // The allowed set may hold more than is read, here c. An expression that reads no variable
  // passes even with an empty set, and a local iteration variable need not be listed.
  EXPECT_TRUE(reads_only(parse_predicate("a.x = b.y"), {"a", "b", "c"}));
  EXPECT_FALSE(reads_only(parse_predicate("a.x = b.y"), {"a"}));
  EXPECT_TRUE(reads_only(parse_predicate("1 = $p"), {}));
  EXPECT_TRUE(reads_only(parse_predicate("any(x IN a.l WHERE x > 1)"), {"a"}));
}

TEST(Conjuncts, PatternVariablesAreTheNamedElements) {
  // The path name p is not among the results, and unnamed nodes and relationships add nothing.
  ParsedMatch m = parse_match("MATCH p = (a)-[r:R]->()<-[:S]-(b), (c) RETURN 1");
  EXPECT_EQ(pattern_variables(m.clause.patterns), (VariableSet{"a", "b", "c", "r"}));
  ParsedMatch anonymous = parse_match("MATCH ()-->() RETURN 1");
  EXPECT_TRUE(pattern_variables(anonymous.clause.patterns).empty());
}

}  // namespace
}  // namespace kestravel::testing
