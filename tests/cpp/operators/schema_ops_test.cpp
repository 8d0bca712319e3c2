// The schema statement operators against the store's index managers, and
// the SHOW listings against what was created and dropped: filling from
// stored nodes, a second CREATE INDEX, composite indexes, DROP INDEX of a
// missing index, duplicate values refused by CREATE CONSTRAINT (nothing
// created), vector indexes with their metric, dimensions and the vectors
// actually accepted, read pulls refused, reset, plan texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "graph/store.h"
#include "index/manager.h"
#include "query/operators/scans.h"
#include "query/operators/schema_ops.h"
#include "query/operators/show.h"
#include "scripted_operator.h"
#include "vector/manager.h"

namespace kestravel::testing {
namespace {

// Checks the statements that create and drop indexes and constraints by what they leave behind in
// a fresh store. Tests seed nodes through person(), pull a statement operator on the write path,
// mostly through run(), and read the outcome back from the store's index managers and from the
// SHOW operators through listing(). The store carries changes from one step to the next, while
// operators keep their own progress, so a statement or listing that has reached its end is reset
// before it is used again.
constexpr std::string_view kGraph = "default";

// An empty optional leaves the property off the node, while PropertyValue() stores a null under
// the key; the index and constraint tests depend on that difference. A refused write is recorded
// as a failure, but the id is still returned.
NodeId person(GraphStore& store, const char* label, std::optional<PropertyValue> value, const char* key = "name") {
  NodeId id = store.create_node(label);
  if (value) {
    EXPECT_TRUE(store.set_node_property(kGraph, id, key, *value).has_value());
  }
  return id;
}

// Runs the statement on the write path: its one row, or the error text.
std::string run(PhysicalOperator& op, GraphStore& store, Record* row_out = nullptr) {
  // An error ends the run after this one pull, and row_out then keeps whatever it held before.
  RowResult row = op.next_mut(store, kGraph);
  if (!row) return row.error().to_string();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string.
  EXPECT_TRUE(row->has_value());
  if (row_out != nullptr && row->has_value()) *row_out = std::move(**row);
  // Then the end.
  RowResult end = op.next_mut(store, kGraph);
  // One execution must give exactly one row. An error here also fails the check, since has_value()
  // is tested before the optional is looked into.
  EXPECT_TRUE(end.has_value() && !end->has_value());
  return "ok";
}

// The rows of a listing as "a|b|c" texts of the named bindings (strings
// as they are, integers in decimal, "-" when absent), sorted.
std::vector<std::string> listing(PhysicalOperator& op, const GraphStore& store, std::vector<const char*> names) {
  std::vector<std::string> out;
  for (const Record& row : drain_rows(op, store)) {
    std::string line;
    for (const char* name : names) {
      if (!line.empty()) line += "|";
      const Value* v = row.get(name);
      if (v == nullptr) {
        line += "-";
      } else if (v->as_property().is_string()) {
        line += v->as_property().as_string();
      } else {
        // Anything that is not a string is read as an integer, so only string and integer columns
        // may be named.
        line += std::to_string(v->as_property().as_integer());
      }
    }
    out.push_back(line);
  }
  // Sorting makes the comparison independent of row order, so expected lists must be written in
  // sorted order.
  std::sort(out.begin(), out.end());
  return out;
}
// A new operator for every call, so the listing shows the store as it is now; a reused one would
// hold its old rows until reset().
std::vector<std::string> show_indexes(const GraphStore& store) {
  ShowIndexesOperator op;
  return listing(op, store, {"label", "property", "type"});
}
std::vector<std::string> show_constraints(const GraphStore& store) {
  ShowConstraintsOperator op;
  return listing(op, store, {"label", "property", "type"});
}
// Asks the index itself, not the nodes, so it shows whether filling worked. The index must exist,
// because the result of get_index is dereferenced unchecked. A lookup that gives no value counts
// as no ids and then fails the caller's comparison. value_or returns its own vector, which stays
// alive for the whole loop.
std::vector<uint64_t> found_by_index(const GraphStore& store, const char* label, const char* key, PropertyValue value) {
  std::vector<uint64_t> out;
  for (NodeId id : store.property_indexes()->get_index(label, key)->lookup(value).value_or(std::vector<NodeId>{})) {
    out.push_back(id.value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Of the five nodes, three belong in the index: Ann, Bob and the stored null. The Person without a
// name and the Robot named Ann must stay out, so looking up Ann gives one id, not two.
TEST(SchemaOps, CreateIndexFillsFromStoredNodesAndRunsTwice) {
  GraphStore store;
  NodeId ann = person(store, "Person", PropertyValue("Ann"));
  NodeId bob = person(store, "Person", PropertyValue("Bob"));
  person(store, "Person", std::nullopt);
  NodeId nul = person(store, "Person", PropertyValue());
  person(store, "Robot", PropertyValue("Ann"));
  CreateIndexOperator op("Person", "name");
  EXPECT_EQ(op.describe(), (PlanDescription{"CreateIndex", ":Person(name)", {}}));
  EXPECT_TRUE(op.is_mutating());
  // The second round meets an index that already exists. It must succeed and leave the same
  // contents: still 3 entries, not 6.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Record row;
    EXPECT_EQ(run(op, store, &row), "ok");
    // The statement yields a row without bindings, unlike CREATE VECTOR INDEX, whose row carries a
    // count.
    EXPECT_TRUE(row.empty());
    EXPECT_EQ(found_by_index(store, "Person", "name", PropertyValue("Ann")), (std::vector<uint64_t>{ann.value}));
    EXPECT_EQ(found_by_index(store, "Person", "name", PropertyValue("Bob")), (std::vector<uint64_t>{bob.value}));
    // The null holder counts as holding the property.
    EXPECT_EQ(store.property_indexes()->get_index("Person", "name")->entry_count(), 3u);
    EXPECT_TRUE(store.property_indexes()->get_index("Person", "name")->contains(PropertyValue(), nul));
    // run() has pulled the operator to its end, so it has to be rewound before the next round.
    op.reset();
  }
  EXPECT_EQ(show_indexes(store), (std::vector<std::string>{"Person|name|BTREE"}));
  // An index scan finds the node.
  IndexScanOperator scan("p", "Person", "name", 0, PropertyValue("Bob"));
  std::vector<Record> rows = drain_rows(scan, store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(node_of(rows[0], "p"), bob.value);
}

// The node holds both properties, so each of the two single-property indexes has something to be
// filled with.
TEST(SchemaOps, CompositeIndexIsOneIndexPerProperty) {
  GraphStore store;
  NodeId a = person(store, "P", PropertyValue(int64_t{1}), "a");
  ASSERT_TRUE(store.set_node_property(kGraph, a, "b", PropertyValue(int64_t{2})).has_value());
  CompositeCreateIndexOperator op("P", {"a", "b"});
  EXPECT_EQ(op.describe(), (PlanDescription{"CreateCompositeIndex", ":P(a, b)", {}}));
  EXPECT_EQ(run(op, store), "ok");
  EXPECT_EQ(show_indexes(store), (std::vector<std::string>{"P|a|BTREE", "P|b|BTREE"}));
  // Looks through the second property, which shows that filling does not stop after the first one
  // in the list.
  EXPECT_EQ(found_by_index(store, "P", "b", PropertyValue(int64_t{2})), (std::vector<uint64_t>{a.value}));
}

TEST(SchemaOps, DropIndex) {
  GraphStore store;
  DropIndexOperator missing("Person", "age");
  EXPECT_EQ(missing.describe(), (PlanDescription{"DropIndex", ":Person(age)", {}}));
  EXPECT_EQ(run(missing, store), "Runtime error: Index on :Person(age) does not exist");
  // Not executed: it fails the same way again.
  EXPECT_EQ(run(missing, store), "Runtime error: Index on :Person(age) does not exist");
  DropConstraintOperator by_name("c1");
  EXPECT_EQ(by_name.describe(), (PlanDescription{"DropConstraint", "c1", {}}));
  EXPECT_EQ(run(by_name, store),
            "Runtime error: Constraint c1 does not exist: constraints have no names here, and none can be dropped");

  CreateIndexOperator create("Person", "age");
  EXPECT_EQ(run(create, store), "ok");
  DropIndexOperator drop("Person", "age");
  // The same pair that was refused above is now dropped without error, because the index exists.
  EXPECT_EQ(run(drop, store), "ok");
  EXPECT_FALSE(store.property_indexes()->has_index("Person", "age"));
  EXPECT_TRUE(show_indexes(store).empty());
}

TEST(SchemaOps, CreateConstraint) {
  // Each entry of emails becomes one :U node, in order: an empty optional is a node without the
  // property, PropertyValue() one with a stored null. The result is the text run() returns, or
  // "either" where two messages are acceptable.
  struct Case {
    const char* name;
    std::vector<std::optional<PropertyValue>> emails;
    std::string result;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"duplicate", {PropertyValue("a@x"), PropertyValue("b@x"), PropertyValue("a@x")},
       "Runtime error: Cannot create unique constraint: duplicate value 'a@x' for :U(email)"},
      // Either holder may be met second.
      {"30 and 30.0 are one value", {PropertyValue(int64_t{30}), PropertyValue(30.0)}, "either"},
      {"two nulls", {PropertyValue(), PropertyValue()}, "ok"},
      {"two NaNs", {PropertyValue(nan), PropertyValue(nan)}, "ok"},
      {"one holder", {PropertyValue("a@x"), std::nullopt}, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphStore store;
    std::vector<NodeId> ids;
    // ids[i] is the node made from emails[i]; the index lookups below pair them by position.
    for (const auto& email : c.emails) ids.push_back(person(store, "U", email, "email"));
    CreateConstraintOperator op("U", "email");
    EXPECT_EQ(op.describe(), (PlanDescription{"CreateConstraint", "UNIQUE :U(email)", {}}));
    const std::string result = run(op, store);
    if (c.result == "either") {
      EXPECT_TRUE(result == "Runtime error: Cannot create unique constraint: duplicate value 30.0 for :U(email)" ||
                  result == "Runtime error: Cannot create unique constraint: duplicate value 30 for :U(email)")
          << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
    if (c.result != "ok") {
      // Nothing was created.
      EXPECT_FALSE(store.property_indexes()->has_unique_constraint("U", "email"));
      EXPECT_TRUE(show_indexes(store).empty());
      EXPECT_TRUE(show_constraints(store).empty());
      // The checks below need the constraint and its index; found_by_index would dereference an
      // index that is not there.
      continue;
    }
    EXPECT_EQ(show_constraints(store), (std::vector<std::string>{"U|email|UNIQUE"}));
    // One constraint shows up in both listings: as UNIQUE among the constraints and as BTREE among
    // the indexes.
    EXPECT_EQ(show_indexes(store), (std::vector<std::string>{"U|email|BTREE"}));
    // The index the constraint creates holds the stored values too, so an
    // index scan finds their nodes.
    for (size_t i = 0; i < c.emails.size(); ++i) {
      // Absent, null and NaN values are left out: two nulls or two NaNs pass the constraint, so a
      // lookup need not lead to a single node. as_float() is reached only once is_float() holds.
      if (!c.emails[i] || c.emails[i]->is_null() || (c.emails[i]->is_float() && std::isnan(c.emails[i]->as_float()))) {
        continue;
      }
      EXPECT_EQ(found_by_index(store, "U", "email", *c.emails[i]), (std::vector<uint64_t>{ids[i].value}));
    }
    // The constraint holds the stored values: a second holder is refused.
    if (c.emails[0] && c.emails[0]->is_string()) {
      // Of the cases that get this far, only "one holder" starts with a string, so a new node
      // tries to take 'a@x' a second time.
      NodeId other = store.create_node("U");
      auto written = store.set_node_property(kGraph, other, "email", *c.emails[0]);
      EXPECT_FALSE(written.has_value());
    }
  }
}

TEST(SchemaOps, CreateVectorIndex) {
  GraphStore store;
  // Four elements, one of them a string, yet the node ends up in an index of 3 dimensions: the
  // string is skipped and the vector is 1, 2.5, 3.
  NodeId listed = person(store, "Doc", PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1}), PropertyValue(2.5),
                                                                         PropertyValue("x"), PropertyValue(int64_t{3})}),
                         "embedding");
  // Two numbers do not fit 3 dimensions, so this node is left out without failing the statement.
  person(store, "Doc", PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1}), PropertyValue(int64_t{2})}),
         "embedding");
  NodeId vec = person(store, "Doc", PropertyValue(PropertyValue::Vector{0.f, 1.f, 0.f}), "embedding");
  // A NaN component: the index refuses it, so it is not counted.
  person(store, "Doc", PropertyValue(PropertyValue::Vector{std::nanf(""), 1.f, 0.f}), "embedding");
  // A plain string is no vector and is passed over as well, which leaves 2 of the 5 nodes indexed.
  person(store, "Doc", PropertyValue("text"), "embedding");

  CreateVectorIndexOperator dot("Doc", "embedding", "dot", 3);
  // The metric is refused before anything is created, as the has_index check after it confirms.
  EXPECT_EQ(run(dot, store), "Runtime error: Unsupported similarity metric: 'dot' (CREATE VECTOR INDEX takes 'cosine' or 'l2')");
  EXPECT_FALSE(store.vector_indexes()->has_index("Doc", "embedding"));

  // The metric name is accepted in capitals too; the index reports Cosine either way.
  CreateVectorIndexOperator op("Doc", "embedding", "COSINE", 3);
  EXPECT_EQ(op.describe(), (PlanDescription{"CreateVectorIndex", ":Doc(embedding)", {}}));
  Record row;
  EXPECT_EQ(run(op, store, &row), "ok");
  EXPECT_EQ(int_of(row, "indexed"), 2);
  // Held to the end of the test, so that later lookups can be compared with this very object.
  std::shared_ptr<VectorIndex> index = store.vector_indexes()->get_index("Doc", "embedding");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->metric(), DistanceMetric::Cosine);
  EXPECT_EQ(index->dimensions(), 3u);
  EXPECT_EQ(index->size(), 2u);
  EXPECT_TRUE(index->contains(listed));
  EXPECT_TRUE(index->contains(vec));

  // The search finds the stored vector first.
  auto found = store.vector_indexes()->search("Doc", "embedding", std::vector<float>{0.f, 1.f, 0.f}, 1);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  // The query equals this node's vector, so its cosine similarity is 1. The other one, (1, 2.5,
  // 3), reaches only 2.5 / sqrt(16.25), about 0.62.
  EXPECT_EQ((*found)[0].first, vec);

  ShowVectorIndexesOperator show;
  EXPECT_EQ(show.describe(), (PlanDescription{"ShowVectorIndexes", "", {}}));
  // The index name is made of label and property, joined by an underscore.
  EXPECT_EQ(listing(show, store, {"name", "label", "property", "dimensions", "similarity", "vectors", "type"}),
            (std::vector<std::string>{"Doc_embedding|Doc|embedding|3|Cosine|2|VECTOR"}));
  EXPECT_EQ(show_indexes(store), (std::vector<std::string>{"Doc|embedding|VECTOR"}));

  // The count is of the vectors the index can return: a deleted node's
  // vector is gone.
  ASSERT_TRUE(store.delete_node(kGraph, vec).has_value());
  // The operator still holds the listing built before the deletion; without the reset it would not
  // show the new count.
  show.reset();
  EXPECT_EQ(listing(show, store, {"name", "vectors"}), (std::vector<std::string>{"Doc_embedding|1"}));

  // The same index again: kept, its vectors taken from the nodes again.
  CreateVectorIndexOperator again("Doc", "embedding", "cosine", 3);
  EXPECT_EQ(run(again, store, &row), "ok");
  // Only the node with the list is left to take a vector from, so the count falls from 2 to 1.
  EXPECT_EQ(int_of(row, "indexed"), 1);
  // Pointer equality: the second CREATE refills the existing index and does not replace it.
  EXPECT_EQ(store.vector_indexes()->get_index("Doc", "embedding"), index);
  EXPECT_EQ(index->size(), 1u);
  // Another index on the pair: refused, the index unchanged.
  CreateVectorIndexOperator l2("Doc", "embedding", "l2", 2);
  // Both metric and dimensions differ from the existing index. The message gives the settings of
  // the index that is kept, not the requested ones.
  EXPECT_EQ(run(l2, store, &row),
            "Graph error: Index error: Vector index on :Doc(embedding) already exists with 3 dimensions and metric "
            "Cosine");
  EXPECT_EQ(store.vector_indexes()->get_index("Doc", "embedding"), index);
  EXPECT_EQ(index->metric(), DistanceMetric::Cosine);
}

TEST(SchemaOps, ReadPullsAreRefused) {
  // Each operator is paired with its full message, because only some of the messages end with the
  // hint to use next_mut.
  std::vector<std::pair<std::unique_ptr<PhysicalOperator>, std::string>> cases;
  cases.emplace_back(std::make_unique<CreateIndexOperator>("L", "p"),
                     "CreateIndexOperator requires mutable store access. Use next_mut instead.");
  cases.emplace_back(std::make_unique<CompositeCreateIndexOperator>("L", std::vector<std::string>{"p", "q"}),
                     "CompositeCreateIndexOperator requires mutable store access.");
  cases.emplace_back(std::make_unique<DropIndexOperator>("L", "p"),
                     "DropIndexOperator requires mutable store access. Use next_mut instead.");
  cases.emplace_back(std::make_unique<CreateConstraintOperator>("L", "p"),
                     "CreateConstraintOperator requires mutable store access.");
  cases.emplace_back(std::make_unique<CreateVectorIndexOperator>("L", "p", "cosine", 1536),
                     "CreateVectorIndexOperator requires mutable store access. Use next_mut instead.");
  for (auto& [op, message] : cases) {
    SCOPED_TRACE(message);
    GraphStore store;
    RowResult row = op->next(store);
    // ASSERT stops the test here, since reading error() from a successful result is not allowed.
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error(), ExecutionError::runtime(message));
    BatchResult batch = op->next_batch(store, 4);
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error(), ExecutionError::runtime(message));
    // A batch pull for zero rows succeeds even on the read path, so the refusal applies only when
    // rows are asked for.
    EXPECT_TRUE(op->next_batch(store, 0).has_value());
    // Nothing changed.
    EXPECT_TRUE(store.property_indexes()->list_indexes().empty());
    EXPECT_TRUE(store.vector_indexes()->list_indexes().empty());
    // The write batch pull runs it once.
    BatchResult first = op->next_batch_mut(store, kGraph, 1024);
    // Not every statement succeeds on an empty store: DROP INDEX finds no index on :L(p) and gives
    // an error, so the row checks are conditional.
    if (first.has_value()) {
      ASSERT_TRUE(first->has_value());
      EXPECT_EQ((*first)->rows.size(), 1u);
      // The next write pull must give the end, or the statement would be executed again for every
      // batch asked for.
      EXPECT_FALSE(op->next_batch_mut(store, kGraph, 1024)->has_value());
    }
  }
}

TEST(SchemaOps, ListingsHandOutTheEndAgainAndListAfreshAfterReset) {
  GraphStore store;
  ShowIndexesOperator op;
  EXPECT_EQ(op.describe(), (PlanDescription{"ShowIndexes", "", {}}));
  EXPECT_FALSE(op.is_mutating());
  // This first drain builds the listing, which is empty, and leaves the operator at its end.
  EXPECT_TRUE(drain_rows(op, store).empty());
  ShowConstraintsOperator constraints;
  EXPECT_EQ(constraints.describe().name, "ShowConstraints");
  EXPECT_TRUE(drain_batches(constraints, store, 8).rows.empty());
  store.property_indexes()->create_index("A", "x");
  // The listing was built before the index existed.
  EXPECT_FALSE(op.next(store)->has_value());
  // The batch pull shares that finished state with the row pull, so it gives the end too.
  EXPECT_FALSE(op.next_batch(store, 5)->has_value());
  op.reset();
  std::vector<Record> rows = drain_rows(op, store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0].get("type")->as_property().as_string(), "BTREE");
}

}  // namespace
}  // namespace kestravel::testing
