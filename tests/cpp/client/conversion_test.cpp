/*
 * Checks how engine results become the JSON-shaped rows, nodes and edges a client receives, and
 * how JSON parameters become property values. The result tests write an ExecutionResult by hand,
 * usually over a small graph, and pass it to to_query_result together with the store. The store is
 * needed because a node or edge reference has no properties of its own: they are looked up during
 * conversion, so any delete a test relies on must come before that call. One test feeds the same
 * rows through QueryResultBuilder in batches and expects an equal result. The last two tests run
 * in the other direction, from JSON to PropertyValue, and use no store.
 */
#include "client/conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestravel {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with an empty store
// and no nodes or edges carry over from another test.
class ConversionTest : public ::testing::Test {
 protected:
  GraphStore store;

  // Creates the node under "default", the same name that must be given to delete_node to remove it
  // again.
  NodeId node(std::vector<std::string> labels, PropertyMap props) {
    std::vector<Label> ls;
    for (auto& l : labels) ls.emplace_back(std::move(l));
    return *store.create_node_with("default", ls, std::move(props));
  }
  EdgeId edge(NodeId a, NodeId b, std::string type, PropertyMap props) {
    return *store.create_edge_with(a, b, EdgeType(std::move(type)), std::move(props));
  }
  // Holds the whole node as it is read at this moment, whereas Value::node_ref is given only an
  // id. Tests use both forms to show that they convert alike.
  Value node_value(NodeId id) { return Value::node(*store.get_node(id)); }
  Value edge_value(EdgeId id) { return Value::edge(*store.get_edge(id)); }

  // Builds a row bound by name. The names need not match the result's columns: a column without a
  // binding becomes null, and a binding without a column is left out of the converted row.
  static Record row(std::vector<std::pair<std::string, Value>> bindings) {
    Record r;
    for (auto& [name, value] : bindings) r.insert(name, std::move(value));
    return r;
  }
};

TEST_F(ConversionTest, NodesShowInRowsAndAreListedOnceFromTheirFirstAppearance) {
  const NodeId a = node({"Person"}, {{"name", "Ann"}, {"age", 30}});
  // A later snapshot of the same node with another property value.
  Node changed = *store.get_node(a);
  // Only the local copy changes. The store still says "Ann", so a reference to this node and this
  // value now disagree about the name.
  changed.set_property("name", PropertyValue("Changed"));
  ExecutionResult r;
  r.columns = {"n", "m"};
  // The same node as a full value and as a reference; both columns must give identical JSON.
  r.rows.push_back(row({{"n", node_value(a)}, {"m", Value::node_ref(a)}}));
  // Binds only "n", which leaves column "m" empty for the second row.
  r.rows.push_back(row({{"n", Value::node(changed)}}));

  const QueryResult q = to_query_result(r, store);
  const std::string id = std::to_string(a.value);
  const json expected_first = json{{"id", id}, {"labels", {"Person"}}, {"properties", {{"age", 30}, {"name", "Ann"}}}};
  ASSERT_EQ(q.records.size(), 2u);
  EXPECT_EQ(q.records[0][0], expected_first);
  EXPECT_EQ(q.records[0][1], expected_first);
  EXPECT_EQ(q.records[1][0]["properties"]["name"], "Changed");  // each row keeps its own value
  EXPECT_EQ(q.records[1][1], json(nullptr));                    // unbound column
  // The node appears three times in the rows but is listed once, with the properties of its first
  // appearance, so "Ann" wins over the later "Changed".
  ASSERT_EQ(q.nodes.size(), 1u);
  EXPECT_EQ(q.nodes[0], (SdkNode{id, {"Person"}, JsonObject{{"age", 30}, {"name", "Ann"}}}));
  EXPECT_TRUE(q.edges.empty());
  EXPECT_EQ(q.columns, r.columns);
}

TEST_F(ConversionTest, MissingNodeReferenceIsAnEmptyNode) {
  // Creating and then deleting the node gives an id that was once real but no longer resolves in
  // the store.
  const NodeId gone = node({"X"}, {{"k", 1}});
  ASSERT_TRUE(store.delete_node("default", gone));
  ExecutionResult r;
  r.columns = {"n"};
  r.rows.push_back(row({{"n", Value::node_ref(gone)}}));
  const QueryResult q = to_query_result(r, store);
  const std::string id = std::to_string(gone.value);
  // The extra parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces.
  EXPECT_EQ(q.records[0][0], (json{{"id", id}, {"labels", json::array()}, {"properties", json::object()}}));
  // A node that cannot be found is still listed, with its id and nothing else, so an id shown in a
  // row also has an entry in nodes.
  ASSERT_EQ(q.nodes.size(), 1u);
  EXPECT_EQ(q.nodes[0], (SdkNode{id, {}, {}}));
}

TEST_F(ConversionTest, RelationshipsCarryTheirStoredProperties) {
  const NodeId a = node({"A"}, {}), b = node({"B"}, {});
  const EdgeId e = edge(a, b, "KNOWS", {{"since", 2001}});
  const EdgeId gone = edge(b, a, "GONE", {{"w", 1}});
  // The reference is given the endpoints and the type along with the id. These outlast the delete
  // below; the properties, which are read from the store, do not.
  const Value gone_ref = Value::edge_ref(gone, b, a, EdgeType("GONE"));
  ASSERT_TRUE(store.delete_edge(gone));
  ExecutionResult r;
  r.columns = {"full", "ref", "gone"};
  r.rows.push_back(row({{"full", edge_value(e)},
                        {"ref", Value::edge_ref(e, a, b, EdgeType("KNOWS"))},
                        {"gone", gone_ref}}));
  const QueryResult q = to_query_result(r, store);
  const json expected = json{{"id", std::to_string(e.value)},
                             {"source", std::to_string(a.value)},
                             {"target", std::to_string(b.value)},
                             {"type", "KNOWS"},
                             {"properties", {{"since", 2001}}}};
  EXPECT_EQ(q.records[0][0], expected);
  EXPECT_EQ(q.records[0][1], expected);  // the reference reads the store
  EXPECT_EQ(q.records[0][2]["properties"], json::object());
  EXPECT_EQ(q.records[0][2]["type"], "GONE");
  // Three values but two edges: "full" and "ref" share one id and are merged, and the deleted edge
  // is listed after them.
  ASSERT_EQ(q.edges.size(), 2u);
  EXPECT_EQ(q.edges[0], (SdkEdge{std::to_string(e.value), std::to_string(a.value),
                                 std::to_string(b.value), "KNOWS", JsonObject{{"since", 2001}}}));
  EXPECT_EQ(q.edges[1].id, std::to_string(gone.value));
}

TEST_F(ConversionTest, PathsShowTheirIdsAndAreNotCollected) {
  ExecutionResult r;
  r.columns = {"p"};
  // None of these ids exists in the empty store, so the converted path can only come from the
  // value itself. Its length counts edges: three nodes joined by two edges give 2.
  r.rows.push_back(row({{"p", Value::path({NodeId{1}, NodeId{2}, NodeId{3}}, {EdgeId{7}, EdgeId{8}})}}));
  const QueryResult q = to_query_result(r, store);
  EXPECT_EQ(q.records[0][0], (json{{"nodes", {"1", "2", "3"}}, {"edges", {"7", "8"}}, {"length", 2}}));
  EXPECT_TRUE(q.nodes.empty());
  EXPECT_TRUE(q.edges.empty());
}

TEST_F(ConversionTest, PropertyValuesOfEveryKind) {
  // Each pair is a property and the JSON expected for it. A DateTime becomes its bare number, a
  // Duration an object with its four parts by name, and a Vector a plain array. 0.5 is exact in
  // both float and double, so widening does not disturb the comparison.
  const std::pair<PropertyValue, json> cases[] = {
      {PropertyValue("s"), json("s")},
      {PropertyValue(int64_t{-5}), json(-5)},
      {PropertyValue(1.5), json(1.5)},
      {PropertyValue(std::numeric_limits<double>::infinity()), json(std::numeric_limits<double>::infinity())},
      {PropertyValue(-std::numeric_limits<double>::infinity()), json(-std::numeric_limits<double>::infinity())},
      {PropertyValue(true), json(true)},
      {PropertyValue(DateTime{1700000000123}), json(1700000000123)},
      {PropertyValue(PropertyValue::Array{PropertyValue(1), PropertyValue("x")}), json{1, "x"}},
      {PropertyValue(PropertyValue::Map{{"b", PropertyValue(1)}, {"a", PropertyValue()}}),
       json{{"a", nullptr}, {"b", 1}}},
      {PropertyValue(PropertyValue::Vector{0.5f, -INFINITY}), json{0.5, -std::numeric_limits<double>::infinity()}},
      {PropertyValue(Duration{1, 2, 3, 4}), json{{"days", 2}, {"months", 1}, {"nanos", 4}, {"seconds", 3}}},
      {PropertyValue(), json(nullptr)},
  };
  ExecutionResult r;
  r.columns = {"v"};
  for (const auto& [value, expected] : cases) r.rows.push_back(row({{"v", Value::property(value)}}));
  // An extra row for Value::null(), beside the null property in the table; both must become JSON
  // null. This is why the record count is one more than the number of cases.
  r.rows.push_back(row({{"v", Value::null()}}));
  const QueryResult q = to_query_result(r, store);
  ASSERT_EQ(q.records.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(q.records[i][0], cases[i].second) << cases[i].first.fmt_debug();
  }
  EXPECT_EQ(q.records.back()[0], json(nullptr));
}

// NaN and the infinities stay floats in rows, in node and relationship
// properties and inside lists and maps; only JSON text writes them as null.
TEST_F(ConversionTest, NonFiniteFloatsStayFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  const NodeId a = node({"A"}, {{"x", PropertyValue(inf)}, {"y", PropertyValue(std::nan(""))}});
  // A self-loop, so the test needs only one node and exactly one is expected in the collected
  // list.
  const EdgeId e = edge(a, a, "R", {{"w", PropertyValue(-inf)}});
  ExecutionResult r;
  r.columns = {"f", "n", "e", "l"};
  r.rows.push_back(row({{"f", Value::floating(std::nan(""))},
                        {"n", Value::node_ref(a)},
                        {"e", Value::edge_ref(e, a, a, EdgeType("R"))},
                        {"l", Value::list({Value::floating(inf), Value::node_ref(a)})}}));
  const QueryResult q = to_query_result(r, store);
  // NaN is unequal to itself, so EXPECT_EQ cannot check it. Testing for a float first also tells
  // it apart from JSON null, on which get<double>() would throw.
  const auto is_nan = [](const json& v) { return v.is_number_float() && std::isnan(v.get<double>()); };
  EXPECT_TRUE(is_nan(q.records[0][0]));
  EXPECT_EQ(q.records[0][1]["properties"]["x"], json(inf));
  EXPECT_TRUE(is_nan(q.records[0][1]["properties"]["y"]));
  EXPECT_EQ(q.records[0][2]["properties"]["w"], json(-inf));
  EXPECT_EQ(q.records[0][3][0], json(inf));
  // The node is reached through column "n" and again inside the list in "l", yet is listed once.
  ASSERT_EQ(q.nodes.size(), 1u);
  EXPECT_EQ(q.nodes[0].properties.at("x"), json(inf));
  EXPECT_TRUE(is_nan(q.nodes[0].properties.at("y")));
  ASSERT_EQ(q.edges.size(), 1u);
  EXPECT_EQ(q.edges[0].properties.at("w"), json(-inf));
  // JSON text (the remote protocol) has no such numbers.
  EXPECT_EQ(q.records[0][0].dump(), "null");
  // The list holds infinity and then a node. The infinity is written as null, and the node's own
  // text is spliced in so that its layout need not be repeated here.
  EXPECT_EQ(q.records[0][3].dump(), "[null," + q.records[0][3][1].dump() + "]");
}

TEST_F(ConversionTest, ListsAndMapsHoldingGraphValuesConvertEveryElement) {
  const NodeId a = node({"A"}, {{"k", 1}}), b = node({"B"}, {});
  const EdgeId e = edge(a, b, "R", {});
  // Node b comes first on purpose, and a only inside the nested list, so the collected order must
  // be b, a although a was created first. The path and the map repeat the same nodes and add no
  // entries.
  Value list = Value::list({Value::node_ref(b), Value::integer(3),
                            Value::list({node_value(a), Value::edge_ref(e, a, b, EdgeType("R"))}),
                            Value::path({a, b}, {e})});
  Value map = Value::map({{"who", node_value(a)}, {"n", Value::null()}, {"all", Value::list({Value::node_ref(b)})}});
  // A PropertyValue can hold arrays and maps as well. These checks make sure that the conversion
  // below meets List and Map values, whose elements may be nodes, edges and paths.
  ASSERT_EQ(list.kind(), Value::Kind::List);
  ASSERT_EQ(map.kind(), Value::Kind::Map);
  ExecutionResult r;
  r.columns = {"l", "m"};
  r.rows.push_back(row({{"l", list}, {"m", map}}));
  const QueryResult q = to_query_result(r, store);
  const json& l = q.records[0][0];
  ASSERT_TRUE(l.is_array());
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0]["labels"], json{"B"});
  EXPECT_EQ(l[1], 3);
  EXPECT_EQ(l[2][0]["properties"], (json{{"k", 1}}));
  EXPECT_EQ(l[2][1]["type"], "R");
  EXPECT_EQ(l[3]["length"], 1);
  const json& m = q.records[0][1];
  EXPECT_EQ(m["who"]["id"], std::to_string(a.value));
  EXPECT_EQ(m["n"], json(nullptr));
  EXPECT_EQ(m["all"][0]["id"], std::to_string(b.value));
  // Collected in order of first appearance, depth first within a value.
  ASSERT_EQ(q.nodes.size(), 2u);
  EXPECT_EQ(q.nodes[0].id, std::to_string(b.value));
  EXPECT_EQ(q.nodes[1].id, std::to_string(a.value));
  ASSERT_EQ(q.edges.size(), 1u);
}

TEST_F(ConversionTest, ColumnsWithoutRowsAndRowsWithoutColumns) {
  ExecutionResult empty;
  empty.columns = {"a", "b"};
  const QueryResult q = to_query_result(empty, store);
  EXPECT_EQ(q.columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(q.records.empty());
  EXPECT_TRUE(q.nodes.empty());
  EXPECT_TRUE(q.edges.empty());

  // Without columns the binding "x" has nowhere to go, but each row still yields a record, so two
  // rows give two empty records and the row count is kept.
  ExecutionResult bare;
  bare.rows.push_back(row({{"x", Value::integer(1)}}));
  bare.rows.push_back(row({}));
  const QueryResult q2 = to_query_result(bare, store);
  EXPECT_EQ(q2.records, (std::vector<JsonRow>{JsonRow{}, JsonRow{}}));
}

TEST_F(ConversionTest, RowsFedInBatchesGiveTheWholeResultsConversion) {
  const NodeId a = node({"A"}, {{"x", 1}});
  const NodeId b = node({"B"}, {});
  const EdgeId e = edge(a, b, "R", {{"w", 2}});
  // Rows of a layout (slots) and rows by name, in one result.
  auto layout = std::make_shared<SlotLayout>();
  // Slots are numbered in the order of add(): "n" is 0, "unused" is 1 and "k" is 2. The helper
  // below fills 0 and 2 and leaves 1 unset.
  layout->add("n");
  layout->add("unused");
  layout->add("k");
  auto slotted = [&](Value n, Value k) {
    Record r(layout);
    r.set_slot(0, std::move(n));
    r.set_slot(2, std::move(k));
    return r;
  };
  ExecutionResult whole;
  // The columns stand in another order than the slots, and "missing" is bound by no row, so values
  // have to be found by name and not by position.
  whole.columns = {"k", "n", "missing"};
  whole.rows.push_back(slotted(Value::node_ref(a), Value::integer(1)));
  // Column "n" holds an edge here and nodes in the other rows, so one column feeds both the node
  // and the edge list.
  whole.rows.push_back(row({{"n", edge_value(e)}, {"k", Value::list({Value::node_ref(b)})}}));
  whole.rows.push_back(slotted(Value::node_ref(b), Value::integer(3)));
  whole.rows.push_back(row({{"n", Value::node_ref(a)}}));

  QueryResultBuilder builder(store);
  // An earlier statement's rows are dropped at the next begin().
  builder.begin({"other"});
  // This row has no "other" binding but would still count as a record. If begin() kept it, the
  // final result would have five records where four are expected.
  builder.add_rows(std::span<const Record>(whole.rows).first(1));
  builder.begin(whole.columns);
  const std::span<const Record> rows(whole.rows);
  builder.add_rows(rows.first(1));
  // The batches hold 1, 2, 1 and 0 rows. This one goes from a row bound by name to a slotted row,
  // so the way a column is found must not be carried over from the row before.
  builder.add_rows(rows.subspan(1, 2));
  builder.add_rows(rows.subspan(3));
  builder.add_rows({});
  EXPECT_EQ(builder.take(), to_query_result(whole, store));
  // take() empties the builder.
  EXPECT_EQ(builder.take(), QueryResult{});
}

TEST(ParameterConversion, NumbersFollowTheirJsonKind) {
  // "big" is 2^63, one more than the largest int64, so it has to become a double; "max" is 2^63 -
  // 1 and stays an integer. "top" is 2^64 - 1, which a double can only hold rounded to 2^64. 1.0
  // stays a float although it is a whole number.
  JsonParams params{{"big", json(9223372036854775808ull)},
                    {"max", json(9223372036854775807ll)},
                    {"neg", json(-1)},
                    {"one", json(1.0)},
                    {"top", json(18446744073709551615ull)},
                    {"t", json(true)},
                    {"s", json("text")},
                    {"n", json(nullptr)}};
  const PropertyMap out = convert_params(params);
  ASSERT_EQ(out.size(), params.size());
  EXPECT_EQ(out.at("big"), PropertyValue(9223372036854775808.0));
  EXPECT_EQ(out.at("max"), PropertyValue(int64_t{9223372036854775807}));
  EXPECT_EQ(out.at("neg"), PropertyValue(int64_t{-1}));
  EXPECT_EQ(out.at("one"), PropertyValue(1.0));
  EXPECT_EQ(out.at("top"), PropertyValue(18446744073709551615.0));
  EXPECT_EQ(out.at("t"), PropertyValue(true));
  EXPECT_EQ(out.at("s"), PropertyValue("text"));
  EXPECT_TRUE(out.at("n").is_null());
}

TEST(ParameterConversion, ListsAndMapsBecomeArraysAndMapsAsDeepAsValuesGo) {
  const json nested = json::parse(R"({"b": [1, "x", [2.5, null]], "a": {"k": [true, {"z": -3}]}})");
  const PropertyValue v = json_to_property(nested);
  using A = PropertyValue::Array;
  using M = PropertyValue::Map;
  // Spelled out by hand to pin both kinds of nesting: a null inside a list inside a list, and a
  // map inside a list inside a map.
  const PropertyValue expected(M{
      {"b", PropertyValue(A{PropertyValue(1), PropertyValue("x"), PropertyValue(A{PropertyValue(2.5), PropertyValue()})})},
      {"a", PropertyValue(M{{"k", PropertyValue(A{PropertyValue(true), PropertyValue(M{{"z", PropertyValue(-3)}})})}})},
  });
  EXPECT_EQ(v, expected) << v.fmt_debug();

  // A list of one string and one number stays a list.
  const PropertyMap out = convert_params(JsonParams{{"l", json{"a", 1}}, {"empty", json::array()},
                                                    {"obj", json::object()}});
  EXPECT_EQ(out.at("l"), PropertyValue(A{PropertyValue("a"), PropertyValue(1)}));
  // Empty containers keep their kind: an empty list becomes an empty array and an empty object an
  // empty map, neither of them null.
  EXPECT_EQ(out.at("empty"), PropertyValue(A{}));
  EXPECT_EQ(out.at("obj"), PropertyValue(M{}));

  // Deep nesting converts without deep recursion, down to one level past
  // the nesting of values, which the engine then refuses.
  json deep = json::array();
  // Each pass wraps the value in one more array, giving 301 nested arrays with an empty one
  // innermost. The count has to stay above kMaxValueNesting for the cut to be seen.
  for (int i = 0; i < 300; ++i) deep = json::array({std::move(deep)});
  PropertyValue d = json_to_property(deep);
  size_t depth = 0;
  // Follows first elements and counts the arrays that are not empty. An uncut conversion would
  // count 300, so a count equal to kMaxValueNesting shows where the conversion ended.
  for (const PropertyValue* p = &d; p->is_array() && !p->as_array().empty(); p = &p->as_array()[0]) ++depth;
  EXPECT_EQ(depth, kMaxValueNesting);
  // The one level past the limit matters: a value cut to exactly the limit would look acceptable,
  // and data would be lost without an error.
  EXPECT_EQ(d.nesting(), kMaxValueNesting + 1);
}

}  // namespace
}  // namespace kestravel
