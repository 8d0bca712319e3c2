#include <gtest/gtest.h>

#include "eval/functions_test_util.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/list_expressions.h"

namespace kestravel::testing {
namespace {

using Dir = RelationshipDirection;

Expression Var(const char* name) { return Expression::variable(name); }
Expression Lit(PropertyValue v) { return Expression::literal(std::move(v)); }
Expression Prop(const char* v, const char* k) { return Expression::property(v, k); }

NodePattern N(std::optional<std::string> var = {}, std::vector<std::string> labels = {},
              std::optional<PropertyMap> props = {}) {
  NodePattern n;
  n.variable = std::move(var);
  n.labels = std::move(labels);
  n.properties = std::move(props);
  return n;
}

RelationshipPattern R(Dir dir, std::vector<std::string> types = {}, std::optional<std::string> var = {},
                      std::optional<HopRange> range = {}) {
  RelationshipPattern r;
  r.direction = dir;
  r.types = std::move(types);
  r.variable = std::move(var);
  r.range = range;
  return r;
}

PatternPart Part(NodePattern start, std::vector<PatternStep> chain = {}, std::optional<std::string> path_var = {}) {
  PatternPart p;
  p.start = std::move(start);
  p.chain = std::move(chain);
  p.variable = std::move(path_var);
  return p;
}

Expression Exists(std::vector<PatternPart> parts, std::optional<Expression> filter = {}) {
  Expression::PatternExists e;
  e.patterns = std::move(parts);
  if (filter) e.filter = ExprBox(std::move(*filter));
  return Expression(std::move(e));
}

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
  void bind(const char* name, NodeId id) { row.insert(name, Value::node_ref(id)); }

  GraphStore store;
  Record row;
  NodeId a, b, c, d;
  EdgeId ab, bc, ad, cc;
};

TEST_F(PatternExpressionsTest, SingleNodePattern) {
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("p", {"Person"}, PropertyMap{{"name", "a"}}))})), B(true)));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("p", {"Person"}, PropertyMap{{"name", "x"}}))})), B(false)));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("p", {"City"}, PropertyMap{{"name", "a"}}))})), B(false)));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("p", {}, PropertyMap{{"missing", 1}}))})), B(false)));
  EXPECT_TRUE(IsValue(eval(Exists({})), B(false)));
}

TEST_F(PatternExpressionsTest, BoundStartAndFilter) {
  bind("x", a);
  Expression older = Expression::binary(Prop("y", "age"), BinaryOperator::Gt, Lit(30));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}})}, older)), B(true)));
  bind("x", c);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}})}, older)), B(false)));
  // A start bound to something that is not a node has no match.
  row.insert("x", I(1));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing), N()}})})), B(false)));
}

TEST_F(PatternExpressionsTest, Directions) {
  bind("x", b);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Incoming, {"KNOWS"}), N("y", {}, PropertyMap{{"name", "a"}})}})})), B(true)));
  bind("x", a);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Incoming, {"KNOWS"}), N()}})})), B(false)));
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
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}})})), B(false)));
  bind("y", b);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}), N("y")}})})), B(true)));
  // A relationship variable bound in the row fixes the relationship.
  row.insert("r", Value::edge_ref(bc, b, c, EdgeType("KNOWS")));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {}, "r"), N()}})})), B(false)));
  row.insert("r", Value::edge_ref(ab, a, b, EdgeType("KNOWS")));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {}, "r"), N()}})})), B(true)));
}

TEST_F(PatternExpressionsTest, EvaluatedAndRelationshipPropertyMaps) {
  bind("x", a);
  NodePattern end = N("y");
  end.property_expressions.emplace_back("age", Expression::binary(Lit(20), BinaryOperator::Add, Lit(20)));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing), end}})})), B(true)));
  end.property_expressions[0].second = Lit(35);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing), end}})})), B(false)));
  // The map may use variables bound earlier in the pattern.
  NodePattern same_age = N("y");
  same_age.property_expressions.emplace_back("age", Prop("x", "age"));
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Outgoing), same_age}})})), B(false)));

  RelationshipPattern since = R(Dir::Outgoing);
  since.properties = PropertyMap{{"since", 2020}};
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{since, N()}})})), B(true)));
  since.properties = PropertyMap{{"since", 1999}};
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{since, N()}})})), B(false)));
  // A parameter map on the start node.
  NodePattern by_param = N("p");
  by_param.properties_expression = ExprBox(Expression::parameter("props"));
  row.insert("$props", MapV({{"name", "c"}, {"age", 35}}));
  EXPECT_TRUE(IsValue(eval(Exists({Part(by_param)})), B(true)));
  row.insert("$props", MapV({{"name", "c"}, {"age", 36}}));
  EXPECT_TRUE(IsValue(eval(Exists({Part(by_param)})), B(false)));
  row.insert("$props", I(3));
  EXPECT_TRUE(IsError(eval(Exists({Part(by_param)})), "Type error: Pattern properties must be a map"));
}

TEST_F(PatternExpressionsTest, VariableLength) {
  bind("x", a);
  auto reach = [&](uint64_t min, std::optional<uint64_t> max, const char* name) {
    return eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}, {}, HopRange{min, max}),
                                       N("z", {}, PropertyMap{{"name", name}})}})}));
  };
  EXPECT_TRUE(IsValue(reach(2, 2, "c"), B(true)));
  EXPECT_TRUE(IsValue(reach(1, 1, "c"), B(false)));
  EXPECT_TRUE(IsValue(reach(1, 2, "c"), B(true)));
  EXPECT_TRUE(IsValue(reach(1, std::nullopt, "c"), B(true)));
  EXPECT_TRUE(IsValue(reach(0, 0, "a"), B(true)));
  EXPECT_TRUE(IsValue(reach(3, std::nullopt, "c"), B(false)));
  EXPECT_TRUE(IsValue(reach(2, 1, "c"), B(false)));
}

TEST_F(PatternExpressionsTest, RelationshipsAreUsedOnce) {
  bind("x", b);
  // b-a and b-c are the only KNOWS edges at b; a second hop would reuse one.
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Both, {"KNOWS"}), N()}, {R(Dir::Both, {"KNOWS"}), N()}})})),
                      B(false)));
  bind("x", a);
  EXPECT_TRUE(IsValue(eval(Exists({Part(N("x"), {{R(Dir::Both, {"KNOWS"}), N()}, {R(Dir::Both, {"KNOWS"}), N()}})})),
                      B(true)));
}

TEST_F(PatternExpressionsTest, PartsAreMatchedTogether) {
  bind("x", a);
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
  // A self-loop stands in both lists.
  EXPECT_TRUE(IsValue(eval(Comprehension(Part(N("x"), {{R(Dir::Both, {"LIKES"}), N("y")}}), Prop("y", "name"))),
                      Arr(Strs({"c", "c"}))));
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
  auto r = eval(Comprehension(Part(N("x"), {{R(Dir::Outgoing, {"KNOWS"}, {}, HopRange{1, 2}), N()}}, "p"),
                              Expression::call("size", {Expression(ast::PathVariable{"p"})})));
  EXPECT_TRUE(IsValue(r, Arr(Ints({1, 2}))));
}

TEST_F(PatternExpressionsTest, ErrorsEndTheOperation) {
  bind("x", a);
  auto r = eval(Comprehension(Part(N("x"), {{R(Dir::Outgoing), N("y")}}), Var("nope")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Variable not found: nope");
}

TEST_F(PatternExpressionsTest, WhatCannotBeHonouredIsRefused) {
  PatternPart shortest = Part(N("x"), {{R(Dir::Outgoing), N()}});
  shortest.shortest_path = ShortestPathKind::Shortest;
  auto r = eval(Exists({shortest}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("Unsupported feature: ", 0), 0u) << r.error().message();
  auto v = eval(Exists({Part(N("x"), {{R(Dir::Outgoing, {}, "rs", HopRange{1, 3}), N()}})}));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message().rfind("Unsupported feature: ", 0), 0u) << v.error().message();
}

}  // namespace
}  // namespace kestravel::testing
