// Names of unaliased RETURN and WITH items, scope names, and the rewriting
// of aggregate calls.
#include <gtest/gtest.h>

#include "query/planner/projection.h"
#include "query/parser/expression_text.h"
#include "query/parser/parse_query.h"

namespace kestravel {
namespace {

// The first RETURN item of "RETURN <text>".
Expression item(const std::string& text) {
  auto parsed = parse_query("RETURN " + text);
  EXPECT_TRUE(parsed) << text;
  // Returned by value, so the expression outlives the parse result.
  return parsed->return_clause()->items.front().expression;
}

// The names expected for an item at position 3; the position shows only where a rule falls back to
// col_3.
struct NameCase {
  const char* item;
  const char* default_name;
  const char* column_name;
  const char* simple_name;
  const char* scope_name;
};

// The default rule writes a call with its arguments, variables and properties as text and others
// as a question mark, so avg(n.x + 1) gives avg(?). The column rule keeps only variables and
// properties, the simple rule only variables, and what a rule cannot name becomes col_3. A scope
// name has no position to use and falls back to a question mark.
TEST(ItemNames, EachRuleNamesEachKind) {
  const NameCase cases[] = {
      {"n.age", "n.age", "n.age", "col_3", "n.age"},
      {"n", "n", "n", "n", "n"},
      {"count(*)", "count()", "col_3", "col_3", "?"},
      {"count(n)", "count(n)", "col_3", "col_3", "?"},
      {"sum(n.age)", "sum(n.age)", "col_3", "col_3", "?"},
      {"avg(n.x + 1)", "avg(?)", "col_3", "col_3", "?"},
      {"collect(DISTINCT n.city)", "collect(DISTINCT n.city)", "col_3", "col_3", "?"},
      {"coalesce(a, b.c, 1)", "coalesce(a, b.c, ?)", "col_3", "col_3", "?"},
      {"size(n.tags)", "size(n.tags)", "col_3", "col_3", "?"},
      {"1 + 2", "col_3", "col_3", "col_3", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const ProjectionItem unaliased{item(c.item), std::nullopt};
    EXPECT_EQ(item_name(unaliased, 3, NamingRule::Default), c.default_name);
    EXPECT_EQ(default_column_name(unaliased.expression, 3), c.default_name);
    EXPECT_EQ(item_name(unaliased, 3, NamingRule::Column), c.column_name);
    EXPECT_EQ(simple_column_name(unaliased.expression, 3), c.simple_name);
    EXPECT_EQ(scope_name(unaliased), c.scope_name);
    // An alias wins whatever the expression is: even 1 + 2 is then called x.
    const ProjectionItem aliased{unaliased.expression, "x"};
    EXPECT_EQ(item_name(aliased, 3, NamingRule::Simple), "x");
    EXPECT_EQ(scope_name(aliased), "x");
  }
}

// A rewritten text of three dots is all that expression_to_string gives for that kind of item, so
// there the specs carry the check.
struct RewriteCase {
  const char* item;
  const char* rewritten;
  // Each spec as "alias function(argument)[ DISTINCT]".
  std::vector<std::string> specs;
  bool contains;
};

std::string spec_text(const AggregateSpec& spec) {
  // Indexed by the enum's number, so the names have to stay in the order of its values.
  static const char* kNames[] = {"Count", "Sum", "Avg", "Min", "Max", "Collect"};
  return spec.alias + " " + kNames[static_cast<int>(spec.function)] + "(" + expression_to_string(spec.argument) +
         ")" + (spec.distinct ? " DISTINCT" : "");
}

TEST(AggregateRewriting, CallsBecomeGeneratedVariables) {
  // Calls are numbered from left to right, whatever the case of their names: COUNT(n) + Sum(m.x)
  // gives __agg_0 + __agg_1. count(*) counts the constant 1. In count(sum(x)) only the outer call
  // is replaced and the inner one stays in its argument, so the counter ends at 1.
  const RewriteCase cases[] = {
      {"count(*)", "__agg_0", {"__agg_0 Count(Integer(1))"}, true},
      {"min()", "__agg_0", {"__agg_0 Min(Null)"}, true},
      {"count(DISTINCT n)", "__agg_0", {"__agg_0 Count(n) DISTINCT"}, true},
      {"COUNT(n) + Sum(m.x)", "__agg_0 + __agg_1", {"__agg_0 Count(n)", "__agg_1 Sum(m.x)"}, true},
      {"count(sum(x))", "__agg_0", {"__agg_0 Count(sum(x))"}, true},
      {"toString(max(n.v))", "toString(__agg_0)", {"__agg_0 Max(n.v)"}, true},
      {"-collect(n)", "- __agg_0", {"__agg_0 Collect(n)"}, true},
      // Aggregates anywhere in the item, CASE and list expressions included.
      {"CASE WHEN count(n) > 1 THEN 1 ELSE 0 END", "...", {"__agg_0 Count(n)"}, true},
      {"size(n.tags)", "size(n.tags)", {}, false},
      {"[y IN collect(v) | y * 10]", "...", {"__agg_0 Collect(v)"}, true},
      {"collect(x)[0]", "...", {"__agg_0 Collect(x)"}, true},
      {"any(y IN collect(x) WHERE y > 1)", "...", {"__agg_0 Collect(x)"}, true},
      {"head(collect(x)) + count(*)", "head(__agg_0) + __agg_1",
       {"__agg_0 Collect(x)", "__agg_1 Count(Integer(1))"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const Expression e = item(c.item);
    uint64_t counter = 0;
    std::vector<AggregateSpec> specs;
    const Expression rewritten = rewrite_aggregates(e, counter, specs);
    EXPECT_EQ(expression_to_string(rewritten), c.rewritten);
    std::vector<std::string> texts;
    for (const auto& spec : specs) texts.push_back(spec_text(spec));
    EXPECT_EQ(texts, c.specs);
    // The counter started at 0 and each replaced call takes one number and adds one spec.
    EXPECT_EQ(counter, c.specs.size());
    EXPECT_EQ(contains_aggregate(e), c.contains);
  }
}

TEST(AggregateRewriting, CounterCarriesAcrossItems) {
  uint64_t counter = 0;
  std::vector<AggregateSpec> specs;
  // Both calls share the counter and the list. Starting again from 0 would name sum(b) __agg_0 as
  // well, and the two results could not be told apart.
  rewrite_aggregates(item("count(a)"), counter, specs);
  const Expression second = rewrite_aggregates(item("sum(b)"), counter, specs);
  EXPECT_EQ(expression_to_string(second), "__agg_1");
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[1].alias, "__agg_1");
}

}  // namespace
}  // namespace kestravel
