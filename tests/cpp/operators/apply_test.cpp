// The applies: OptionalApply runs its inner plan once per input row, from an
// Argument leaf that hands the row in, and keeps a row that finds nothing
// with nulls; ForeachApply runs its body once per list element and hands
// the input row on.
#include <gtest/gtest.h>

#include "graph/property_read.h"
#include "query/operators/apply.h"
#include "query/operators/expand.h"
#include "query/operators/set_remove.h"
#include "scripted_operator.h"
#include "write_fixture.h"

namespace kestravel::testing {
namespace {

using ApplyTest = WriteTest;

TEST_F(ApplyTest, OptionalApplyRunsTheInnerPlanPerRowAndKeepsRowsWithoutMatches) {
  const NodeId a = node({"P"});
  const NodeId b = node({"P"});
  const NodeId c = node({"P"});
  ASSERT_TRUE(store.create_edge(a, b, "R"));
  ASSERT_TRUE(store.create_edge(a, c, "R"));
  auto argument = std::make_shared<ArgumentRow>();
  ExpandOperator::Spec spec;
  spec.source_variable = "n";
  spec.target_variable = "m";
  spec.direction = RelationshipDirection::Outgoing;
  spec.input = std::make_unique<ArgumentOperator>(argument);
  auto inner = std::make_unique<ExpandOperator>(std::move(spec));
  OptionalApplyOperator op(rows_binding("n", {Value::node_ref(a), Value::node_ref(b), Value::null()}),
                           std::move(inner), argument, {"m"}, nullptr);
  std::vector<Record> rows = drain_rows(op, store);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(node_of(rows[0], "m"), b.value);
  EXPECT_EQ(node_of(rows[1], "m"), c.value);
  EXPECT_TRUE(rows[2].get("m")->is_null());  // b has no relationship
  EXPECT_EQ(node_of(rows[2], "n"), b.value);
  EXPECT_TRUE(rows[3].get("m")->is_null());  // a null n finds nothing
  // reset runs it all again.
  op.reset();
  EXPECT_EQ(drain_rows(op, store).size(), 4u);
  EXPECT_EQ(op.describe().name, "OptionalApply");
  EXPECT_EQ(op.describe().details, "m");
  EXPECT_EQ(op.describe().children.size(), 2u);
}

TEST_F(ApplyTest, ForeachApplyRunsTheBodyPerElementAndHandsTheRowOn) {
  const NodeId n = node({"P"}, {{"v", PropertyValue(int64_t{0})}});
  auto argument = std::make_shared<ArgumentRow>();
  // SET n.v = n.v + x for each x.
  std::vector<SetItem> items{{"n", "v", Expression::binary(prop("n", "v"), BinaryOperator::Add, var("x"))}};
  auto body = std::make_unique<SetPropertyOperator>(items, std::make_unique<ArgumentOperator>(argument));
  ForeachApplyOperator op(rows_binding("n", {Value::node_ref(n)}), "x", lit(int_list({1, 2, 3})), std::move(body),
                          argument, nullptr);
  // Pulled for read it refuses.
  EXPECT_EQ(op.next(store).error().to_string(),
            "Runtime error: ForeachApplyOperator requires mutable store access. Use next_mut instead.");
  op.reset();
  RowResult row = op.next_mut(store, kGraph);
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(node_of(**row, "n"), n.value);
  EXPECT_EQ((**row).get("x"), nullptr);  // the loop variable stays inside
  EXPECT_EQ(read_node_property(store, n, "v").to_property(), PropertyValue(int64_t{6}));
  EXPECT_FALSE(op.next_mut(store, kGraph)->has_value());
  // A null list runs nothing; an error of the body is the pull's.
  auto failing_argument = std::make_shared<ArgumentRow>();
  std::vector<SetItem> bad{{"n", "v", Expression::binary(lit(int64_t{1}), BinaryOperator::Div, var("x"))}};
  ForeachApplyOperator failing(rows_binding("n", {Value::node_ref(n)}), "x", lit(int_list({0})),
                               std::make_unique<SetPropertyOperator>(
                                   bad, std::make_unique<ArgumentOperator>(failing_argument)),
                               failing_argument, nullptr);
  EXPECT_EQ(failing.next_mut(store, kGraph).error().to_string(), "Runtime error: Division by zero");
  EXPECT_EQ(read_node_property(store, n, "v").to_property(), PropertyValue(int64_t{6}));
}

}  // namespace
}  // namespace kestravel::testing
