// Maps that hold nodes, relationships and paths: the Map value, its
// equality, hash and order, the map literal, entry access, keys() and
// size(), projection, collect and grouping.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "eval/functions_test_util.h"
#include "graph/store.h"
#include "query/eval/aggregate.h"
#include "query/eval/evaluator.h"
#include "query/parser/parse_query.h"

namespace kestravel::testing {
namespace {

Value NRef(uint64_t id) { return Value::node_ref(NodeId{id}); }
Value ERef(uint64_t id) { return Value::edge_ref(EdgeId{id}, NodeId{1}, NodeId{2}, EdgeType("R")); }
Value L(std::vector<Value> items) { return Value::list(std::move(items)); }
Value M(Value::MapEntries entries) { return Value::map(std::move(entries)); }

uint64_t KeyHash(const Value& v) { return ValueHash{}(v); }

// ---------------------------------------------------------------------------
// The value

TEST(EntityMapValue, OneRepresentationPerMap) {
  // Property values alone: a property Map, as before.
  Value plain = M({{"a", I(1)}, {"b", VNull()}});
  ASSERT_TRUE(plain.is_property());
  EXPECT_TRUE(SameValue(plain, MapV({{"a", 1}, {"b", PropertyValue()}})));
  // A graph value at any depth makes a Map; entries sorted by key, a later
  // entry replacing an earlier one, Value::Null read as Property(Null).
  Value m = M({{"k", NRef(3)}, {"b", VNull()}, {"a", I(1)}, {"a", I(2)}});
  ASSERT_EQ(m.kind(), Value::Kind::Map);
  EXPECT_EQ(static_cast<int>(Value::Kind::Map), 8);
  EXPECT_EQ(m.fmt_debug(),
            "Map({\"a\": Property(Integer(2)), \"b\": Property(Null), \"k\": NodeRef(NodeId(3))})");
  EXPECT_EQ(M({{"k", L({ERef(1)})}}).kind(), Value::Kind::Map);
  EXPECT_EQ(M({{"k", M({{"j", Value::path({NodeId{1}}, {})}})}}).kind(), Value::Kind::Map);
  // A list holding such a map is a List.
  EXPECT_EQ(L({I(1), M({{"k", NRef(1)}})}).kind(), Value::Kind::List);
}

TEST(EntityMapValue, EqualityAndHash) {
  GraphStore store;
  NodeId a = store.create_node();
  Value full = M({{"k", Value::node(*store.get_node(a))}, {"n", I(1)}});
  Value ref = M({{"n", I(1)}, {"k", Value::node_ref(a)}});
  // A node and its reference are one value; written order does not matter.
  EXPECT_TRUE(Value::eq(full, ref));
  EXPECT_EQ(full.hash_value(), ref.hash_value());
  EXPECT_TRUE(key_eq(full, ref));
  EXPECT_EQ(KeyHash(full), KeyHash(ref));
  // Different ids, keys, sizes or kinds.
  EXPECT_FALSE(Value::eq(M({{"k", NRef(1)}}), M({{"k", NRef(2)}})));
  EXPECT_FALSE(Value::eq(M({{"k", NRef(1)}}), M({{"j", NRef(1)}})));
  EXPECT_FALSE(Value::eq(M({{"k", NRef(1)}}), M({{"k", NRef(1)}, {"j", I(1)}})));
  EXPECT_FALSE(Value::eq(M({{"k", NRef(1)}}), M({{"k", ERef(1)}})));
  EXPECT_FALSE(Value::eq(M({{"k", NRef(1)}}), L({NRef(1)})));
  EXPECT_FALSE(Value::eq(M({{"k", NRef(1)}}), MapV({{"k", PropertyValue()}})));
  EXPECT_FALSE(Value::eq(M({{"k", NRef(1)}}), VNull()));
  // Strict on NaN, but as keys every NaN equals every NaN.
  double nan = std::numeric_limits<double>::quiet_NaN();
  Value x = M({{"k", NRef(1)}, {"f", F(nan)}});
  Value y = M({{"k", NRef(1)}, {"f", F(-nan)}});
  EXPECT_FALSE(Value::eq(x, y));
  EXPECT_TRUE(key_eq(x, y));
  EXPECT_EQ(KeyHash(x), KeyHash(y));
  EXPECT_EQ(KeyHash(M({{"k", NRef(1)}, {"f", F(0.0)}})), KeyHash(M({{"k", NRef(1)}, {"f", F(-0.0)}})));
  // Grouping: one key for equal maps.
  absl::flat_hash_set<Value, ValueHash, ValueEq> groups = {full, ref, x, y, M({{"k", NRef(2)}})};
  EXPECT_EQ(groups.size(), 3u);
}

TEST(EntityMapValue, TotalOrder) {
  auto less = [](const Value& a, const Value& b) { return Value::cmp(a, b) < 0; };
  // Properties (null, of either form, lowest), nodes, relationships, paths,
  // Lists, Maps.
  EXPECT_TRUE(less(MapV({{"z", 1}}), M({{"a", NRef(0)}})));
  EXPECT_TRUE(less(L({NRef(9)}), M({{"a", NRef(0)}})));
  EXPECT_TRUE(less(VNull(), M({{"z", NRef(9)}})));
  // Keys first, then size, then the values in key order.
  EXPECT_TRUE(less(M({{"a", NRef(9)}}), M({{"b", NRef(0)}})));
  EXPECT_TRUE(less(M({{"a", NRef(9)}}), M({{"a", NRef(0)}, {"b", I(0)}})));
  EXPECT_TRUE(less(M({{"a", NRef(1)}, {"b", I(5)}}), M({{"a", NRef(2)}, {"b", I(0)}})));
  EXPECT_TRUE(Value::cmp(M({{"a", NRef(1)}}), M({{"a", Value::node(Node(NodeId{1}))}})) == 0);
}

TEST(EntityMapValue, PropertyConversion) {
  Value m = M({{"n", NRef(2)}, {"l", L({ERef(3), S("x")})}, {"i", I(1)}});
  PropertyValue want(PropertyMap{{"n", PropertyValue()},
                                 {"l", PropertyValue(PropertyValue::Array{PropertyValue(), "x"})},
                                 {"i", 1}});
  EXPECT_TRUE(SameValue(Value::property(m.to_property()), Value::property(want)));
  EXPECT_TRUE(SameValue(Value::property(Value(m).to_property()), Value::property(want)));
}

// ---------------------------------------------------------------------------
// Expressions over a small graph

// ann(30) -KNOWS-> bob(40).
class EntityMapQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    Label person("Person");
    auto labels = std::span<const Label>(&person, 1);
    ann = *store.create_node_with("default", labels, {{"name", "Ann"}, {"age", 30}});
    bob = *store.create_node_with("default", labels, {{"name", "Bob"}, {"age", 40}});
    ab = *store.create_edge(ann, bob, "KNOWS");
    row.insert("a", Value::node_ref(ann));
    row.insert("b", Value::node_ref(bob));
    row.insert("r", Value::edge_ref(ab, ann, bob, EdgeType("KNOWS")));
  }

  static Expression Parse(const std::string& text) {
    auto q = parse_query("RETURN " + text);
    if (!q) {
      ADD_FAILURE() << text << ": " << q.error().to_string();
      return Expression::literal(PropertyValue());
    }
    return std::move(q->return_clause()->items[0].expression);
  }
  EvalResult<Value> Eval(const std::string& text, EvalMode mode = EvalMode::plain()) {
    return evaluate_expression(Parse(text), row, store, mode);
  }

  GraphStore store;
  Record row;
  NodeId ann, bob;
  EdgeId ab;
};

TEST_F(EntityMapQueries, MapsKeepGraphValues) {
  Value a = Value::node_ref(ann);
  Value b = Value::node_ref(bob);
  row.insert("m", M({{"k", a}, {"j", b}, {"n", I(1)}}));
  struct Case {
    const char* expression;
    Value want;
  };
  const Case cases[] = {
      {"{k: a}", M({{"k", a}})},
      {"{k: a}.k", a},
      {"{k: a}['k']", a},
      {"{k: a}.k.name", S("Ann")},
      {"{k: a}.missing", PNull()},
      {"{k: a}['missing']", VNull()},
      {"{k: a, j: null}", M({{"k", a}, {"j", PNull()}})},
      {"{k: [a, 1]}", M({{"k", L({a, I(1)})}})},
      {"{k: [a, 1]}.k[0].age", I(30)},
      {"{k: {j: r}}.k.j", row.get("r")->clone()},
      {"[{k: a}]", L({M({{"k", a}})})},
      {"[{k: a}][0].k.name", S("Ann")},
      {"{k: a, k: 1}", MapV({{"k", 1}})},
      // Maps of property values stay property Maps.
      {"{a: 1}", MapV({{"a", 1}})},
      {"{a: a.age}", MapV({{"a", 30}})},
      {"keys({k: a, b: 1})", Arr(Strs({"b", "k"}))},
      {"size({k: a, b: 1})", I(2)},
      {"properties({k: a}) = {k: a}", B(true)},
      {"{k: a} = {k: a}", B(true)},
      {"{k: a} <> {k: a}", B(false)},
      {"{k: a} = {k: b}", B(false)},
      {"{k: a} = {k: 1}", B(false)},
      {"{k: a} IN [{k: b}, {k: a}]", B(true)},
      {"{k: a} = null", VNull()},
      // Entries compared as the values they are, not as null.
      {"{k: a}.k = {k: a}.k", B(true)},
      {"{k: a}.k <> {k: b}.k", B(true)},
      {"m.k = m.k", B(true)},
      {"m.k = m.j", B(false)},
      {"m.k IS NULL", B(false)},
      {"m.k = 1", VNull()},
      {"m.n + 1", I(2)},
      {"(m.k = m.k) = true", B(true)},
      {"m.k = m.k AND m.k <> m.j", B(true)},
      {"[x IN [1] WHERE m.k = m.k]", Arr(Ints({1}))},
  };
  for (const Case& c : cases) EXPECT_TRUE(IsValue(Eval(c.expression), c.want)) << c.expression;
}

TEST_F(EntityMapQueries, ProjectionMaterialisesMapEntries) {
  for (const char* text : {"{k: a}", "{k: [a]}", "[{k: a}]"}) {
    auto v = Eval(text, EvalMode::projection());
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error().to_string();
    const Value* node = &*v;
    while (!node->is_node()) {
      if (node->kind() == Value::Kind::Map) {
        node = &node->as_map()[0].second;
      } else {
        ASSERT_EQ(node->kind(), Value::Kind::List) << text;
        node = &node->as_list()[0];
      }
    }
    ASSERT_EQ(node->kind(), Value::Kind::Node) << text;
    EXPECT_EQ(node->as_node().node->id, ann);
  }
  row.insert("m", M({{"k", Value::node_ref(ann)}}));
  EXPECT_EQ(Eval("m", EvalMode::projection())->as_map()[0].second.kind(), Value::Kind::Node);
  // A reference whose node is gone stays one, as a bare one does.
  row.insert("gone", M({{"k", Value::node_ref(NodeId{999})}}));
  auto gone = Eval("gone", EvalMode::projection());
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->map_entry("k")->kind(), Value::Kind::NodeRef);
  // The plain mode keeps references.
  EXPECT_EQ(Eval("m")->as_map()[0].second.kind(), Value::Kind::NodeRef);
}

TEST_F(EntityMapQueries, CollectAndDistinctKeepMaps) {
  auto fold = [](AggregateFunction f, bool distinct, std::initializer_list<Value> values) {
    Accumulator acc(f, distinct);
    for (const Value& v : values) acc.update(v);
    return acc.finish();
  };
  Value ref_a = M({{"k", Value::node_ref(ann)}});
  Value full_a = M({{"k", Value::node(*store.get_node(ann))}});
  Value ref_b = M({{"k", Value::node_ref(bob)}});
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Collect, false, {ref_a, VNull(), ref_b}), L({ref_a, ref_b})));
  EXPECT_TRUE(
      SameValue(fold(AggregateFunction::Collect, true, {ref_b, full_a, ref_a, ref_b}), L({ref_a, ref_b})));
  EXPECT_TRUE(SameValue(fold(AggregateFunction::Count, true, {ref_a, full_a, ref_b}), I(2)));
  // The collected maps feed the expressions.
  row.insert("ms", fold(AggregateFunction::Collect, false, {ref_b, ref_a}));
  EXPECT_TRUE(IsValue(Eval("[x IN ms | x.k.name]"), Arr(Strs({"Bob", "Ann"}))));
}

}  // namespace
}  // namespace kestravel::testing
