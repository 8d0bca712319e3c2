// Nesting and work limits, the LETTER table and the rule enumeration.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "grammar_test_util.h"
#include "query/grammar/letter_table.h"

using namespace kestravel;
using namespace kestravel::grammar_test;

namespace {

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Limits, RealisticNestingIsAccepted) {
  EXPECT_TRUE(parse_cypher("RETURN " + rep("(", 200) + "1" + rep(")", 200)));
  EXPECT_TRUE(parse_cypher("RETURN " + rep("[", 200) + "1" + rep("]", 200)));
  EXPECT_TRUE(parse_cypher("RETURN " + rep("{a: ", 150) + "1" + rep("}", 150)));
  EXPECT_TRUE(parse_cypher("RETURN " + rep("f(", 150) + "1" + rep(")", 150)));
}

TEST(Limits, DeepNestingFailsWithMessage) {
  for (std::string_view open : {"(", "[", "f(", "-("}) {
    std::string q = "RETURN " + rep(open, 100000);
    auto r = parse_cypher(q);
    ASSERT_FALSE(r) << open;
    EXPECT_EQ(r.error().custom_message, kDepthLimitMessage);
    EXPECT_TRUE(r.error().expected.empty());
    EXPECT_NE(r.error().to_string().find(std::string(kDepthLimitMessage)), std::string::npos);
  }
  // Also on a thread with a smaller stack than the main one.
  std::string q = "MATCH (n) WHERE " + rep("EXISTS { MATCH (m) WHERE ", 20000) + "RETURN n";
  std::optional<std::string> message;
  std::thread t([&] {
    auto r = parse_cypher(q);
    if (!r) message = r.error().custom_message;
  });
  t.join();
  EXPECT_EQ(message, std::string(kDepthLimitMessage));
}

TEST(Limits, ExponentialTextsHitTheCallLimit) {
  // Each nesting level is matched twice (as a node pattern's properties,
  // then as a parenthesised map), so work doubles per level.
  auto r = parse_cypher("RETURN " + rep("({a: ", 40) + "1" + rep("})", 40));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().custom_message, kCallLimitMessage);
  EXPECT_EQ(r.error().to_string().substr(r.error().to_string().rfind('\n') + 1),
            std::string(r.error().line >= 10 ? "   = " : "  = ") + "call limit reached");
  // Nested list comprehensions were matched twice per level too (as a list
  // literal, then as a comprehension); the list atom is memoised now, so
  // they parse (see nested_errors_test.cpp).
  EXPECT_TRUE(parse_cypher("RETURN " + rep("[x IN ", 40) + "y" + rep(" WHERE x > 1]", 40)));
  // Nested indexes are matched once per level and stay cheap.
  EXPECT_TRUE(parse_cypher("RETURN a" + rep("[a", 150) + rep("]", 150)));
  // Shallow nesting of the same shapes still parses.
  EXPECT_TRUE(parse_cypher("RETURN " + rep("({a: ", 5) + "1" + rep("})", 5)));
  EXPECT_TRUE(parse_cypher("RETURN " + rep("[x IN ", 4) + "y" + rep(" WHERE x > 1]", 4)));
}

TEST(Limits, NestingGroupsStopAtTheirBound) {
  ParseLimits limits;
  limits.nesting.fill(3);
  auto calls = [](int d) { return rep("CALL { ", d) + "RETURN 1" + rep(" } RETURN 1", d); };
  EXPECT_TRUE(parse(Rule::cypher, calls(3), limits, nullptr));
  auto over = parse(Rule::cypher, calls(4), limits, nullptr);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().nesting_limit);
  EXPECT_EQ(over.error().custom_message, kNestingLimitMessage);
  EXPECT_TRUE(over.error().expected.empty());
  // Where the level past the bound would open: after the fourth brace.
  EXPECT_EQ(over.error().position, calls(4).find("RETURN"));
  // EXISTS { } counts with CALL { }.
  const std::string mixed =
      "CALL { MATCH (a) WHERE EXISTS { MATCH (b) WHERE EXISTS { MATCH (c) } } RETURN a } RETURN 1";
  EXPECT_TRUE(parse(Rule::cypher, mixed, limits, nullptr));
  auto mixed_over = parse(Rule::cypher, "CALL { " + mixed + " } RETURN 1", limits, nullptr);
  ASSERT_FALSE(mixed_over);
  EXPECT_TRUE(mixed_over.error().nesting_limit);
  // At the bound, what only looks like a subquery opens no level: a map
  // after a label named CALL, keys named exists and call, a procedure.
  const std::string inner =
      "MATCH (n:CALL {exists: {call: 1}}) WHERE n.exists = 1 CALL db.labels() YIELD label RETURN n";
  EXPECT_TRUE(parse(Rule::cypher, rep("CALL { ", 3) + inner + rep(" } RETURN 1", 3), limits, nullptr));
  // Without bounds nothing is counted.
  EXPECT_TRUE(parse(Rule::cypher, calls(200), ParseLimits{}, nullptr));
}

TEST(Limits, LongFlatQueriesParse) {
  std::string q = "UNWIND [" ;
  for (int i = 0; i < 5000; ++i) q += (i ? ", " : "") + std::string("{id: ") + std::to_string(i) + ", name: 'n" + std::to_string(i) + "'}";
  q += "] AS row CREATE (n:Item {id: row.id, name: row.name})";
  EXPECT_TRUE(parse_cypher(q));
  std::string many = "MATCH (n)";
  for (int i = 0; i < 2000; ++i) many += " SET n.p" + std::to_string(i) + " = " + std::to_string(i);
  EXPECT_TRUE(parse_cypher(many));
}

TEST(LetterTable, UnicodeGeneralCategoryL) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < grammar_detail::kLetterRangeCount; ++i) {
    const auto& r = grammar_detail::kLetterRanges[i];
    ASSERT_LE(r.lo, r.hi);
    if (i > 0) {
      ASSERT_LT(grammar_detail::kLetterRanges[i - 1].hi + 1, r.lo);
    }
    total += r.hi - r.lo + 1;
  }
  EXPECT_EQ(total, 145672u);
  EXPECT_EQ(grammar_detail::kLetterCodePointCount, 145672u);
  EXPECT_TRUE(grammar_detail::is_letter('a'));
  EXPECT_TRUE(grammar_detail::is_letter(0xE9));     // e acute
  EXPECT_TRUE(grammar_detail::is_letter(0x65E5));   // CJK ideograph
  EXPECT_TRUE(grammar_detail::is_letter(0x2B5));    // modifier letter (Lm)
  EXPECT_FALSE(grammar_detail::is_letter('1'));
  EXPECT_FALSE(grammar_detail::is_letter(0xD7));    // multiplication sign
  EXPECT_FALSE(grammar_detail::is_letter(0x110000));
}

TEST(RuleEnum, OrderAndNames) {
  EXPECT_EQ(kRuleCount, 226u);
  EXPECT_EQ(static_cast<int>(Rule::EOI), 0);
  EXPECT_EQ(static_cast<int>(Rule::kw_shortestpath), 47);
  EXPECT_EQ(static_cast<int>(Rule::expression), 65);
  EXPECT_EQ(static_cast<int>(Rule::kw_add), 138);
  EXPECT_EQ(static_cast<int>(Rule::WHITESPACE), 195);
  EXPECT_EQ(static_cast<int>(Rule::call_subquery), 225);
  EXPECT_EQ(rule_name(Rule::union_), "union");
  EXPECT_EQ(rule_name(Rule::namespace_), "namespace");
  EXPECT_EQ(rule_name(Rule::string_list_null_predicate_expression), "string_list_null_predicate_expression");
  std::size_t kw = 0;
  for (std::size_t i = 0; i < kRuleCount; ++i)
    kw += rule_name(static_cast<Rule>(i)).starts_with("kw_");
  EXPECT_EQ(kw, 75u);
}

TEST(StartRules, SilentAndWhitespaceRules) {
  auto sp = parse(Rule::sp, " /* c */ // d\n\t");
  ASSERT_TRUE(sp);
  EXPECT_TRUE(sp->empty());
  auto np = parse(Rule::node_pattern_body, "n:A {k: 1}");
  ASSERT_TRUE(np);
  EXPECT_EQ(names([&] { std::vector<Rule> v; for (MatchRef r : np->roots()) v.push_back(r.rule()); return v; }()),
            "variable node_labels properties");
  auto ws = parse(Rule::WHITESPACE, "x");
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().message(), "unknown parsing error");
  EXPECT_TRUE(parse(Rule::statement, "MATCH (n) RETURN n"));
}

// Threads parsing side by side get what one thread alone gets: the same
// tree for each text, the same error for a bad one, and the limits counted
// per parse (a text that hits the call limit on one thread does not use up
// another's budget).
TEST(Concurrency, ParsesOnManyThreads) {
  const std::vector<std::string> texts{
      "MATCH (a)-[:R*1..2]->(b) WHERE a.x > $p RETURN b ORDER BY b.y LIMIT 5",
      "UNWIND [1, 2, 3] AS x WITH x WHERE x % 2 = 1 RETURN collect(x) AS odd",
      "MATCH (n:Person {name: 'Ann'}) SET n.age = 42 RETURN n",
      "MATCH (n) RETURN n ORDER BY",  // syntax error
      "RETURN " + rep("({a: ", 40) + "1" + rep("})", 40),  // call limit
      "RETURN " + rep("(", 200) + "1" + rep(")", 200),
  };
  auto outcome = [](const std::string& text) {
    auto r = parse_cypher(text);
    return r ? "tree " + r->dump() : "error " + r.error().to_string();
  };
  std::vector<std::string> expected;
  for (const std::string& text : texts) expected.push_back(outcome(text));
  EXPECT_TRUE(expected[0].starts_with("tree "));
  EXPECT_TRUE(expected[3].starts_with("error "));
  EXPECT_NE(expected[4].find(std::string(kCallLimitMessage)), std::string::npos);

  constexpr int kThreads = 4, kRounds = 24;
  std::vector<std::vector<std::string>> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        size_t k = static_cast<size_t>(t + i) % texts.size();
        std::string got = outcome(texts[k]);
        if (got != expected[k]) faults[t].push_back("text " + std::to_string(k) + ": " + got.substr(0, 200));
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], std::vector<std::string>{}) << "thread " << t;
}

}  // namespace
