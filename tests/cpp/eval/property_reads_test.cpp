// Property reads of the evaluator straight from the column store: in-place
// column reads, the per-thread cache of columns (and its invalidation), and
// the conditions answered without building values, checked against the
// general operator path on every operator and operand kind.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "eval/eval_test_util.h"
#include "graph/property_read.h"
#include "graph/storage/columnar.h"
#include "graph/store.h"
#include "query/eval/evaluator.h"

namespace kestravel::testing {
namespace {

using BO = BinaryOperator;

// ---------------------------------------------------------------------------
// Column reads in place

TEST(ColumnReads, PeekAndTypedReadsAgreeWithGet) {
  ColumnStore columns;
  columns.set(uint64_t{1}, "i", PropertyValue(int64_t{-7}));
  columns.set(uint64_t{3}, "f", PropertyValue(2.5));
  columns.set(uint64_t{0}, "s", PropertyValue("text"));
  columns.set(uint64_t{2}, "b", PropertyValue(false));
  for (const char* key : {"i", "f", "s", "b"}) {
    const Column* column = columns.column(key);
    ASSERT_NE(column, nullptr);
    for (uint64_t row = 0; row < 6; ++row) {
      ColumnCell cell = column->peek(row);
      PropertyValue want = columns.get(row, key);
      EXPECT_EQ(cell.present, !want.is_null()) << key << row;
      EXPECT_TRUE(PropertyValue::eq(cell.to_property(), want)) << key << row;
      const int64_t* i = column->int64_at(row);
      const PropertyValue* s = column->string_at(row);
      EXPECT_EQ(i != nullptr, want.is_integer()) << key << row;
      EXPECT_EQ(s != nullptr, want.is_string()) << key << row;
      if (i) {
        EXPECT_EQ(*i, want.as_integer());
      }
      if (s) {
        EXPECT_EQ(s->as_string(), want.as_string());
      }
    }
  }
  // A cleared row reads as absent (row 4 keeps the column).
  columns.set(uint64_t{4}, "i", PropertyValue(int64_t{4}));
  columns.remove(uint64_t{1}, "i");
  EXPECT_FALSE(columns.column("i")->peek(1).present);
  EXPECT_EQ(columns.column("i")->int64_at(1), nullptr);
}

TEST(ColumnReads, GenerationChangesWithTheColumnsOnly) {
  ColumnStore columns;
  uint64_t g0 = columns.generation();
  columns.set(uint64_t{0}, "a", PropertyValue(int64_t{1}));
  uint64_t g1 = columns.generation();
  EXPECT_NE(g1, g0);
  // Writing rows of existing columns keeps the columns where they are.
  columns.set(uint64_t{5}, "a", PropertyValue(int64_t{2}));
  columns.set(uint64_t{7}, "a", PropertyValue(int64_t{3}));
  columns.set(uint64_t{0}, "a", PropertyValue());
  columns.clear_row(uint64_t{5});
  EXPECT_EQ(columns.generation(), g1);
  // So do changes between sparse and dense rows.
  columns.set(uint64_t{1000}, "a", PropertyValue(int64_t{4}));
  EXPECT_FALSE(columns.column("a")->dense());
  for (uint64_t row = 0; row < 1000; ++row) columns.set(row, "a", PropertyValue(int64_t{5}));
  EXPECT_TRUE(columns.column("a")->dense());
  EXPECT_EQ(columns.generation(), g1);
  // A column emptied is dropped: the generation changes.
  for (uint64_t row = 0; row <= 1000; ++row) columns.remove(row, "a");
  EXPECT_EQ(columns.column("a"), nullptr);
  uint64_t emptied = columns.generation();
  EXPECT_NE(emptied, g1);
  columns.set(uint64_t{0}, "a", PropertyValue(int64_t{1}));
  g1 = columns.generation();
  EXPECT_NE(g1, emptied);
  // A value that creates no column changes nothing.
  columns.set(uint64_t{0}, "d", PropertyValue(DateTime{1}));
  EXPECT_EQ(columns.generation(), g1);
  columns.set(uint64_t{0}, "b", PropertyValue(int64_t{1}));
  uint64_t g2 = columns.generation();
  EXPECT_NE(g2, g1);
  columns.clear();
  EXPECT_NE(columns.generation(), g2);
  // Copies and moves: every store has a generation no other store had.
  ColumnStore copy(columns);
  EXPECT_NE(copy.generation(), columns.generation());
  uint64_t before = columns.generation();
  ColumnStore moved(std::move(columns));
  EXPECT_NE(columns.generation(), before);
  EXPECT_NE(moved.generation(), columns.generation());
  uint64_t target = copy.generation();
  copy = ColumnStore();
  EXPECT_NE(copy.generation(), target);
  ColumnStore other;
  EXPECT_NE(other.generation(), copy.generation());
}

// ---------------------------------------------------------------------------
// The evaluator's property reads

Expression Prop(const char* var, const char* key) { return Expression::property(var, key); }
Expression Lit(PropertyValue v) { return Expression::literal(std::move(v)); }

// What a condition gives through the general operator path: the property
// read as Value::get_property gives it, then evaluate_binary_op.
EvalResult<Value> reference(BO op, const Value& bound, const std::string& key, const PropertyValue& constant,
                            bool property_left, const GraphStore& store) {
  Value p = Value::property(bound.get_property(key, store));
  Value k = Value::property(constant);
  return property_left ? evaluate_binary_op(op, p, k) : evaluate_binary_op(op, k, p);
}

// The WHERE outcome of a value; `other` is the error of a value that is
// neither Boolean nor null.
EvalResult<bool> predicate_of(const EvalResult<Value>& v, const char* other) {
  if (!v) return std::unexpected(v.error());
  if (v->is_null()) return false;
  if (v->is_property() && v->as_property().is_boolean()) return v->as_property().as_boolean();
  return std::unexpected(ExecutionError::type(other));
}

// Nodes whose properties lie in the column store, in the record only (a
// kind the columns do not keep, or a kind other than the column's), or
// nowhere; one relationship with properties.
class PropertyReads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto node = [&](PropertyMap props) {
      NodeId id = store.create_node("P");
      for (auto& [k, v] : props) EXPECT_TRUE(store.set_node_property("default", id, k, v).has_value());
      ids.push_back(id);
    };
    double nan = std::numeric_limits<double>::quiet_NaN();
    node({{"k", PropertyValue(int64_t{30})}});
    node({{"k", PropertyValue(int64_t{31})}});
    node({{"k", PropertyValue("Alice")}});  // other kind than the column: record only
    node({{"k", PropertyValue(30.0)}});
    node({{"k", PropertyValue(nan)}});
    node({{"k", PropertyValue(true)}});
    node({{"k", PropertyValue(DateTime{30})}});
    node({{"k", PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1})})}});
    node({});
    node({{"s", PropertyValue("Alice")}});
    node({{"s", PropertyValue("")}});
    node({{"s", PropertyValue(int64_t{5})}});  // record only
    node({{"s", PropertyValue("b\xC3\xA9")}});
    node({{"s", PropertyValue(false)}});
    NodeId a = ids[0], b = ids[1];
    edge = *store.create_edge(a, b, "R");
    EXPECT_TRUE(store.set_edge_property(edge, "k", PropertyValue(int64_t{30})).has_value());
  }

  GraphStore store;
  std::vector<NodeId> ids;
  EdgeId edge;
};

TEST_F(PropertyReads, ConditionsAgreeWithTheGeneralPath) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<PropertyValue> constants = {
      PropertyValue(int64_t{30}), PropertyValue(int64_t{-1}), PropertyValue(30.0), PropertyValue(nan),
      PropertyValue("Alice"),     PropertyValue("A"),          PropertyValue(""),   PropertyValue("b"),
      PropertyValue(true),        PropertyValue(false),        PropertyValue(),     PropertyValue(DateTime{30}),
  };
  std::vector<BO> ops = {BO::Eq,         BO::Neq,      BO::Lt,       BO::Le,  BO::Gt,
                         BO::Ge,         BO::StartsWith, BO::EndsWith, BO::Contains, BO::Add,
                         BO::In,         BO::And};
  std::vector<Value> bound;
  for (NodeId id : ids) {
    bound.push_back(Value::node_ref(id));
    bound.push_back(Value::node(*store.get_node(id)));
  }
  bound.push_back(Value::edge_ref(edge, ids[0], ids[1], EdgeType("R")));
  bound.push_back(I(30));
  bound.push_back(VNull());
  bound.push_back(MapV({{"k", PropertyValue(int64_t{30})}, {"s", PropertyValue("Alice")}}));
  int checked = 0;
  for (const char* key : {"k", "s", "missing"}) {
    for (BO op : ops) {
      for (const PropertyValue& constant : constants) {
        for (bool left : {true, false}) {
          Expression e = left ? Expression::binary(Prop("n", key), op, Lit(constant))
                              : Expression::binary(Lit(constant), op, Prop("n", key));
          // Also under AND, where conditions are answered as truths.
          Expression both = Expression::binary(Lit(PropertyValue(true)), BO::And,
                                               left ? Expression::binary(Prop("n", key), op, Lit(constant))
                                                    : Expression::binary(Lit(constant), op, Prop("n", key)));
          for (const Value& v : bound) {
            Record row;
            row.insert("n", v);
            auto want = reference(op, v, key, constant, left, store);
            auto got = evaluate_expression(e, row, store);
            std::string what = v.fmt_debug() + " " + key + " " + std::string(binary_operator_text(op)) + " " +
                               constant.fmt_debug() + (left ? "" : " (mirrored)");
            if (want) {
              // NaN equal to NaN, also inside lists.
              ASSERT_TRUE(got.has_value()) << what << " " << got.error().to_string();
              EXPECT_TRUE(got->kind() == want->kind() && key_eq(*got, *want))
                  << what << ": got " << got->fmt_debug() << ", want " << want->fmt_debug();
            } else {
              EXPECT_TRUE(IsError(got, want.error().to_string())) << what;
            }
            for (bool under_and : {false, true}) {
              auto want_truth =
                  predicate_of(want, under_and ? "AND requires booleans" : "Predicate must evaluate to boolean");
              auto got_truth = evaluate_predicate(under_and ? both : e, row, store);
              ASSERT_EQ(got_truth.has_value(), want_truth.has_value())
                  << what << (got_truth ? "" : absl::StrCat(" ", got_truth.error().to_string()));
              if (want_truth) {
                EXPECT_EQ(*got_truth, *want_truth) << what;
              } else {
                EXPECT_EQ(got_truth.error().to_string(), want_truth.error().to_string()) << what;
              }
            }
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 10000);
}

TEST_F(PropertyReads, UnboundVariablesKeepTheirErrors) {
  Record row;
  Expression e = Expression::binary(Prop("n", "k"), BO::Gt, Lit(PropertyValue(int64_t{1})));
  EXPECT_TRUE(IsError(evaluate_expression(e, row, store), "Variable not found: n"));
  auto p = evaluate_predicate(e, row, store);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().to_string(), "Variable not found: n");
  EXPECT_TRUE(IsValue(evaluate_expression(e, row, store, EvalMode::aggregation()), VNull()));
}

TEST_F(PropertyReads, NewColumnsAreSeenAfterEarlierReads) {
  Record row;
  row.insert("n", Value::node_ref(ids[8]));  // no properties
  Expression e = Expression::binary(Prop("n", "fresh"), BO::Eq, Lit(PropertyValue(int64_t{9})));
  EXPECT_TRUE(IsValue(evaluate_expression(e, row, store), VNull()));
  // The first value under the key creates its column.
  ASSERT_TRUE(store.set_node_property("default", ids[8], "fresh", PropertyValue(int64_t{9})).has_value());
  EXPECT_TRUE(IsValue(evaluate_expression(e, row, store), B(true)));
  EXPECT_TRUE(*evaluate_predicate(e, row, store));
  // Many more columns (the column map grows and moves its columns).
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(store.set_node_property("default", ids[8], absl::StrCat("c", i), PropertyValue(int64_t{i})).has_value());
  }
  EXPECT_TRUE(*evaluate_predicate(e, row, store));
  Expression c150 = Expression::binary(Prop("n", "c150"), BO::Eq, Lit(PropertyValue(int64_t{150})));
  EXPECT_TRUE(*evaluate_predicate(c150, row, store));
  // The property removed: the record and the column both lose it.
  ASSERT_TRUE(store.remove_node_property("default", ids[8], "fresh").has_value());
  EXPECT_TRUE(IsValue(evaluate_expression(e, row, store), VNull()));
}

TEST_F(PropertyReads, StoresTakingTurnsAndReplacedStores) {
  Expression e = Expression::binary(Prop("n", "k"), BO::Eq, Lit(PropertyValue(int64_t{1})));
  auto other = std::make_unique<GraphStore>();
  NodeId x = other->create_node("P");
  ASSERT_TRUE(other->set_node_property("default", x, "k", PropertyValue(int64_t{1})).has_value());
  Record mine, theirs;
  mine.insert("n", Value::node_ref(ids[0]));  // k = 30 here
  theirs.insert("n", Value::node_ref(x));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(*evaluate_predicate(e, mine, store));
    EXPECT_TRUE(*evaluate_predicate(e, theirs, *other));
  }
  // A new store, possibly at the same address, with a String column under k.
  other.reset();
  other = std::make_unique<GraphStore>();
  NodeId y = other->create_node("P");
  ASSERT_TRUE(other->set_node_property("default", y, "k", PropertyValue("1")).has_value());
  Record again;
  again.insert("n", Value::node_ref(y));
  EXPECT_FALSE(*evaluate_predicate(e, again, *other));
  Expression text = Expression::binary(Prop("n", "k"), BO::Eq, Lit(PropertyValue("1")));
  EXPECT_TRUE(*evaluate_predicate(text, again, *other));
}

TEST_F(PropertyReads, RelationshipAndProjectionReads) {
  Record row;
  row.insert("r", Value::edge_ref(edge, ids[0], ids[1], EdgeType("R")));
  row.insert("n", Value::node_ref(ids[2]));
  EXPECT_TRUE(IsValue(evaluate_expression(Prop("r", "k"), row, store), I(30)));
  EXPECT_TRUE(IsValue(evaluate_expression(Prop("n", "k"), row, store), S("Alice")));
  EXPECT_TRUE(IsValue(evaluate_expression(Prop("n", "nothing"), row, store), PNull()));
  EXPECT_TRUE(IsValue(evaluate_expression(Expression::binary(Prop("r", "k"), BO::Add, Prop("n", "k")), row, store),
                      S("30Alice")));
}

// ---------------------------------------------------------------------------
// The column-first rule, through the store's read, the row values' store
// access and the evaluator: the cases where it matters. Each case writes a
// node's "k", takes a copy of the record, reads (so the evaluator keeps the
// column), changes the store, and reads again through the node's id (the
// store's record) and through the copy.

struct RuleCase {
  const char* name;
  std::function<NodeId(GraphStore&)> setup;
  std::function<void(GraphStore&, NodeId)> change;
  PropertyValue want;       // read through the id
  PropertyValue want_copy;  // read through the copy taken before the change
};

TEST(ColumnFirstRule, CasesThroughTheStoreAndTheEvaluator) {
  auto set = [](GraphStore& g, NodeId id, const char* key, PropertyValue v) {
    ASSERT_TRUE(g.set_node_property("default", id, key, std::move(v)).has_value());
  };
  auto node_with = [&](PropertyValue v) {
    return [&set, v](GraphStore& g) {
      NodeId id = g.create_node("P");
      set(g, id, "k", v);
      return id;
    };
  };
  auto nothing = [](GraphStore&, NodeId) {};
  const PropertyValue null;
  const std::vector<RuleCase> cases = {
      {"in a column", node_with(PropertyValue(int64_t{30})), nothing, PropertyValue(int64_t{30}),
       PropertyValue(int64_t{30})},
      {"in the record only (another kind than the column)",
       [&](GraphStore& g) {
         set(g, g.create_node("P"), "k", PropertyValue(int64_t{1}));  // makes k an Integer column
         NodeId id = g.create_node("P");
         set(g, id, "k", PropertyValue("one"));
         return id;
       },
       nothing, PropertyValue("one"), PropertyValue("one")},
      {"in the record only (a kind no column keeps)", node_with(PropertyValue(DateTime{7})), nothing,
       PropertyValue(DateTime{7}), PropertyValue(DateTime{7})},
      {"written after the copy: the column wins", node_with(PropertyValue(int64_t{1})),
       [&](GraphStore& g, NodeId id) { set(g, id, "k", PropertyValue(int64_t{2})); }, PropertyValue(int64_t{2}),
       PropertyValue(int64_t{2})},
      {"removed", node_with(PropertyValue(int64_t{5})),
       [](GraphStore& g, NodeId id) { ASSERT_TRUE(g.remove_node_property("default", id, "k").has_value()); },
       null, null},
      {"set to Null: a stored Null", node_with(PropertyValue("five")),
       [&](GraphStore& g, NodeId id) { set(g, id, "k", PropertyValue()); }, null, null},
      {"node deleted: the copy keeps its values", node_with(PropertyValue(int64_t{5})),
       [](GraphStore& g, NodeId id) { ASSERT_TRUE(g.delete_node("default", id).has_value()); }, null,
       PropertyValue(int64_t{5})},
      {"node deleted, a kind no column keeps", node_with(PropertyValue(DateTime{3})),
       [](GraphStore& g, NodeId id) { ASSERT_TRUE(g.delete_node("default", id).has_value()); }, null,
       PropertyValue(DateTime{3})},
      {"column dropped and re-created of another kind", node_with(PropertyValue(int64_t{1})),
       [&](GraphStore& g, NodeId id) { set(g, id, "k", PropertyValue("one")); }, PropertyValue("one"),
       PropertyValue("one")},
      {"column dropped, then re-created by another node", node_with(PropertyValue(int64_t{1})),
       [&](GraphStore& g, NodeId id) {
         ASSERT_TRUE(g.remove_node_property("default", id, "k").has_value());
         set(g, g.create_node("P"), "k", PropertyValue("other"));
       },
       null, null},
      {"replaced by a kind no column keeps", node_with(PropertyValue(int64_t{1})),
       [&](GraphStore& g, NodeId id) { set(g, id, "k", PropertyValue(DateTime{9})); }, PropertyValue(DateTime{9}),
       PropertyValue(DateTime{9})},
  };
  const Expression read = Prop("n", "k");
  for (const RuleCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    GraphStore g;
    const NodeId id = rc.setup(g);
    const Node copy = *g.get_node(id);
    Record by_id, by_copy;
    by_id.insert("n", Value::node_ref(id));
    by_copy.insert("n", Value::node(copy));
    // Equal to the value each read should give, answered by the quick
    // condition for Integers and Strings.
    auto equals = [](const PropertyValue& v) {
      return Expression::binary(Prop("n", "k"), BO::Eq, Lit(v.is_null() ? PropertyValue(int64_t{0}) : v));
    };
    // Reads before the change, so that the evaluator keeps the column.
    ASSERT_TRUE(evaluate_expression(read, by_id, g).has_value());
    ASSERT_TRUE(evaluate_predicate(equals(rc.want), by_id, g).has_value());
    rc.change(g, id);
    if (::testing::Test::HasFatalFailure()) return;

    for (bool through_copy : {false, true}) {
      SCOPED_TRACE(through_copy ? "through the copy" : "through the id");
      const PropertyValue& want = through_copy ? rc.want_copy : rc.want;
      const Record& row = through_copy ? by_copy : by_id;
      const Node* copy_ptr = through_copy ? &copy : nullptr;
      // The store's read and the row values' store access.
      EXPECT_TRUE(SameValue(Value::property(read_node_property(g, id, "k", copy_ptr).to_property()),
                            Value::property(want)));
      EXPECT_TRUE(SameValue(Value::property(row.get("n")->get_property("k", g)), Value::property(want)));
      // The evaluator: the property itself, and against a constant.
      EXPECT_TRUE(IsValue(evaluate_expression(read, row, g), Value::property(want)));
      auto eq = evaluate_expression(equals(want), row, g);
      EXPECT_TRUE(IsValue(eq, want.is_null() ? VNull() : B(true)));
      auto holds = evaluate_predicate(equals(want), row, g);
      ASSERT_TRUE(holds.has_value());
      EXPECT_EQ(*holds, !want.is_null());
    }
  }
}

// The same rule for relationships: the column first, else the record.
TEST(ColumnFirstRule, Relationships) {
  GraphStore g;
  NodeId a = g.create_node("P"), b = g.create_node("P");
  EdgeId r = *g.create_edge(a, b, "R"), s = *g.create_edge(a, b, "R");
  ASSERT_TRUE(g.set_edge_property(r, "w", PropertyValue(int64_t{3})).has_value());
  ASSERT_TRUE(g.set_edge_property(s, "w", PropertyValue("text")).has_value());  // record only
  const Edge copy = *g.get_edge(r);
  ASSERT_TRUE(g.set_edge_property(r, "w", PropertyValue(int64_t{4})).has_value());
  EXPECT_EQ(read_edge_property(g, r, "w").to_property(), PropertyValue(int64_t{4}));
  EXPECT_EQ(read_edge_property(g, r, "w", &copy).to_property(), PropertyValue(int64_t{4}));
  EXPECT_EQ(read_edge_property(g, s, "w").to_property(), PropertyValue("text"));
  EXPECT_TRUE(read_edge_property(g, s, "w").entry != nullptr);
  Record row;
  row.insert("r", Value::edge_ref(s, a, b, EdgeType("R")));
  EXPECT_TRUE(IsValue(evaluate_expression(Prop("r", "w"), row, g), S("text")));
  ASSERT_TRUE(g.remove_edge_property(s, "w").has_value());
  EXPECT_TRUE(read_edge_property(g, s, "w").to_property().is_null());
  EXPECT_TRUE(IsValue(evaluate_expression(Prop("r", "w"), row, g), PNull()));
}

}  // namespace
}  // namespace kestravel::testing
