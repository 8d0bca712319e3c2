// Nested statements with a syntax error at the bottom. Their attempt records
// once doubled or tripled with each nesting level (the memo table replayed
// records that outer entries had already duplicated) until the parse ran
// out of memory. The work is pinned through the parser's counters, never
// through time: rule calls stay in proportion to the text, and so do the
// attempt records kept.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "grammar_test_util.h"

using namespace kestravel;
using namespace kestravel::grammar_test;

namespace {

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The six-line error text of a one-line text, the error at byte `pos`.
std::string six_lines(const std::string& text, std::size_t pos, std::string_view message) {
  return " --> 1:" + std::to_string(pos + 1) + "\n  |\n1 | " + text + "\n  | " +
         std::string(pos, ' ') + "^---\n  |\n  = " + std::string(message);
}

const char* const kAfterReturnItem =
    "expected node_label, partial_comparison_expression, string_predicate_expression, "
    "list_operator_expression, property_lookup, kw_and, kw_as, kw_in, kw_is, kw_limit, kw_or, "
    "kw_order, kw_skip, kw_union, or kw_xor";
const char* const kAfterListItem =
    "expected node_label, partial_comparison_expression, string_predicate_expression, "
    "list_operator_expression, property_lookup, kw_and, kw_in, kw_is, kw_or, or kw_xor";

struct Shape {
  const char* name;
  std::string (*text)(int depth);
  const char* message;
  int deep;  // a depth close to where the nesting limit stops the shape
};

const Shape kShapes[] = {
    {"CALL { } with an error inside",
     [](int d) { return rep("CALL { ", d) + "RETURN 1 ?" + rep(" } RETURN 1", d); },
     kAfterReturnItem, 780},
    {"EXISTS { MATCH () WHERE } cut off",
     [](int d) { return "RETURN " + rep("EXISTS { MATCH () WHERE ", d) + "?"; },
     "expected not_expression", 195},
    {"EXISTS { MATCH (a) RETURN } with an error inside",
     [](int d) {
       return "MATCH (a) WHERE " + rep("EXISTS { MATCH (a) RETURN ", d) + "1 ?" + rep(" }", d) +
              " RETURN a";
     },
     kAfterReturnItem, 185},
    {"EXISTS { MATCH (a) RETURN } cut off",
     [](int d) { return "RETURN " + rep("EXISTS { MATCH (a) RETURN ", d) + "?"; },
     "expected projection_body", 185},
    {"UNION inside CALL { } with an error inside",
     [](int d) { return rep("CALL { RETURN 1 UNION ", d) + "RETURN 1 ?" + rep(" } RETURN 1", d); },
     kAfterReturnItem, 650},
    {"UNION inside CALL { } cut off",
     [](int d) { return rep("CALL { RETURN 1 UNION ", d) + "?"; },
     "expected single_query or kw_all", 650},
    {"WITH inside CALL { } with an error inside",
     [](int d) { return rep("CALL { WITH 1 AS x ", d) + "RETURN x ?" + rep(" } RETURN 1", d); },
     kAfterReturnItem, 780},
    {"list comprehensions with an error inside",
     [](int d) { return "RETURN " + rep("[x IN ", d) + "[1 ?]" + rep(" WHERE x > 0]", d); },
     kAfterListItem, 240},
};

// The error lies at the bottom: the first "?" of the text.
void expect_error_at_bottom(const Shape& s, int depth, const ParseStats& stats,
                            const std::expected<MatchTree, SyntaxError>& r) {
  const std::string text = s.text(depth);
  ASSERT_FALSE(r) << s.name << " at " << depth;
  EXPECT_EQ(r.error().message(), s.message) << s.name << " at " << depth;
  EXPECT_EQ(r.error().position, text.find('?')) << s.name << " at " << depth;
  // Work in proportion to the text: a few calls per byte, a few attempt
  // items per level, and no more attempt sets than memo entries.
  EXPECT_LE(stats.calls, 16 * text.size()) << s.name << " at " << depth;
  EXPECT_LE(stats.attempt_items, 64u + 4u * depth) << s.name << " at " << depth;
  EXPECT_LE(stats.memo_attempt_sets, stats.memo_entries) << s.name << " at " << depth;
}

TEST(NestedErrors, TheReportedTextsKeepTheirSixLineErrors) {
  // The texts of the report, at the depths it gave (today's texts, recorded
  // before the attempt records changed).
  const std::string call = rep("CALL { ", 24) + "RETURN 1 ?" + rep(" } RETURN 1", 24);
  auto r = parse_cypher(call);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), six_lines(call, 177, kAfterReturnItem));

  const std::string exists = "RETURN " + rep("EXISTS { MATCH () WHERE ", 18) + "?";
  r = parse_cypher(exists);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), six_lines(exists, 439, "expected not_expression"));

  const std::string returns = "MATCH (a) WHERE " + rep("EXISTS { MATCH (a) RETURN ", 24) + "1 ?" +
                              rep(" }", 24) + " RETURN a";
  r = parse_cypher(returns);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), six_lines(returns, 642, kAfterReturnItem));

  const std::string unions = rep("CALL { RETURN 1 UNION ", 23) + "RETURN 1 ?" + rep(" } RETURN 1", 23);
  r = parse_cypher(unions);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), six_lines(unions, 515, kAfterReturnItem));
}

TEST(NestedErrors, DeepNestingStaysInProportion) {
  for (const Shape& s : kShapes) {
    for (int depth : {1, 2, 24, s.deep}) {
      ParseStats stats;
      auto r = parse(Rule::cypher, s.text(depth), &stats);
      expect_error_at_bottom(s, depth, stats, r);
    }
  }
}

TEST(NestedErrors, WorkGrowsLinearlyWithTheDepth) {
  // Doubling the depth at most about doubles the calls and the replays.
  for (const Shape& s : kShapes) {
    ParseStats at48, at96;
    (void)parse(Rule::cypher, s.text(48), &at48);
    (void)parse(Rule::cypher, s.text(96), &at96);
    EXPECT_LE(at96.calls, 22 * at48.calls / 10) << s.name;
    EXPECT_LE(at96.replays, 22 * at48.replays / 10 + 2) << s.name;
  }
}

TEST(NestedErrors, PastTheNestingLimitTheLimitSpeaks) {
  for (const Shape& s : kShapes) {
    ParseStats stats;
    auto r = parse(Rule::cypher, s.text(s.deep + 400), &stats);
    ASSERT_FALSE(r) << s.name;
    EXPECT_EQ(r.error().custom_message, kDepthLimitMessage) << s.name;
    EXPECT_LE(stats.calls, call_budget(s.text(s.deep + 400).size())) << s.name;
  }
}

TEST(NestedErrors, NestedListComprehensionsParse) {
  // Each level used to be matched twice (as a list literal, then as a list
  // comprehension), so 12 levels reached the call limit.
  auto text = [](int d) { return "RETURN " + rep("[x IN ", d) + "[1]" + rep(" WHERE x > 0]", d); };
  for (int depth : {1, 12, 40, 240}) {
    ParseStats stats;
    auto r = parse(Rule::cypher, text(depth), &stats);
    ASSERT_TRUE(r) << depth << ": " << r.error().to_string();
    EXPECT_EQ(count_rule(*r, Rule::list_comprehension), static_cast<std::size_t>(depth));
    EXPECT_EQ(count_rule(*r, Rule::list_literal), 1u);
    EXPECT_LE(stats.calls, 12 * text(depth).size()) << depth;
    EXPECT_LE(stats.attempt_items, 64u) << depth;
  }
  // The same tree as a list comprehension on its own.
  auto one = parse_cypher("RETURN [x IN [1] WHERE x > 0]");
  ASSERT_TRUE(one);
  EXPECT_NE(one->dump().find("list_comprehension(filter_expression(id_in_coll(variable(symbolic_name\"x\") "
                             "kw_in\"IN\" expression("),
            std::string::npos);
}

TEST(NestedErrors, NestedExistsBodiesAreMatchedOnceEach) {
  // An EXISTS body that is not a whole query is matched again as its
  // clauses; that second match replays the first.
  auto text = [](int d) {
    return "MATCH (a) WHERE " + rep("EXISTS { MATCH (a) WHERE ", d) + "a.x > 1" + rep(" }", d) +
           " RETURN a";
  };
  ParseStats at48, at96;
  auto r = parse(Rule::cypher, text(48), &at48);
  ASSERT_TRUE(r);
  EXPECT_EQ(count_rule(*r, Rule::existential_subquery), 48u);
  ASSERT_TRUE(parse(Rule::cypher, text(96), &at96));
  EXPECT_LE(at96.calls, 22 * at48.calls / 10);
  EXPECT_LE(at96.calls, 8 * text(96).size());
}

// Every node's subtree lies inside its parent's, children in text order,
// and each node's `next` is one past its subtree.
void expect_well_formed(const MatchTree& tree) {
  const auto nodes = tree.nodes();
  std::vector<std::uint32_t> open;  // ancestors of the node at hand
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    while (!open.empty() && nodes[open.back()].next <= i) open.pop_back();
    const MatchNode& n = nodes[i];
    ASSERT_GT(n.next, i);
    ASSERT_LE(n.start, n.end);
    if (!open.empty()) {
      const MatchNode& parent = nodes[open.back()];
      ASSERT_LE(n.next, parent.next);
      ASSERT_GE(n.start, parent.start);
      ASSERT_LE(n.end, parent.end);
    }
    open.push_back(i);
  }
}

// Nested shapes whose inner levels the memo table replays: a remembered
// call's nodes were copied into every enclosing level's entry, and again at
// every replay, so memory and time went with the square of the depth.
struct Nested {
  const char* name;
  std::string (*text)(int depth);
  Rule rule;  // one per level
};
const Nested kNested[] = {
    {"list comprehensions",
     [](int d) { return "RETURN " + rep("[x IN ", d) + "[1]" + rep(" WHERE x > 0]", d); },
     Rule::list_comprehension},
    {"CALL { }", [](int d) { return rep("CALL { ", d) + "RETURN 1" + rep(" } RETURN 1", d); },
     Rule::call_subquery},
    {"EXISTS { MATCH WHERE }",
     [](int d) {
       return "MATCH (a) WHERE " + rep("EXISTS { MATCH (a) WHERE ", d) + "a.x > 1" + rep(" }", d) +
              " RETURN a";
     },
     Rule::existential_subquery},
    {"EXISTS { MATCH WITH MATCH WHERE }",
     [](int d) {
       return "MATCH (a) WHERE " + rep("EXISTS { MATCH (a) WITH a MATCH (a) WHERE ", d) + "a.x > 1" + rep(" }", d) +
              " RETURN a";
     },
     Rule::existential_subquery},
    {"WITH inside CALL { }", [](int d) { return rep("CALL { WITH 1 AS x ", d) + "RETURN x" + rep(" } RETURN 1", d); },
     Rule::call_subquery},
};

TEST(NestedErrors, RememberedNodesGrowLinearlyWithTheDepth) {
  for (const Nested& s : kNested) {
    ParseStats at60, at120;
    auto shallow = parse(Rule::cypher, s.text(60), &at60);
    auto deep = parse(Rule::cypher, s.text(120), &at120);
    ASSERT_TRUE(shallow && deep) << s.name;
    EXPECT_EQ(count_rule(*deep, s.rule), 120u) << s.name;
    expect_well_formed(*deep);
    // The nodes kept for replays: about as many as the tree has, whatever
    // the depth.
    EXPECT_GT(at60.memo_nodes, 0u) << s.name;
    EXPECT_LE(at120.memo_nodes, 22 * at60.memo_nodes / 10) << s.name;
    EXPECT_LE(at120.memo_nodes, 2 * deep->nodes().size()) << s.name;
  }
}

TEST(NestedErrors, ReplayedNodesMakeTheSameTree) {
  // The inner list is matched as a list literal's element first, then
  // replayed as the comprehension's list: the tree is that of the text.
  auto one = parse_cypher("RETURN [x IN [y IN [1] | y] | x]");
  ASSERT_TRUE(one);
  expect_well_formed(*one);
  EXPECT_EQ(count_rule(*one, Rule::list_comprehension), 2u);
  EXPECT_EQ(count_rule(*one, Rule::list_literal), 1u);
  const MatchRef inner = *find_rule(*one, Rule::list_literal);
  EXPECT_EQ(inner.text(), "[1]");
  // A projection item without AS is matched as one with AS first, whose
  // expression is replayed: the same nodes either way (but for the end of
  // the expression, which covers the blank before AS).
  auto with_alias = parse_cypher("RETURN [y IN [1] | y] AS v");
  auto without = parse_cypher("RETURN [y IN [1] | y]");
  ASSERT_TRUE(with_alias && without);
  expect_well_formed(*without);
  auto subtree = [](const MatchTree& tree) {
    const MatchRef e = *find_rule(tree, Rule::expression);
    std::vector<std::tuple<Rule, std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t i = e.index(); i < tree.nodes()[e.index()].next; ++i) {
      const MatchNode& n = tree.nodes()[i];
      out.emplace_back(n.rule, n.start, n.next - i);
    }
    return out;
  };
  EXPECT_EQ(subtree(*with_alias), subtree(*without));
  EXPECT_EQ(count_rule(*without, Rule::list_comprehension), 1u);
}

TEST(NestedErrors, StatsOfASimpleParse) {
  ParseStats stats;
  stats.calls = 12345;  // overwritten
  ASSERT_TRUE(parse(Rule::cypher, "MATCH (n) RETURN n", &stats));
  EXPECT_GT(stats.calls, 10u);
  EXPECT_LT(stats.calls, 1000u);
  EXPECT_GE(stats.memo_entries, stats.memo_attempt_sets);
  ASSERT_FALSE(parse(Rule::cypher, "MATCH (n) RETURN", &stats));
  EXPECT_GT(stats.attempt_items, 0u);
}

}  // namespace
