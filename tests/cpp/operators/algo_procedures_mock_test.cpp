// The mock procedures of the query layer's tests: one echoing row at most.
#include <gtest/gtest.h>

#include "algo_procedures_fixture.h"
#include "query/operators/algo_procedures_mock.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

using Names = std::vector<std::string>;

// Cases pin which names the row gets. Without output columns, test.my.proc binds city and
// country_code, while test.echo binds a single out holding the first of its three arguments. With
// columns a and b, values pair up by position and the third argument is dropped; a column with no
// argument to fill it holds null.
TEST(MockProcedure, EchoesItsArgumentsUnderTheOutputNames) {
  GraphStore store;
  struct Case {
    const char* name;
    std::vector<Expression> args;
    Names columns;
    std::vector<std::pair<std::string, Value>> row;
  };
  const std::vector<Case> cases = {
      {"test.my.proc", {lit("Berlin"), lit("DE")}, {}, {{"city", Value::string("Berlin")}, {"country_code", Value::string("DE")}}},
      {"test.my.proc", {}, {"out"}, {{"out", Value::null()}}},
      {"test.labels", {}, {"label"}, {{"label", Value::null()}}},
      {"test.echo", {lit(PropertyValue(int64_t{1})), lit(PropertyValue(int64_t{2})), lit(PropertyValue(int64_t{3}))}, {},
       {{"out", Value::integer(1)}}},
      {"test.echo", {lit(PropertyValue(int64_t{1})), lit(PropertyValue(int64_t{2})), lit(PropertyValue(int64_t{3}))}, {"a", "b"},
       {{"a", Value::integer(1)}, {"b", Value::integer(2)}}},
  };
  for (const Case& c : cases) {
    MockProcedureOperator op(c.name, c.args, c.columns);
    auto rows = run_procedure(op, store);
    ASSERT_TRUE(rows.has_value()) << c.name;
    ASSERT_EQ(rows->size(), 1u) << c.name;
    const Record& row = (*rows)[0];
    EXPECT_EQ(row.size(), c.row.size()) << c.name;
    for (const auto& [name, value] : c.row) {
      ASSERT_NE(row.get(name), nullptr) << c.name << " " << name;
      // The second arm accepts two nulls as a match whatever == answers for them, which the two
      // cases called without arguments rely on.
      EXPECT_TRUE(*row.get(name) == value || (row.get(name)->is_null() && value.is_null())) << c.name << " " << name;
    }
    // One row between resets.
    auto more = op.next(store);
    // A pull has two layers: the outer value says that nothing failed, the inner optional says
    // whether there is a row. The end is a success with an empty inner optional.
    ASSERT_TRUE(more.has_value());
    EXPECT_FALSE(more->has_value());
    op.reset();
    auto again = run_procedure(op, store);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->size(), 1u);
  }
}

TEST(MockProcedure, DoNothingInAnyCaseGivesNoRow) {
  GraphStore store;
  for (const char* name : {"test.donothing", "test.DoNothing"}) {
    // Passing &store makes run_procedure use the write pull, so the test also covers next_mut on a
    // procedure without effect.
    MockProcedureOperator op(name, {lit("x")}, {});
    auto rows = run_procedure(op, store, &store);
    ASSERT_TRUE(rows.has_value());
    EXPECT_TRUE(rows->empty()) << name;
  }
}

TEST(MockProcedure, AFailingArgumentFailsOnceThenEnds) {
  GraphStore store;
  // No row binds missing, so the argument can't be evaluated. The constructor accepts it all the
  // same and the error comes from the first pull.
  MockProcedureOperator op("test.echo", {Expression::variable("missing")}, {});
  EXPECT_FALSE(op.is_mutating());
  EXPECT_EQ(op.describe(), (PlanDescription{"MockProcedure", "test.echo", {}}));
  auto failed = op.next(store);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ExecutionError::Kind::VariableNotFound);
  auto after = op.next(store);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

}  // namespace
}  // namespace kestravel::testing
