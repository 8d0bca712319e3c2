/*
 * Checks how pattern existence tests and pattern comprehensions evaluate against a small in-memory
 * graph. Short builders assemble the expression trees by hand, so no query text is parsed, and
 * evaluate_expression runs them with a row that holds the bound variables and a store that holds
 * the graph. The fixtures keep row and store as members, so a test binds its start variables first
 * and then evaluates, often rebinding between checks. Expected lists are compared in order, which
 * makes edge creation order and the outgoing-before-incoming rule part of what is tested. Later
 * tests cover a very long chain, the per-thread query deadline, a brute-force path model and the
 * nesting limit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "eval/functions_test_util.h"
#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"
#include "query/eval/list_expressions.h"

namespace kestravel::testing {
namespace {

using Dir = RelationshipDirection;

Expression Var(const char* name) { return Expression::variable(name); }
Expression Lit(PropertyValue v) { return Expression::literal(std::move(v)); }
Expression Prop(const char* v, const char* k) { return Expression::property(v, k); }

// Omitted arguments leave the pattern unconstrained: N() accepts a node whatever its labels and
// properties, while N("x") also ties it to x if the row or an earlier step has bound x.
NodePattern N(std::optional<std::string> var = {}, std::vector<std::string> labels = {},
              std::optional<PropertyMap> props = {}) {
  NodePattern n;
  n.variable = std::move(var);
  n.labels = std::move(labels);
  n.properties = std::move(props);
  return n;
}

// Without a range the relationship is a single hop. With no types, a relationship of whatever type
// can match, as the tests that pass only a direction rely on.
RelationshipPattern R(Dir dir, std::vector<std::string> types = {}, std::optional<std::string> var = {},
                      std::optional<HopRange> range = {}) {
  RelationshipPattern r;
  r.direction = dir;
  r.types = std::move(types);
  r.variable = std::move(var);
  r.range = range;
  return r;
}

// Each chain step pairs a relationship with the node at its far end, so a two-hop path is one
// start node and two steps.
PatternPart Part(NodePattern start, std::vector<PatternStep> chain = {}, std::optional<std::string> path_var = {}) {
  PatternPart p;
  p.start = std::move(start);
  p.chain = std::move(chain);
  p.variable = std::move(path_var);
  return p;
}

// The filter box is filled only when a filter is given, so an absent filter stays distinct from
// one that evaluates to false.
Expression Exists(std::vector<PatternPart> parts, std::optional<Expression> filter = {}) {
  Expression::PatternExists e;
  e.patterns = std::move(parts);
  if (filter) e.filter = ExprBox(std::move(*filter));
  return Expression(std::move(e));
}

// A comprehension takes exactly one part here, unlike Exists, and the projection is evaluated for
// a match to give one list element.
Expression Comprehension(PatternPart part, Expression projection, std::optional<Expression> filter = {}) {
  Expression::PatternComprehension e;
  e.patterns.push_back(std::move(part));
  if (filter) e.filter = ExprBox(std::move(*filter));
  e.projection = ExprBox(std::move(projection));
  return Expression(std::move(e));
}

// a -KNOWS-> b -KNOWS-> c, a -LIVES-> d, c -LIKES-> c.
class PatternExpressionsTest : public ::testing::Test {
 protected:
  // The order of creation matters: a's KNOWS edge is made before its LIVES edge, and the
  // Comprehension test expects the types back in that order. Only ab carries a property, which
  // lets the relationship property checks tell it from ad.
  void SetUp() override {
    Label person("Person"), city("City");
    a = *store.create_node_with("default", std::span<const Label>(&person, 1), {{"name", "a"}, {"age", 20}});
    b = *store.create_node_with("default", std::span<const Label>(&person, 1), {{"name", "b"}, {"age", 40}});
    c = *store.create_node_with("default", std::span<const Label>(&person, 1), {{"name", "c"}, {"age", 35}});
    d = *store.create_node_with("default", std::span<const Label>(&city, 1), {{"name", "d"}});
    ab = *store.create_edge_with(a, b, EdgeType("KNOWS"), {{"since", 2020}});
    bc = *store.create_edge(b, c, "KNOWS");
    ad = *store.create_edge(a, d, "LIVES");
    cc = *store.create_edge(c, c, "LIKES");
  }
  EvalResult<Value> eval(const Expression& e) { return evaluate_expression(e, row, store); }
  // Binding a name again replaces the earlier value; tests use this to move the start node between
  // checks.
  void bind(const char* name, NodeId id) { row.insert(name, Value::node_ref(id)); }

  GraphStore store;
  Record row;
  NodeId a, b, c, d;
  EdgeId ab, bc, ad, cc;
};

TEST_F(PatternExpressionsTest, SingleNodePattern) {
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("p", {"Person"}, PropertyMap{{"name", "a"}}))})), B(true)));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("p", {"Person"}, PropertyMap{{"name", "x"}}))})), B(false)));
  // Label and properties must hold on the same node: d is the City and a has the name, but no node
  // has both.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("p", {"City"}, PropertyMap{{"name", "a"}}))})), B(false)));
  // A property that no node has makes the match fail; it does not raise an error.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("p", {}, PropertyMap{{"missing", 1}}))})), B(false)));
  // With no parts at all the result is false, not vacuously true.
  EXPECT_TRUE(IsValue(eval(Exists({})), B(false)));
}

TEST_F(PatternExpressionsTest, BoundStartAndFilter) {
  bind("x", a);
  // The filter reads y, which the row does not hold; the pattern binds it. From a the match is b,
  // and 40 > 30 holds.
  Expression older = Expression::binary(Prop("y", "age"), BinaryOperator::Gt, Lit(30));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}})}, older)), B(true)));
  bind("x", c);
  // c is 35 and would pass the filter itself, but it has no outgoing KNOWS edge, so the filter has
  // nothing to accept.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}})}, older)), B(false)));
  // A start bound to something that is not a node is refused; null has no match.
  row.insert("x", I(1));
  auto refused = eval(Exists({Part(N("x"), {{R(Dir::Outgoing), N()}})}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Type error: x is not a node");
  row.insert("x", Value::null());
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing), N()}})})), B(false)));
}

TEST_F(PatternExpressionsTest, Directions) {
  bind("x", b);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Incoming, {"KNOWS"}), N("y", {}, PropertyMap{{"name", "a"}})}})})), B(true)));
  bind("x", a);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Incoming, {"KNOWS"}), N()}})})), B(false)));
  // The same start that failed for Incoming succeeds here through its outgoing edge to b.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Both, {"KNOWS"}), N()}})})), B(true)));
}

TEST_F(PatternExpressionsTest, FollowsTheWholePath) {
  bind("x", a);
  // a -KNOWS-> b -KNOWS-> c: the second hop starts at b, not at a.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N()},
                                                   {R(Dir::Outgoing, {"KNOWS"}), N("z", {}, PropertyMap{{"name", "c"}})}})})),
                      B(true)));
  // a has a LIVES edge but b has none.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N()},
                                                   {R(Dir::Outgoing, {"LIVES"}), N()}})})),
                      B(false)));
}

TEST_F(PatternExpressionsTest, BoundEndMustBeTheMatchedNode) {
  bind("x", a);
  bind("y", c);
  // An end variable already in the row is a constraint and is not rebound: a's only KNOWS edge
  // leads to b, so y = c cannot match.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}})})), B(false)));
  bind("y", b);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}})})), B(true)));
  // A relationship variable bound in the row fixes the relationship.
  row.insert("r", Value::edge_ref(bc, b, c, EdgeType("KNOWS")));
  // bc is a KNOWS edge but does not touch a, so fixing r to it leaves no relationship to follow
  // from x.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {}, "r"), N()}})})), B(false)));
  row.insert("r", Value::edge_ref(ab, a, b, EdgeType("KNOWS")));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {}, "r"), N()}})})), B(true)));
}

TEST_F(PatternExpressionsTest, EvaluatedAndRelationshipPropertyMaps) {
  bind("x", a);
  NodePattern end = N("y");
  // The value is computed during matching: 20 + 20 = 40 equals b's age, and b is one hop from a.
  end.property_expressions.emplace_back("age", Expression::binary(Lit(20), BinaryOperator::Add, Lit(20)));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing), end}})})), B(true)));
  // 35 is c's age, but c is two hops away; the direct neighbours are b with 40 and d with no age.
  end.property_expressions[0].second = Lit(35);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing), end}})})), B(false)));
  // The map may use variables bound earlier in the pattern.
  NodePattern same_age = N("y");
  same_age.property_expressions.emplace_back("age", Prop("x", "age"));
  // x.age is 20 while b has 40 and d has none, so the result is false rather than an unresolved
  // variable error.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing), same_age}})})), B(false)));

  RelationshipPattern since = R(Dir::Outgoing);
  since.properties = PropertyMap{{"since", 2020}};
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{since, N()}})})), B(true)));
  since.properties = PropertyMap{{"since", 1999}};
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{since, N()}})})), B(false)));
  // A parameter map on the start node.
  NodePattern by_param = N("p");
  // Here the whole property map comes from one expression instead of one expression per key. The
  // parameter is looked up in the row under its name with a leading dollar sign.
  by_param.properties_expression = ExprBox(Expression::parameter("props"));
  row.insert("$props", MapV({{"name", "c"}, {"age", 35}}));
  EXPECT_TRUE(IsValue(eval(Exists({Part(by_param)})), B(true)));
  // One wrong entry is enough to reject the node: c still has the right name, but its age is 35,
  // not 36.
  row.insert("$props", MapV({{"name", "c"}, {"age", 36}}));
  EXPECT_TRUE(IsValue(eval(Exists({Part(by_param)})), B(false)));
  row.insert("$props", I(3));
  EXPECT_TRUE(IsError(eval(Exists({Part(by_param)})), "Type error: Pattern properties must be a map"));
}

TEST_F(PatternExpressionsTest, VariableLength) {
  bind("x", a);
  // Asks whether the named node can be reached from a over KNOWS edges within the given hop range.
  // b is one hop away and c two, and the path ends at c.
  auto reach = [&](uint64_t min, std::optional<uint64_t> max, const char* name) {
    return eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}, {}, HopRange{min, max}),
                                       N("z", {}, PropertyMap{{"name", name}})}})}));
  };
  EXPECT_TRUE(IsValue(reach(2, 2, "c"), B(true)));
  EXPECT_TRUE(IsValue(reach(1, 1, "c"), B(false)));
  EXPECT_TRUE(IsValue(reach(1, 2, "c"), B(true)));
  EXPECT_TRUE(IsValue(reach(1, std::nullopt, "c"), B(true)));
  // Zero hops are allowed when the minimum is 0, and then the end pattern is tested on the start
  // node itself.
  EXPECT_TRUE(IsValue(reach(0, 0, "a"), B(true)));
  EXPECT_TRUE(IsValue(reach(3, std::nullopt, "c"), B(false)));
  // A minimum above the maximum is an empty range: no match and no error.
  EXPECT_TRUE(IsValue(reach(2, 1, "c"), B(false)));
}

TEST_F(PatternExpressionsTest, RelationshipsAreUsedOnce) {
  bind("x", b);
  // b-a and b-c are the only KNOWS edges at b; a second hop would reuse one.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Both, {"KNOWS"}), N()}, {R(Dir::Both, {"KNOWS"}), N()}})})),
                      B(false)));
  bind("x", a);
  // From a the two hops use different edges, a-b and then b-c, so the rule does not block them.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Both, {"KNOWS"}), N()}, {R(Dir::Both, {"KNOWS"}), N()}})})),
                      B(true)));
}

TEST_F(PatternExpressionsTest, PartsAreMatchedTogether) {
  bind("x", a);
  // The first part binds m to b and the second continues from there. b's only outgoing KNOWS edge
  // reaches c, so "c" succeeds and "b" fails.
  auto two_parts = [&](const char* name) {
    return eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("m")}}),
                        Part(N("m"), {{R(Dir::Outgoing, {"KNOWS"}), N("z", {}, PropertyMap{{"name", name}})}})}));
  };
  EXPECT_TRUE(IsValue(two_parts("c"), B(true)));
  EXPECT_TRUE(IsValue(two_parts("b"), B(false)));
}

TEST_F(PatternExpressionsTest, Comprehension) {
  bind("x", a);
  EXPECT_TRUE(IsValue(eval(Comprehension(Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}}), Prop("y", "name"))),
                      Arr(Strs({"b"}))));
  bind("x", b);
  // Both directions: the outgoing matches first.
  EXPECT_TRUE(IsValue(eval(Comprehension(Part(N("x"), {{R(Dir::Both, {"KNOWS"}), N("y")}}), Prop("y", "name"))),
                      Arr(Strs({"c", "a"}))));
  bind("x", c);
  // A self-loop stands in both lists but is one relationship: matched
  // once, as MATCH matches it.
  EXPECT_TRUE(IsValue(eval(Comprehension(Part(N("x"), {{R(Dir::Both, {"LIKES"}), N("y")}}), Prop("y", "name"))),
                      Arr(Strs({"c"}))));
  // A filter, and a relationship variable.
  EXPECT_TRUE(IsValue(eval(Comprehension(Part(N("p", {"Person"}), {{R(Dir::Outgoing, {}, "r"), N()}}),
                                         Expression::call("type", {Var("r")}),
                                         Expression::binary(Prop("p", "name"), BinaryOperator::Eq, Lit("a")))),
                      Arr(Strs({"KNOWS", "LIVES"}))));
  // Unmatched: an empty list.
  EXPECT_TRUE(IsValue(eval(Comprehension(Part(N("x"), {{R(Dir::Outgoing, {"NONE"}), N("y")}}), Var("y"))), Arr({})));
}

TEST_F(PatternExpressionsTest, PathVariableBindsThePath) {
  bind("x", a);
  // The size of a path is its number of relationships. The one-hop path to b is yielded before the
  // longer one to c, giving 1 and then 2.
  auto r = eval(Comprehension(Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}, {}, HopRange{1, 2}), N()}}, "p"),
                              Expression::call("size", {Expression(ast::PathVariable{"p"})})));
  EXPECT_TRUE(IsValue(r, Arr(Ints({1, 2}))));
}

TEST_F(PatternExpressionsTest, ErrorsEndTheOperation) {
  bind("x", a);
  // A failing projection fails the whole evaluation: the caller gets the error, not a null element
  // or a shortened list.
  auto r = eval(Comprehension(Part(N("x"), {{R(Dir::Outgoing), N("y")}}), Var("nope")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Variable not found: nope");
}

TEST_F(PatternExpressionsTest, WhatCannotBeHonouredIsRefused) {
  PatternPart shortest = Part(N("x"), {{R(Dir::Outgoing), N()}});
  shortest.shortest_path = ShortestPathKind::Shortest;
  auto r = eval(Exists({shortest}));
  ASSERT_FALSE(r);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix test
  // that leaves the rest of the message free to change.
  EXPECT_EQ(r.error().message().rfind("Unsupported feature: ", 0), 0u) << r.error().message();
  // A relationship variable is accepted on a single hop, as other tests show, but combined with a
  // hop range it is refused.
  auto v = eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {}, "rs", HopRange{1, 3}), N()}})}));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message().rfind("Unsupported feature: ", 0), 0u) << v.error().message();
}


// first -NEXT-> ... -NEXT-> last over kChain relationships; only the last
// node is :Last, with x = 7.
class LongChainTest : public ::testing::Test {
 protected:
  // Long enough that a walk using one native stack frame per hop would risk exhausting the stack.
  static constexpr int kChain = 100'000;

  void SetUp() override {
    std::vector<NodeId> nodes;
    // The bound is inclusive because kChain relationships need kChain + 1 nodes.
    for (int i = 0; i <= kChain; ++i) nodes.push_back(store.create_node());
    std::vector<GraphStore::NewEdge> edges;
    for (int i = 0; i < kChain; ++i) edges.push_back({nodes[i], nodes[i + 1], "NEXT"});
    ASSERT_TRUE(store.create_edges(edges));
    ASSERT_TRUE(store.add_label("default", nodes.back(), Label("Last")));
    ASSERT_TRUE(store.set_node_property("default", nodes.back(), "x", PropertyValue(7)));
    row.insert("a", Value::node_ref(nodes.front()));
  }
  EvalResult<Value> eval(const Expression& e) { return evaluate_expression(e, row, store); }
  // The range has no upper limit, so for "Last" the end test can succeed only after the full
  // chain, and for "Missing" it never does.
  static PatternPart ToEnd(Dir dir, const char* end_label, std::optional<std::string> path = {}) {
    return Part(N("a"), {{R(dir, {"NEXT"}, {}, HopRange{1, std::nullopt}), N("b", {end_label})}},
                std::move(path));
  }

  GraphStore store;
  Record row;
};

TEST_F(LongChainTest, ExistsAlongAHundredThousandRelationships) {
  EXPECT_TRUE(IsValue(eval(Exists({ToEnd(Dir::Outgoing, "Last")})), B(true)));
  // Going both ways, a middle node also lists the edge just used to reach it; the rule against
  // reusing a relationship keeps the walk from turning back.
  EXPECT_TRUE(IsValue(eval(Exists({ToEnd(Dir::Both, "Last")})), B(true)));
  // No such end: the whole chain is walked and backed out of.
  EXPECT_TRUE(IsValue(eval(Exists({ToEnd(Dir::Outgoing, "Missing")})), B(false)));
  // The first node has no incoming NEXT edge, so this walk ends at once.
  EXPECT_TRUE(IsValue(eval(Exists({ToEnd(Dir::Incoming, "Last")})), B(false)));
}

TEST_F(LongChainTest, ComprehensionAlongAHundredThousandRelationships) {
  EXPECT_TRUE(IsValue(eval(Comprehension(ToEnd(Dir::Outgoing, "Last"), Prop("b", "x"))), Arr(Ints({7}))));
  auto r = eval(Comprehension(ToEnd(Dir::Both, "Last", "p"),
                              Expression::call("size", {Expression(ast::PathVariable{"p"})})));
  EXPECT_TRUE(IsValue(r, Arr(Ints({kChain}))));
}

TEST_F(LongChainTest, APassedDeadlineStopsTheWalk) {
  QueryDeadlineScope deadline(DeadlineClock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(IsError(eval(Exists({ToEnd(Dir::Outgoing, "Missing")})), "Runtime error: Query timed out"));
  // A timeout discards the comprehension and returns the error; no partial list comes back.
  EXPECT_TRUE(IsError(eval(Comprehension(ToEnd(Dir::Outgoing, "Last"), Prop("b", "x"))),
                      "Runtime error: Query timed out"));
  // A walk of fewer than DEADLINE_CHECK_INTERVAL states never reads the
  // clock.
  auto one_hop = Part(N("a"), {{R(Dir::Outgoing, {"NEXT"}), N("b")}});
  // The expired deadline is still in force here; the query succeeds only because its walk is so
  // short.
  EXPECT_TRUE(IsValue(eval(Exists({one_hop})), B(true)));
}

TEST(QueryDeadline, TheCellAndItsCheck) {
  EXPECT_FALSE(QUERY_STOP.deadline.has_value());
  EXPECT_TRUE(check_query_deadline());
  {
    QueryDeadlineScope deadline(DeadlineClock::now() + std::chrono::hours(1));
    EXPECT_TRUE(QUERY_STOP.deadline.has_value());
    EXPECT_TRUE(check_query_deadline());
  }
  // Leaving the block destroys the scope object, which empties the cell again, so a deadline does
  // not leak into later work on the thread.
  EXPECT_FALSE(QUERY_STOP.deadline.has_value());
  {
    QueryDeadlineScope deadline(DeadlineClock::now() - std::chrono::milliseconds(1));
    auto r = check_query_deadline();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query timed out");
  }
  EXPECT_FALSE(QUERY_STOP.deadline.has_value());
  // The cell belongs to the thread: another thread sees it empty.
  QueryDeadlineScope deadline(DeadlineClock::now() - std::chrono::seconds(1));
  // Starts as true so that the check passes only if the other thread really ran and wrote false.
  // The join before the read orders the two accesses.
  bool other_sees_one = true;
  std::thread([&] { other_sees_one = QUERY_STOP.deadline.has_value(); }).join();
  EXPECT_FALSE(other_sees_one);
}

TEST_F(PatternExpressionsTest, CyclesUseEachRelationshipOncePerMatch) {
  // x -NEXT-> y -NEXT-> z -NEXT-> x
  NodeId x = store.create_node(), y = store.create_node(), z = store.create_node();
  ASSERT_TRUE(store.create_edge(x, y, "NEXT"));
  ASSERT_TRUE(store.create_edge(y, z, "NEXT"));
  ASSERT_TRUE(store.create_edge(z, x, "NEXT"));
  bind("x", x);
  // Returns the length of each path found from x, in the order of discovery, so both the set of
  // matches and their order are checked.
  auto lengths = [&](Dir dir, NodePattern end) {
    return eval(Comprehension(Part(N("x"), {{R(dir, {"NEXT"}, {}, HopRange{1, std::nullopt}), std::move(end)}}, "p"),
                              Expression::call("size", {Expression(ast::PathVariable{"p"})})));
  };
  // Around the cycle once, never twice.
  EXPECT_TRUE(IsValue(lengths(Dir::Outgoing, N("x")), Arr(Ints({3}))));
  // The two results are the same cycle walked in opposite directions, outgoing first.
  EXPECT_TRUE(IsValue(lengths(Dir::Both, N("x")), Arr(Ints({3, 3}))));
  EXPECT_TRUE(IsValue(lengths(Dir::Outgoing, N()), Arr(Ints({1, 2, 3}))));
  // The first 1, 2, 3 follows the outgoing edges round, the second follows the incoming ones. Each
  // run stops at 3 because no unused relationship is left.
  EXPECT_TRUE(IsValue(lengths(Dir::Both, N()), Arr(Ints({1, 2, 3, 1, 2, 3}))));
  // A self-loop is one relationship: matched once, from the outgoing list.
  bind("x", c);
  EXPECT_TRUE(IsValue(eval(Comprehension(Part(N("x"), {{R(Dir::Both, {"LIKES"}, {}, HopRange{1, std::nullopt}), N()}}, "p"),
                                         Expression::call("size", {Expression(ast::PathVariable{"p"})}))),
                      Arr(Ints({1}))));
  // A later part may not take a relationship an earlier part holds.
  bind("x", x);
  // x has a single outgoing NEXT edge and the first part already holds it. The next check passes
  // because z -NEXT-> x is a different relationship.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"NEXT"}), N()}}),
                                   Part(N("x"), {{R(Dir::Outgoing, {"NEXT"}), N()}})})),
                      B(false)));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"NEXT"}), N()}}),
                                   Part(N("x"), {{R(Dir::Incoming, {"NEXT"}), N()}})})),
                      B(true)));
}

// Every path of a variable-length pattern on random small multigraphs
// (self-loops and parallel relationships included), against a brute-force
// enumeration of the paths that use no relationship twice, in adjacency
// order.
TEST(PatternPathsModel, VariableLengthPathsMatchABruteForceEnumeration) {
  // The fixed seed, together with the round number in the failure message, lets a failing case be
  // found again.
  std::mt19937_64 rng(11);
  for (int round = 0; round < 20; ++round) {
    GraphStore store;
    std::vector<NodeId> nodes;
    for (int i = 0; i < 5; ++i) nodes.push_back(store.create_node());
    // Nine edges over five nodes make loops and parallel edges likely. About a quarter get type U,
    // which the pattern must ignore.
    for (int i = 0; i < 9; ++i) {
      ASSERT_TRUE(store.create_edge(nodes[rng() % 5], nodes[rng() % 5], rng() % 4 ? "T" : "U"));
    }
    const Dir dirs[] = {Dir::Outgoing, Dir::Incoming, Dir::Both};
    // These cover a fixed length, a zero-length path, a bounded range and an open one. The open
    // range still terminates because no relationship is used twice and there are only nine.
    const HopRange ranges[] = {{1, 1}, {0, 2}, {1, 3}, {2, std::nullopt}};
    for (Dir dir : dirs) {
      for (const HopRange& range : ranges) {
        for (NodeId start : nodes) {
          // The model: depth-first, the end tried before longer paths.
          std::vector<Value> want;
          // path_nodes always has one more entry than path, because it begins with the start node
          // and the two grow and shrink together.
          std::vector<NodeId> path_nodes{start};
          std::vector<EdgeId> path;
          std::function<void(NodeId)> walk = [&](NodeId at) {
            uint64_t hops = path.size();
            // Recording comes before the maximum is tested, so a path of exactly the maximum
            // length is kept: with {1, 3} a three-hop path is stored and then not extended.
            if (hops >= *range.min) want.push_back(Value::path(path_nodes, path));
            if (range.max && hops >= *range.max) return;
            // Both ways, a self-loop is taken from the outgoing list only.
            auto follow = [&](const AdjRange& adjacency, bool skip_loops) {
              for (AdjEntry entry : adjacency.to_vector()) {
                if (skip_loops && entry.neighbour == at) continue;
                if (store.get_edge(entry.edge)->edge_type.name() != "T") continue;
                // Relationships are compared by id, not by end nodes, so two parallel edges count
                // as different while nodes may be visited repeatedly.
                if (std::find(path.begin(), path.end(), entry.edge) != path.end()) continue;
                path.push_back(entry.edge);
                path_nodes.push_back(entry.neighbour);
                walk(entry.neighbour);
                // Undoing both pushes restores the path for the next neighbour; leaving one out
                // would break the pairing of nodes and edges.
                path.pop_back();
                path_nodes.pop_back();
              }
            };
            // Outgoing must come before incoming, since the final comparison is between ordered
            // lists. Loops are skipped in the second call only for Both; for Incoming alone the
            // outgoing list is never visited, so they must be taken there.
            if (dir != Dir::Incoming) follow(store.outgoing(at), false);
            if (dir != Dir::Outgoing) follow(store.incoming(at), dir == Dir::Both);
          };
          walk(start);
          Record row;
          row.insert("s", Value::node_ref(start));
          auto got = evaluate_expression(
              Comprehension(Part(N("s"), {{R(dir, {"T"}, {}, range), N()}}, "p"), Expression(ast::PathVariable{"p"})),
              row, store);
          ASSERT_TRUE(IsValue(got, Value::list(std::move(want)))) << "round " << round;
        }
      }
    }
  }
}

TEST_F(PatternExpressionsTest, NestedPatternComprehensionsShareTheDepthBudget) {
  // [(x)-[:LIKES]->(y) | [(x)-[:LIKES]->(y) | ... x ...]]: c's self-loop
  // matches once at every level.
  bind("x", c);
  // Each pass wraps the previous expression as the projection of a new comprehension, so the
  // evaluation depth grows with levels while the match count stays at one per level.
  auto nested = [](int levels) {
    Expression e = Var("x");
    for (int i = 0; i < levels; ++i) {
      e = Comprehension(Part(N("x"), {{R(Dir::Outgoing, {"LIKES"}), N("y")}}), std::move(e));
    }
    return e;
  };
  // Building, evaluating and destroying the deep trees all happen inside this callback, so the
  // recursion they need runs on the larger stack.
  RunOnLargeStack(64 << 20, [&] {
    EXPECT_TRUE(eval(nested(100)));
    // 100 levels fit the budget and 1100 exceed it, and the excess must surface as an ordinary
    // error instead of a stack overflow.
    EXPECT_TRUE(IsError(eval(nested(1100)), "Runtime error: Expression nested too deeply"));
  });
}

}  // namespace
}  // namespace kestravel::testing
