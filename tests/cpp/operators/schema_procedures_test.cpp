// The schema procedures on small stores: byte order of labels and types,
// labels kept after their last node is deleted, property keys of labelled
// nodes and of relationships (once each), the sample of 1000 relationships
// per type, schema rows per label pair, reset; and the argument checks of
// the vector queryNodes procedure with the search it builds.
#include <gtest/gtest.h>

#include <algorithm>

#include "graph/store.h"
#include "query/operators/apply.h"
#include "query/operators/schema_procedures.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

// Runs the operators behind the schema procedures on small hand-built stores and compares the rows
// they yield. Labels, relationship types and property keys are read through column() in the order
// given, while label and type combinations go through triples() and are sorted by the tests. A
// listing is kept once it has been drained, so a change in the store shows only after reset(). The
// vector search tests build their operator with plan_query_nodes and pull it, since argument
// errors appear at the pull and not while planning.
constexpr std::string_view kGraph = "default";

// Keeps the operator's row order, so comparing with an expected list also checks the sorting.
// Every row must bind one name only.
std::vector<std::string> column(PhysicalOperator& op, const GraphStore& store, const char* name) {
  std::vector<std::string> out;
  for (const Record& row : drain_rows(op, store)) {
    EXPECT_EQ(row.size(), 1u);
    out.emplace_back(row.get(name)->as_property().as_string());
  }
  return out;
}
// Joins each row as source|type|target in the operator's order; callers sort the result, since no
// order is expected of these rows.
std::vector<std::string> triples(PhysicalOperator& op, const GraphStore& store) {
  std::vector<std::string> out;
  for (const Record& row : drain_rows(op, store)) {
    std::string triple(row.get("source_label")->as_property().as_string());
    triple.append("|").append(row.get("relationship_type")->as_property().as_string());
    triple.append("|").append(row.get("target_label")->as_property().as_string());
    out.push_back(std::move(triple));
  }
  return out;
}

TEST(SchemaProcedures, EmptyStoreGivesNoRows) {
  GraphStore store;
  ShowLabelsOperator labels;
  ShowPropertyKeysOperator keys;
  ShowRelationshipTypesOperator types;
  SchemaVisualizationOperator schema;
  // The table points at the operators above through their base class, so one loop covers all four.
  const std::vector<std::pair<PhysicalOperator*, const char*>> all = {
      {&labels, "ShowLabels"}, {&keys, "ShowPropertyKeys"}, {&types, "ShowRelationshipTypes"},
      {&schema, "SchemaVisualization"}};
  for (auto [op, name] : all) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op->describe(), (PlanDescription{name, "", {}}));
    EXPECT_FALSE(op->is_mutating());
    EXPECT_TRUE(drain_batches(*op, store, 4).rows.empty());
    // The operator is already at its end here, and a write pull must report that end just as a
    // read pull does.
    EXPECT_FALSE(op->next_mut(store, kGraph)->has_value());
  }
}

TEST(SchemaProcedures, LabelsAndTypesInByteOrder) {
  GraphStore store;
  // Byte order puts all capitals before small letters, so "apple" comes last, after "Zebra".
  for (const char* label : {"Person", "apple", "Company", "Zebra", "Animal", "Temp"}) store.create_node(label);
  // With these two there are three Person nodes, yet the label must be listed once.
  NodeId a = store.create_node("Person");
  NodeId b = store.create_node("Person");
  // Created out of order on purpose of the check: "KNOW" is a prefix of "KNOWS" and has to come
  // before it.
  for (const char* type : {"likes", "KNOWS", "KNOW"}) ASSERT_TRUE(store.create_edge(a, b, type).has_value());
  // The label stays after its only node is deleted.
  ASSERT_TRUE(store.delete_node(kGraph, store.nodes_by_label("Temp").at(0)->id).has_value());
  ShowLabelsOperator labels;
  EXPECT_EQ(column(labels, store, "label"),
            (std::vector<std::string>{"Animal", "Company", "Person", "Temp", "Zebra", "apple"}));
  ShowRelationshipTypesOperator types;
  EXPECT_EQ(column(types, store, "relationshipType"), (std::vector<std::string>{"KNOW", "KNOWS", "likes"}));
  // The end again; after reset the list is rebuilt from the store now.
  EXPECT_FALSE(types.next(store)->has_value());
  ASSERT_TRUE(store.create_edge(a, b, "ALSO").has_value());
  // Without the rewind the operator would stay at its end and the new type would not be seen.
  types.reset();
  EXPECT_EQ(column(types, store, "relationshipType"), (std::vector<std::string>{"ALSO", "KNOW", "KNOWS", "likes"}));
}

TEST(SchemaProcedures, PropertyKeys) {
  GraphStore store;
  NodeId p = store.create_node("Person");
  ASSERT_TRUE(store.set_node_property(kGraph, p, "name", PropertyValue("Ann")).has_value());
  ASSERT_TRUE(store.set_node_property(kGraph, p, "since", PropertyValue(int64_t{1})).has_value());
  // A node without labels: its key "hidden" must not be listed, although the relationship leading
  // to it still counts.
  NodeId bare = store.create_node();
  ASSERT_TRUE(store.set_node_property(kGraph, bare, "hidden", PropertyValue(int64_t{1})).has_value());
  EdgeId e = *store.create_edge(p, bare, "KNOWS");
  // "since" is now on a node and on a relationship, and is expected once in the result.
  ASSERT_TRUE(store.set_edge_property(e, "since", PropertyValue(int64_t{2})).has_value());
  ASSERT_TRUE(store.set_edge_property(e, "weight", PropertyValue(0.5)).has_value());
  ShowPropertyKeysOperator keys;
  EXPECT_EQ(column(keys, store, "propertyKey"), (std::vector<std::string>{"name", "since", "weight"}));
}

TEST(SchemaProcedures, SchemaRowsPerLabelPair) {
  GraphStore store;
  NodeId a = store.create_node("Person");
  NodeId b = store.create_node("Person");
  NodeId c = store.create_node("Person");
  // This node now has two labels, so its one relationship to a Person gives two rows, one for each
  // source label.
  ASSERT_TRUE(store.add_label(kGraph, c, Label(std::string("Employee"))).has_value());
  NodeId bare = store.create_node();
  // Five relationships give two distinct rows. The first two both give Person|KNOWS|Person, the
  // third repeats it and adds Employee|KNOWS|Person, and the two that touch the node without
  // labels give none.
  for (auto [from, to] : std::vector<std::pair<NodeId, NodeId>>{{a, b}, {b, a}, {c, a}, {bare, a}, {a, bare}}) {
    ASSERT_TRUE(store.create_edge(from, to, "KNOWS").has_value());
  }
  SchemaVisualizationOperator schema;
  std::vector<std::string> rows = triples(schema, store);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"Employee|KNOWS|Person", "Person|KNOWS|Person"}));
}

TEST(SchemaProcedures, OnlyTheFirstThousandRelationshipsOfATypeAreSampled) {
  // Positions count from 0, so 5 lies inside the sample of 1000 and 1200 outside it, while both
  // exist among the 1500 relationships.
  for (size_t marked : {size_t{5}, size_t{1200}}) {
    SCOPED_TRACE(marked);
    GraphStore store;
    NodeId target = store.create_node("B");
    // Every relationship gets a source node of its own, so a label added to one source later
    // affects a single relationship.
    for (int i = 0; i < 1500; ++i) ASSERT_TRUE(store.create_edge(store.create_node("A"), target, "T").has_value());
    // The mark is placed by position in edges_by_type, which makes the test depend on the sample
    // being taken in that same order.
    const Edge* edge = store.edges_by_type("T").at(marked);
    // Id and source are copied out first, so the writes below do not need the edge pointer to stay
    // valid.
    const EdgeId id = edge->id;
    const NodeId source = edge->source;
    ASSERT_TRUE(store.set_edge_property(id, "rare", PropertyValue(true)).has_value());
    ASSERT_TRUE(store.add_label(kGraph, source, Label(std::string("Rare"))).has_value());
    const bool sampled = marked < 1000;
    ShowPropertyKeysOperator keys;
    // The key exists on one relationship only, so it is either found in the sample or missing from
    // the list altogether.
    EXPECT_EQ(column(keys, store, "propertyKey"), sampled ? std::vector<std::string>{"rare"} : std::vector<std::string>{});
    SchemaVisualizationOperator schema;
    std::vector<std::string> rows = triples(schema, store);
    std::sort(rows.begin(), rows.end());
    // A|T|B appears in both rounds, since the sampled relationships include plain ones; only the
    // Rare row depends on the position.
    EXPECT_EQ(rows, sampled ? (std::vector<std::string>{"A|T|B", "Rare|T|B"}) : std::vector<std::string>{"A|T|B"});
  }
}

Expression lit(PropertyValue v) { return Expression::literal(std::move(v)); }

// The arguments are checked when the search runs, each against its kind.
TEST(SchemaProcedures, QueryNodesArguments) {
  // The store has no vector index, so getting these messages shows that the arguments are checked
  // before an index is needed.
  GraphStore store;
  struct Case {
    const char* name;
    std::vector<Expression> arguments;
    std::string error;
  };
  const PropertyValue vector(PropertyValue::Vector{1.f, 0.f});
  const std::string head = "Runtime error: db.index.vector.queryNodes: argument ";
  std::vector<Case> cases;
  // Planning accepts the short list; the missing k is reported at the first pull.
  cases.push_back({"three arguments", {lit("Doc"), lit("embedding"), lit(vector)},
                   head + "k is required (an integer of 1 or more)"});
  cases.push_back({"label", {lit(int64_t{1}), lit("e"), lit(vector), lit(int64_t{1})},
                   head + "label must be a string, got 1"});
  // The variable is bound nowhere, so its own evaluation error comes through without the
  // procedure's prefix.
  cases.push_back({"property", {lit("Doc"), Expression::variable("p"), lit(vector), lit(int64_t{1})},
                   "Variable not found: p"});
  cases.push_back({"vector", {lit("Doc"), lit("e"), lit("v"), lit(int64_t{1})},
                   head + "query_vector must be a vector or a list of numbers, got 'v'"});
  const PropertyValue texts(PropertyValue::Array{PropertyValue("x")});
  cases.push_back({"list with a string", {lit("Doc"), lit("e"), lit(texts), lit(int64_t{1})},
                   head + "query_vector must be a vector or a list of numbers, got ['x']"});
  // A fraction is refused, whereas the whole Float 5.0 is accepted in the search test below.
  cases.push_back({"k fraction", {lit("Doc"), lit("e"), lit(vector), lit(5.5)},
                   head + "k must be an integer of 1 or more, got 5.5"});
  cases.push_back({"k zero", {lit("Doc"), lit("e"), lit(vector), lit(int64_t{0})},
                   head + "k must be an integer of 1 or more, got 0"});
  // k may be an expression: it is evaluated first, 2 - 5 = -3, and the check applies to the
  // result.
  cases.push_back({"k negative", {lit("Doc"), lit("e"), lit(vector),
                   Expression::binary(lit(int64_t{2}), BinaryOperator::Sub, lit(int64_t{5}))},
                   head + "k must be an integer of 1 or more, got -3"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorPtr op = plan_query_nodes(c.arguments, "node", std::nullopt);
    auto row = op->next(store);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().to_string(), c.error);
  }
}

TEST(SchemaProcedures, QueryNodesSearches) {
  GraphStore store;
  ASSERT_TRUE(store.vector_indexes()->create_index("Doc", "embedding", 2, DistanceMetric::Cosine).has_value());
  // The nodes carry only a label; their vectors are put straight into the index below, not stored
  // as properties.
  NodeId near = store.create_node("Doc");
  NodeId far = store.create_node("Doc");
  // Against the query (1, 0) this vector has a cosine similarity of about 0.995, the other one 0,
  // which fixes the order expected below.
  ASSERT_TRUE(store.vector_indexes()->add_vector("Doc", "embedding", near, std::vector<float>{1.f, 0.1f}).has_value());
  ASSERT_TRUE(store.vector_indexes()->add_vector("Doc", "embedding", far, std::vector<float>{0.f, 1.f}).has_value());
  // A list literal of numbers serves as the query vector.
  std::vector<Expression> arguments;
  arguments.push_back(lit("Doc"));
  arguments.push_back(lit("embedding"));
  // An integer and a Float are mixed, and both must be taken as components.
  arguments.push_back(lit(PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1}), PropertyValue(0.0)})));
  // A whole Float counts as the integer k.
  arguments.push_back(lit(5.0));
  OperatorPtr planned = plan_query_nodes(arguments, "d", "s");
  PhysicalOperator& op = *planned;
  // The plan text shows k as the expression it was given, Float(5.0), and not as the integer it is
  // used as.
  EXPECT_EQ(op.describe(),
            (PlanDescription{"VectorSearch", "SEARCH d IN (VECTOR INDEX Doc.embedding LIMIT Float(5.0)) SCORE AS s",
                             {}}));
  std::vector<Record> rows = drain_rows(op, store);
  // k is 5 but the index holds two vectors, so the search returns just those two.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(node_of(rows[0], "d"), near.value);
  EXPECT_EQ(node_of(rows[1], "d"), far.value);
  // The score is bound under the name passed to plan_query_nodes, and the nearer node must not
  // score lower.
  EXPECT_GE(rows[0].get("s")->as_property().as_float(), rows[1].get("s")->as_property().as_float());

  // The query vector from the argument row: after a reset the search runs
  // again with the row as it is then.
  auto argument = std::make_shared<ArgumentRow>();
  // The operator shares the argument row with the test, so q can be bound later; no row is set
  // while planning.
  OperatorPtr per_row = plan_query_nodes({lit("Doc"), lit("embedding"), Expression::variable("q"), lit(int64_t{1})},
                                         "d", std::nullopt, nullptr, argument);
  // Each query equals or lies close to one node's vector, so with k = 1 the single result tells
  // which query was used.
  const std::pair<PropertyValue::Vector, NodeId> queries[] = {{{1.f, 0.f}, near}, {{0.f, 1.f}, far}};
  for (const auto& [query, nearest] : queries) {
    Record row;
    row.insert("q", Value::property(PropertyValue(query)));
    argument->row = std::move(row);
    // Needed in the second round, where the operator is at the end of the first search and would
    // not evaluate q again.
    per_row->reset();
    std::vector<Record> found = drain_rows(*per_row, store);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(node_of(found[0], "d"), nearest.value);
  }
}

}  // namespace
}  // namespace kestravel::testing
