// parse_query: behaviour that a dump alone does not show.
#include <gtest/gtest.h>

#include <string>

#include "query/parser/dump.h"
#include "query/parser/parse_query.h"
#include "query/parser/row_count.h"

namespace kestravel {
namespace {

// Feeds query texts to parse_query and walks the resulting tree, or the error, by hand to check
// what printed text would hide: the kind of a node, whether two nodes are the same object, the
// fields of an error, and where the size bounds lie. A test first asserts that the result holds
// what it is about to read, then casts clauses and expressions with as<>() and compares fields.
// The texts for the bounds are generated by small helpers, mostly from the kMax constants.
// return_item hands out a reference into the query it is given, so that query has to outlive it.
const Expression& return_item(const ParsedQuery& q, size_t i) { return q.return_clause()->items.at(i).expression; }

TEST(ParseQuery, SyntaxErrorsWrapTheGrammarError) {
  // Each text breaks the grammar in its own way: no statement, a second statement after the
  // semicolon, two prefixes at once, a MATCH with nothing after it, and LIMIT before SKIP.
  for (const char* text : {"", "MATCH (n) RETURN n; RETURN 1", "EXPLAIN PROFILE MATCH (n) RETURN n",
                           "MATCH (n)", "RETURN n LIMIT 1 SKIP 2"}) {
    auto q = parse_query(text);
    ASSERT_FALSE(q.has_value()) << text;
    EXPECT_EQ(q.error().kind, ParseError::Kind::SyntaxError) << text;
    EXPECT_TRUE(q.error().to_string().starts_with("Parse error: ")) << text;
    ASSERT_TRUE(q.error().syntax_error.has_value());
    EXPECT_EQ(q.error().message, q.error().syntax_error->to_string());
  }
  auto empty = parse_query("");
  EXPECT_EQ(empty.error().syntax_error->line, 1u);
  EXPECT_EQ(empty.error().syntax_error->column, 1u);
  EXPECT_TRUE(empty.error().message.ends_with("= expected cypher"));
}

// Every clause is kept where it was written, each MATCH with its own WHERE.
TEST(ParseQuery, ClausesKeepTheirWrittenOrder) {
  // Each WHERE tests a different variable against a different number, so a predicate moved to
  // another MATCH would show in the dumps below.
  auto q = parse_query("MATCH (a) WHERE a.x = 1 OPTIONAL MATCH (a)-->(b) WHERE b.y = 2 MATCH (c) WHERE c.z = 3 "
                       "RETURN a, b, c");
  ASSERT_TRUE(q.has_value());
  ASSERT_EQ(q->clauses.size(), 4u);
  const auto* first = q->clauses[0].as<MatchClause>();
  const auto* second = q->clauses[1].as<MatchClause>();
  const auto* third = q->clauses[2].as<MatchClause>();
  ASSERT_TRUE(first && second && third);
  EXPECT_TRUE(second->optional);
  EXPECT_EQ(dump_expression(*first->where_clause), "(a.x = 1)");
  EXPECT_EQ(dump_expression(*second->where_clause), "(b.y = 2)");
  EXPECT_EQ(dump_expression(*third->where_clause), "(c.z = 3)");
  EXPECT_TRUE(q->clauses[3].is<ReturnClause>());

  struct Case {
    std::string text;
    std::vector<ClauseKind> kinds;
  };
  using K = ClauseKind;
  // A tree that grouped clauses by kind would fail here: the first text would give Match, Match,
  // Unwind, Return, and the second MATCH would then read y before UNWIND binds it.
  const std::vector<Case> cases = {
      {"MATCH (a:L) UNWIND a.items AS y MATCH (b:P {id: y}) RETURN b", {K::Match, K::Unwind, K::Match, K::Return}},
      {"UNWIND [1] AS u MATCH (n) WHERE u = 1 UNWIND [n.x] AS v RETURN v",
       {K::Unwind, K::Match, K::Unwind, K::Return}},
      {"MATCH (n) SET n.c = 0 CREATE (m) WITH n CALL db.labels() YIELD label WITH label RETURN label",
       {K::Match, K::Set, K::Create, K::With, K::Call, K::With, K::Return}},
      {"FOREACH (x IN [1] | CREATE (:T)) WITH 1 AS one MATCH (t:T) DELETE t", {K::Foreach, K::With, K::Match, K::Delete}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_query(c.text);
    // The streamed text is evaluated only when the assertion fails, so error() is not read on a
    // parsed query.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
    std::vector<ClauseKind> kinds;
    for (const Clause& clause : parsed->clauses) kinds.push_back(clause.kind());
    EXPECT_EQ(kinds, c.kinds) << c.text;
  }
  // A FOREACH body keeps its clauses in order too.
  auto foreach = parse_query("MATCH (n) FOREACH (x IN [1, 2] | CREATE (:T {c: n.c}) SET n.c = n.c + 1 REMOVE n.y)");
  ASSERT_TRUE(foreach.has_value());
  const auto* body = foreach->clauses[1].as<ForeachClause>();
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->body.size(), 3u);
  EXPECT_TRUE(body->body[0].is<CreateClause>());
  EXPECT_TRUE(body->body[1].is<SetClause>());
  EXPECT_TRUE(body->body[2].is<RemoveClause>());
}

TEST(ParseQuery, PrefixChangesOnlyItsFlag) {
  auto plain = parse_query("MATCH (n:A)-[:R*2]->(m) WHERE n.x > 1 RETURN n, m ORDER BY n.x LIMIT 3");
  auto explained = parse_query("EXPLAIN MATCH (n:A)-[:R*2]->(m) WHERE n.x > 1 RETURN n, m ORDER BY n.x LIMIT 3");
  ASSERT_TRUE(plain && explained);
  EXPECT_TRUE(explained->explain);
  EXPECT_FALSE(explained->profile);
  // The dump prints a line for a set explain flag. With the flag cleared, any other change the
  // dump can show would still make the two texts differ.
  explained->explain = false;
  EXPECT_EQ(dump_query(*plain), dump_query(*explained));
}

TEST(ParseQuery, ListLiteralsKeepNumberKinds) {
  // A list of constants becomes one Literal holding an array; a list with a variable in it, as [x,
  // 1], cannot be a constant and becomes a function call with the items as arguments.
  auto q = parse_query("RETURN [1, 2.5], [1.0, 2.0], [x, 1]");
  ASSERT_TRUE(q);
  const auto* mixed = return_item(*q, 0).as<Expression::Literal>();
  ASSERT_NE(mixed, nullptr);
  ASSERT_TRUE(mixed->value.is_array());
  EXPECT_TRUE(mixed->value.as_array()[0].is_integer());
  EXPECT_TRUE(mixed->value.as_array()[1].is_float());
  EXPECT_TRUE(return_item(*q, 1).as<Expression::Literal>()->value.as_array()[0].is_float());
  const auto* call = return_item(*q, 2).as<Expression::FunctionCall>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->name, internal_function::kList);
  ASSERT_EQ(call->args.size(), 2u);
  EXPECT_EQ(call->args[0].kind(), ExpressionKind::Variable);
  EXPECT_EQ(call->args[1].kind(), ExpressionKind::Literal);
}

TEST(ParseQuery, ChainedComparisonCopiesTheMiddleOperand) {
  // a < b < c is built as (a < b) AND (b < c), so the b written once occurs twice in the tree.
  auto q = parse_query("RETURN a < b < c");
  ASSERT_TRUE(q);
  const auto* conj = return_item(*q, 0).as<Expression::BinaryOp>();
  ASSERT_NE(conj, nullptr);
  ASSERT_EQ(conj->op, BinaryOperator::And);
  const Expression* first_b = conj->left->as<Expression::BinaryOp>()->right.get();
  const Expression* second_b = conj->right->as<Expression::BinaryOp>()->left.get();
  // Different addresses but equal contents: were the node shared, a rewrite of one comparison
  // would change the other as well.
  EXPECT_NE(first_b, second_b);
  EXPECT_TRUE(expression_eq(*first_b, *second_b));
  // A copy of the tree is independent of it.
  ParsedQuery copy = *q;
  // Renames the second b in the copy alone. The path is item 0, the AND, then its right side (b <
  // c), then that side's left operand.
  copy.return_clause()->items[0].expression.as<Expression::BinaryOp>()->right->as<Expression::BinaryOp>()
      ->left->as<Expression::Variable>()->name = "z";
  EXPECT_EQ(dump_expression(return_item(*q, 0)), "((a < b) AND (b < c))");
  EXPECT_EQ(dump_expression(return_item(copy, 0)), "((a < b) AND (z < c))");
}

TEST(ParseQuery, ParametersAndAccessesOnComputedBases) {
  auto q = parse_query("RETURN $p, n.address.city");
  ASSERT_TRUE(q);
  EXPECT_EQ(return_item(*q, 0).as<Expression::Parameter>()->name, "p");
  // n.address.city nests from the outside in: the outer access reads city from its base, and the
  // base is itself the access n.address, which names its variable and has no base.
  const auto* outer = return_item(*q, 1).as<Expression::PropertyAccess>();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->variable, "");
  EXPECT_EQ(outer->property, "city");
  ASSERT_TRUE(outer->base);
  const auto* inner = outer->base->as<Expression::PropertyAccess>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->variable, "n");
  EXPECT_EQ(inner->property, "address");
  EXPECT_FALSE(inner->base);
}

// Puts sep between the copies, not after the last, so n items come with n - 1 separators:
// repeat_join("1", " + ", 3) is "1 + 1 + 1", two operators. Callers that aim at a bound on
// operators have to pass one item more than the bound. n = 0 gives an empty string.
std::string repeat_join(const std::string& item, const std::string& sep, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += sep;
    out += item;
  }
  return out;
}

TEST(ParseQuery, ExpressionDepthIsBounded) {
  // Real nesting: NOT NOT ..., a ^ (b ^ (...)).
  // kMaxExpressionDepth NOTs: as many levels, the outermost expression
  // being level 0 (the tree is one deeper, with the operand).
  auto at_limit = parse_query("RETURN " + repeat_join("NOT", " ", kMaxExpressionDepth) + " true");
  ASSERT_TRUE(at_limit.has_value());
  // expression_nesting counts the operand as well: two NOTs over true give 3.
  EXPECT_EQ(expression_nesting(return_item(*at_limit, 0)), kMaxExpressionDepth + 1);
  // Trees within the limit copy, compare and print without trouble.
  ParsedQuery copy = *at_limit;
  EXPECT_TRUE(expression_eq(return_item(copy, 0), return_item(*at_limit, 0)));
  EXPECT_EQ(dump_query(copy), dump_query(*at_limit));
  const std::string message = "Semantic error: Expression nested too deeply (more than 1000 levels)";
  for (const std::string& text : {"RETURN " + repeat_join("NOT", " ", kMaxExpressionDepth + 1) + " true",
                                  "RETURN " + repeat_join("NOT", " ", 2000) + " true",
                                  "RETURN " + repeat_join("2", " ^ ", 3000)}) {
    // The first two texts are one NOT over the bound and far over it. In the third, ^ groups to
    // the right, 2 ^ (2 ^ (...)), so its 2999 operators are real nesting and not a flat chain.
    auto q = parse_query(text);
    ASSERT_FALSE(q.has_value()) << text.substr(0, 40);
    EXPECT_EQ(q.error().to_string(), message);
  }
}

TEST(ParseQuery, OperatorChainsAreNoNesting) {
  // A chain of binary operators is built, copied and compared in loops, up
  // to kMaxOperatorChain operators (the debug dump, a test tool, recurses:
  // it is compared on shorter chains).
  for (const std::string& text :
       {"RETURN " + repeat_join("1", " + ", 4001),
        "MATCH (n) WHERE " + repeat_join("n.a = 1", " AND ", 3000) + " RETURN n",
        "MATCH (n {a: " + repeat_join("x", " - ", 1500) + "}) RETURN n",
        "RETURN " + repeat_join("1", " < ", 2000)}) {
    // The texts hold 4000 additions, 2999 ANDs, 1499 subtractions inside a pattern's property map,
    // and 1999 comparisons. The last are joined by 1998 ANDs, as each middle operand is compared
    // on both sides.
    auto q = parse_query(text);
    ASSERT_TRUE(q.has_value()) << text.substr(0, 40) << ": " << q.error().to_string();
    ParsedQuery copy = *q;
    EXPECT_EQ(dump_query(copy), dump_query(*q));
  }
  auto sum = parse_query("RETURN " + repeat_join("1", " + ", kMaxOperatorChain + 1));
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(longest_operator_chain(return_item(*sum, 0)), kMaxOperatorChain);
  // The whole chain counts as one level and its operands as the second, so the depth bound does
  // not catch a long chain; the operator count does.
  EXPECT_EQ(expression_nesting(return_item(*sum, 0)), 2u);
  auto too_long = parse_query("RETURN " + repeat_join("1", " + ", kMaxOperatorChain + 2));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_string(), "Semantic error: Expression too long (more than " +
                                              std::to_string(kMaxOperatorChain) + " operators in a chain)");
}

TEST(ParseQuery, StatementSizeIsBounded) {
  struct Case {
    std::string text;
    bool refused;
    std::string message;
  };
  // Gives n MATCH clauses with a distinct variable each, ending in a space so that a RETURN can
  // follow. Each costs two units of the statement size, the clause and its pattern.
  auto matches = [](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "MATCH (a" + std::to_string(i) + ") ";
    return out;
  };
  auto parts = [](size_t n) {
    std::string out = "MATCH ";
    for (size_t i = 0; i < n; ++i) out += (i ? ", (a" : "(a") + std::to_string(i) + ")";
    return out + " RETURN 1";
  };
  auto path = [](size_t n) { return "MATCH ()" + repeat_join("-->()", "", n) + " RETURN 1"; };
  // One MATCH of paths that share their ends, `units` clauses, patterns
  // and relationships in all (the MATCH and the RETURN count as clauses).
  auto sized = [](size_t units) {
    std::string out = "MATCH ";
    // Takes off the MATCH and the RETURN. units must be at least 2, or the unsigned subtraction
    // wraps.
    size_t left = units - 2;
    for (size_t part = 0; left > 0; ++part) {
      // One unit is kept back for the pattern itself, and a path stays within its own bound. With
      // a total of 2500 and at most 1000 relationships a path, 2498 units are left here: two paths
      // take 1001 each, and the third gets 495 relationships, which uses up the last 496.
      const size_t hops = std::min<size_t>(kMaxPatternRelationships, left - 1);
      out += (part ? ", (e" : "(e") + std::to_string(part) + ")";
      // The path ends at the node the next pattern starts from. hops is 0 when a single unit is
      // left; the pattern is then a lone node, and without the check hops - 1 would wrap.
      if (hops > 0) out += repeat_join("-->()", "", hops - 1) + "-->(e" + std::to_string(part + 1) + ")";
      left -= hops + 1;
    }
    return out + " RETURN 1";
  };
  // MATCH clauses that go on from the node the one before ends at.
  auto chained = [](size_t clauses, size_t hops) {
    // Each clause costs hops + 2 units and the RETURN one more: 4 clauses of 600 hops make 2409
    // and 5 make 3011, on either side of 2500. hops must be at least 1.
    std::string out;
    for (size_t i = 0; i < clauses; ++i) {
      out += "MATCH (e" + std::to_string(i) + ")" + repeat_join("-->()", "", hops - 1) + "-->(e" +
             std::to_string(i + 1) + ") ";
    }
    return out + "RETURN 1";
  };
  const std::string total = "Semantic error: Statement too large: more than " + std::to_string(kMaxStatementSize) +
                            " clauses, patterns and relationships together outside CREATE";
  const std::string clauses = "Semantic error: Statement too large: more than 1000 clauses";
  // matches(kMaxClauses - 1) plus the RETURN is exactly 1000 clauses, and one more MATCH is
  // refused. Three paths of 900 relationships are 2700, past the total in a MATCH yet accepted in
  // a CREATE. Two UNION sides of 999 patterns come to 2002 units, so a statement may hold more
  // than 1000 patterns as long as no single list does.
  const Case cases[] = {
      {sized(kMaxStatementSize), false, ""},
      {sized(kMaxStatementSize + 1), true, total},
      {chained(4, 600), false, ""},
      {chained(5, 600), true, total},
      // A CREATE clause is one operator, whatever its patterns make.
      {"CREATE (a)" + repeat_join("-[:R]->()", "", 900) + ", (b)" + repeat_join("-[:R]->()", "", 900) + ", (c)" +
           repeat_join("-[:R]->()", "", 900),
       false, ""},
      {"MATCH (a)" + repeat_join("-[:R]->()", "", 900) + ", (b)" + repeat_join("-[:R]->()", "", 900) + ", (c)" +
           repeat_join("-[:R]->()", "", 900) + " RETURN 1",
       true, total},
      // Each dimension at its own bound, within the whole.
      {parts(kMaxPatternParts - 1) + " UNION " + parts(kMaxPatternParts - 1), false, ""},
      {matches(kMaxClauses - 1) + "RETURN 1", false, ""},
      {matches(kMaxClauses) + "RETURN 1", true, clauses},
      {repeat_join("WITH 1 AS x", " ", kMaxClauses) + " RETURN x", true, clauses},
      {"CALL { " + matches(kMaxClauses) + "RETURN 1 } RETURN 1", true, clauses},
      {parts(kMaxPatternParts), false, ""},
      {parts(kMaxPatternParts + 1), true,
       "Semantic error: Statement too large: a pattern list has more than 1000 comma-separated patterns"},
      {path(kMaxPatternRelationships), false, ""},
      {path(kMaxPatternRelationships + 1), true,
       "Semantic error: Statement too large: a path pattern has more than 1000 relationships"},
      {"MATCH (n) WHERE (n)" + repeat_join("-->()", "", kMaxPatternRelationships + 1) + " RETURN n", true, "Semantic error: Statement too large: a path pattern has more than 1000 relationships"},
      // One dimension past its bound is named, whatever the whole.
      {parts(kMaxPatternParts + 1) + " UNION " + parts(kMaxPatternParts), true,
       "Semantic error: Statement too large: a pattern list has more than 1000 comma-separated patterns"},
  };
  for (const Case& c : cases) {
    auto q = parse_query(c.text);
    EXPECT_EQ(!q.has_value(), c.refused) << c.text.substr(0, 60);
    if (!q && c.refused) {
      EXPECT_EQ(q.error().to_string(), c.message);
    }
  }
}

TEST(ParseQuery, NestingPastTheSubqueryBoundStopsTheGrammar) {
  // Refused where the 65th level opens, before the grammar reads deeper:
  // the error at the bottom is never reached.
  const std::string too_deep = "Semantic error: Subqueries nested too deeply (more than 64 levels)";
  auto calls = [](size_t d, std::string_view inner) {
    return repeat_join("CALL {", " ", d) + " " + std::string(inner) + " " + repeat_join("} RETURN 1", " ", d);
  };
  // The first text is valid but one level too deep. The second has a stray ? inside 795 levels,
  // which would give a syntax error if the grammar got that far.
  for (const std::string& text : {calls(kMaxSubqueryDepth + 1, "RETURN 1"), calls(795, "RETURN 1 ?")}) {
    auto q = parse_query(text);
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error().to_string(), too_deep);
  }
  EXPECT_TRUE(parse_query(calls(kMaxSubqueryDepth, "RETURN 1")).has_value());
  // Within the bound, an error at the bottom is the grammar's.
  auto error = parse_query(calls(kMaxSubqueryDepth, "RETURN 1 ?"));
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().kind, ParseError::Kind::SyntaxError);
}

TEST(ParseQuery, DeepNestingEndsInAnError) {
  // Far past the nesting bound: refused with the bound named (or, should
  // the thread's stack run low first, the stack), never a crash.
  std::string deep = "RETURN " + std::string(5000, '(') + "1" + std::string(5000, ')');
  auto q = parse_query(deep);
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().kind, ParseError::Kind::SemanticError);
  // Looks just for the words that the depth message and the stack message have in common, so
  // either may come.
  EXPECT_NE(q.error().message.find("nested too deeply"), std::string::npos) << q.error().message;
  std::string lists = "RETURN " + std::string(2000, '[') + std::string(2000, ']');
  EXPECT_FALSE(parse_query(lists).has_value());
}

// Whatever nesting the grammar accepts, the builder builds without running
// out of stack: each shape at the deepest level the grammar takes.
TEST(ParseQuery, NestingAsDeepAsTheGrammarAllowsBuilds) {
  // Puts nothing between the copies, so a shape carries its own spaces: nest("(", "a", ")", 2) is
  // ((a)).
  auto nest = [](std::string open, std::string inner, std::string close, size_t depth) {
    std::string out;
    for (size_t i = 0; i < depth; ++i) out += open;
    out += inner;
    for (size_t i = 0; i < depth; ++i) out += close;
    return out;
  };
  struct Shape {
    const char* name;
    std::string prefix, open, inner, close, suffix;
    bool subqueries;  // past kMaxSubqueryDepth levels the builder refuses it
  } shapes[] = {
      {"parentheses", "RETURN ", "(", "1", ")", "", false},
      {"negations", "RETURN ", "-(", "1", ")", "", false},
      {"lists", "RETURN ", "[", "", "]", "", false},
      {"maps", "RETURN ", "{a: ", "1", "}", "", false},
      {"calls", "RETURN ", "f(", "1", ")", "", false},
      {"indexes", "RETURN ", "a[", "1", "]", "", false},
      {"cases", "RETURN ", "CASE WHEN ", "1", " THEN 1 END", "", false},
      {"reduces", "RETURN ", "reduce(s = 0, x IN ", "[1]", " | s)", "", false},
      {"path parentheses", "MATCH ", "(", "a", ")", " RETURN a", false},
      {"exists", "MATCH (n) WHERE ", "EXISTS { MATCH (n) WHERE ", "true", " }", " RETURN n", true},
      {"exists queries", "MATCH (n) WHERE ", "EXISTS { MATCH (n) WHERE ", "true", " RETURN 1 }",
       " RETURN n", true},
      {"call subqueries", "", "CALL { ", "RETURN 1", " }", " RETURN 1", true},
  };
  const std::string too_deep = "Semantic error: Subqueries nested too deeply (more than 64 levels)";
  for (const Shape& s : shapes) {
    auto text = [&](size_t depth) { return s.prefix + nest(s.open, s.inner, s.close, depth) + s.suffix; };
    size_t lo = 1, hi = 5000;  // the deepest nesting the grammar accepts
    while (lo < hi) {
      // Rounds up, since lo = mid must make progress: with lo 1 and hi 2, rounding down would give
      // 1 again for ever. The search takes depth 1 as accepted without trying it, and relies on
      // every depth below an accepted one being accepted too.
      size_t mid = (lo + hi + 1) / 2;
      if (parse_cypher(text(mid)).has_value()) lo = mid; else hi = mid - 1;
    }
    // Without a floor, a grammar that stopped early would let the test pass on shallow texts. For
    // subqueries the floor also lies well past 64, so parse_query has to refuse text(lo) although
    // parse_cypher accepts it.
    EXPECT_GE(lo, s.subqueries ? 190u : 200u) << s.name;
    auto q = parse_query(text(lo));
    if (s.subqueries) {
      ASSERT_FALSE(q.has_value()) << s.name;
      EXPECT_EQ(q.error().to_string(), too_deep) << s.name;
      EXPECT_TRUE(parse_query(text(kMaxSubqueryDepth)).has_value()) << s.name;
      auto over = parse_query(text(kMaxSubqueryDepth + 1));
      ASSERT_FALSE(over.has_value()) << s.name;
      EXPECT_EQ(over.error().to_string(), too_deep) << s.name;
    } else {
      EXPECT_TRUE(q.has_value()) << s.name << ": " << q.error().to_string();
    }
  }
  // A path in thousands of parentheses is the path itself.
  auto path = parse_query("MATCH " + nest("(", "(a)-->(b)", ")", 3000) + " RETURN a");
  // 3000 is past the depth bound for expressions: parentheses around a path add no level.
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(dump_pattern(path->clauses[0].as<MatchClause>()->patterns), "(a)-->(b)");
}

TEST(ParseQuery, SkipAndLimitParametersResolveAfterSubstitution) {
  auto q = parse_query("MATCH (n) WITH n SKIP $s RETURN n LIMIT $l + 1");
  ASSERT_TRUE(q);
  auto with = [](ParsedQuery& p) { return p.clauses[1].as<WithClause>(); };
  // A count that depends on a parameter is not known yet, so limit and skip stay unset and their
  // expressions are kept in the tree.
  EXPECT_FALSE(q->return_clause()->limit.has_value());
  EXPECT_FALSE(with(*q)->skip.has_value());
  // The executor substitutes parameters into its copy, then resolves.
  ParsedQuery copy = *q;
  // Replaces the $l node in place and leaves the addition around it, so LIMIT has to resolve 4 + 1
  // to 5.
  copy.return_clause()->limit_expression->as<Expression::BinaryOp>()->left->node =
      Expression::Literal{PropertyValue(int64_t{4})};
  with(copy)->skip_expression->node = Expression::Literal{PropertyValue(int64_t{2})};
  ASSERT_TRUE(resolve_row_counts(copy).has_value());
  EXPECT_EQ(copy.return_clause()->limit, std::optional<uint64_t>(5));
  EXPECT_EQ(with(copy)->skip, std::optional<uint64_t>(2));
  // A parameter that turns out negative or fractional is refused.
  ParsedQuery bad = *q;
  // LIMIT gets a valid 1, so the 1.5 given to SKIP is the one thing left to refuse.
  bad.return_clause()->limit_expression = Expression::literal(PropertyValue(int64_t{1}));
  with(bad)->skip_expression->node = Expression::Literal{PropertyValue(1.5)};
  auto r = resolve_row_counts(bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "Semantic error: Floating point value for SKIP is not allowed");
}

TEST(ParseQuery, CommentsBetweenOperandsDoNotConfuseOperators) {
  // Each comment holds an operator sign before the real operator, so a search of the raw text
  // between the operands would stop at the wrong place. The third comment runs up to the newline.
  auto q = parse_query("RETURN 1 /* + */ - 2, 4 /* % */ * 2, 6 // slash /\n / 3");
  ASSERT_TRUE(q);
  EXPECT_EQ(dump_expression(return_item(*q, 0)), "(1 - 2)");
  EXPECT_EQ(dump_expression(return_item(*q, 1)), "(4 * 2)");
  EXPECT_EQ(dump_expression(return_item(*q, 2)), "(6 / 3)");
  // The comments hold the opposite operator: taken from them, = would merge and += would replace.
  auto set = parse_query("MATCH (n) SET n /* += */ = {a: 1}, m /* = */ += {b: 2}");
  ASSERT_TRUE(set);
  const auto* items = set->clauses[1].as<SetClause>();
  ASSERT_NE(items, nullptr);
  EXPECT_EQ(items->items[0].form, SetItem::Form::ReplaceMap);
  EXPECT_EQ(items->items[1].form, SetItem::Form::MergeMap);
}

}  // namespace
}  // namespace kestravel
