// HashJoin, LeftOuterJoin and CartesianProduct: the examples of their
// behaviour on scripted inputs, their deadline checks, and all three checked
// against nested-loop models over random row sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/operators/joins.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

using Rows = std::vector<Record>;

// Copies the rows into script steps, so the same Rows can feed several joins and the model they
// are checked against.
std::unique_ptr<ScriptedOperator> script_of(const Rows& rows) {
  std::vector<ScriptStep> script(rows.begin(), rows.end());
  return std::make_unique<ScriptedOperator>(std::move(script));
}

// A row's bindings as sorted "name=value" texts, the form of each value
// included (a node is not shown as its reference).
std::string text_of(const Record& row) {
  std::vector<std::string> parts;
  row.for_each([&](std::string_view name, const Value& value) {
    parts.push_back(std::string(name) + "=" + value.fmt_debug());
  });
  // The sort makes the text independent of the order in which for_each visits the bindings, so a
  // joined row equals an expected row that bound the same names in another order.
  std::sort(parts.begin(), parts.end());
  std::string out = "{";
  // The separator goes before each part but the first, and a row without bindings gives "{}".
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + "}";
}
// Row order and repeats are kept, so comparing two of these lists checks the order and the number
// of rows as well as their contents.
std::vector<std::string> texts_of(const Rows& rows) {
  std::vector<std::string> out;
  for (const Record& row : rows) out.push_back(text_of(row));
  return out;
}

// The outer has_value tells success from an error and the inner one a batch from the end. A failed
// pull is therefore not taken for an end.
bool is_end(const BatchResult& r) { return r.has_value() && !r->has_value(); }
bool is_end(const RowResult& r) { return r.has_value() && !r->has_value(); }

Value i(int64_t v) { return Value::integer(v); }

// ---------------------------------------------------------------------------
// HashJoin

TEST(HashJoin, KeysCompareByIdStrictlyAndNullWithNull) {
  GraphStore store;
  NodeId n = store.create_node("P");
  Value node = Value::node(*store.get_node(n));
  struct Case {
    const char* what;
    Value left;
    Value right;
    bool match;
  };
  // Keys of different kinds do not match even where the numbers agree: integer 1 misses float 1.0,
  // and a node reference misses the integer holding its id. NaN does match NaN here, unlike with
  // == on doubles. Nodes and relationships compare by id alone, so the two relationship references
  // match although their end nodes differ.
  std::vector<Case> cases = {
      {"equal integers", i(1), i(1), true},
      {"different integers", i(1), i(2), false},
      {"integer against float", i(1), Value::floating(1.0), false},
      {"equal floats", Value::floating(1.5), Value::floating(1.5), true},
      {"NaN against NaN", Value::floating(std::nan("")), Value::floating(std::nan("")), true},
      {"null against null", Value::null(), Value::null(), true},
      {"null against property null", Value::null(), Value::property_null(), true},
      {"null against zero", Value::null(), i(0), false},
      {"node against its reference", node, Value::node_ref(n), true},
      {"reference against its node", Value::node_ref(n), node, true},
      {"node against another id", node, Value::node_ref(NodeId{n.value + 1}), false},
      {"relationship references by id", Value::edge_ref(EdgeId{3}, n, n, EdgeType{}),
       Value::edge_ref(EdgeId{3}, NodeId{7}, NodeId{8}, EdgeType{}), true},
      {"node against integer id", Value::node_ref(n), i(static_cast<int64_t>(n.value)), false},
      {"string against string", Value::string("a"), Value::string("a"), true},
  };
  for (const Case& c : cases) {
    // Each side binds one name of its own, l or r, so the joined row shows that bindings from both
    // inputs came through.
    HashJoinOperator join(script_of({row_of({{"a", c.left}, {"l", i(1)}})}),
                          script_of({row_of({{"a", c.right}, {"r", i(2)}})}), {"a"});
    Rows out = drain_rows(join, store);
    // This has to be an ASSERT, because out[0] is read below whenever a match is expected.
    ASSERT_EQ(out.size(), c.match ? 1u : 0u) << c.what;
    if (c.match) {
      // The right row's form of the join value wins.
      EXPECT_EQ(text_of(out[0]), text_of(row_of({{"a", c.right}, {"l", i(1)}, {"r", i(2)}}))) << c.what;
    }
  }
}

// Node keys and other keys in one join: every combination the naive nested
// loop (right rows in order, each with the left rows of an equal key in
// arrival order) gives, in its order.
TEST(HashJoin, MixedKeyKindsMatchTheNestedLoop) {
  GraphStore store;
  NodeId a = store.create_node("P");
  NodeId b = store.create_node("P");
  const std::vector<Value> keys = {Value::node(*store.get_node(a)), Value::node_ref(b), i(static_cast<int64_t>(a.value)),
                                   Value::node_ref(a), Value::string("x"), Value::null(), i(7),
                                   Value::node(*store.get_node(b)), Value::list({Value::node_ref(a)})};
  Rows left;
  Rows right;
  // There are nine keys, and neither 5 nor 7 shares a factor with 9, so the strides reach each
  // key: three times among the 27 left rows and twice among the 18 right rows. The left order
  // starts with keys 0, 5, 1, 6, which mixes node keys with the other kinds instead of grouping
  // them.
  for (size_t k = 0; k < 3 * keys.size(); ++k) {
    left.push_back(row_of({{"a", keys[(k * 5) % keys.size()]}, {"l", i(static_cast<int64_t>(k))}}));
  }
  for (size_t k = 0; k < 2 * keys.size(); ++k) {
    right.push_back(row_of({{"a", keys[(k * 7) % keys.size()]}, {"r", i(static_cast<int64_t>(k))}}));
  }
  std::vector<std::string> expected;
  // The right rows form the outer loop because the join answers right row by right row; swapping
  // the loops would give the same rows in an order the join does not produce.
  for (const Record& r : right) {
    for (const Record& l : left) {
      if (!key_eq(*l.get("a"), *r.get("a"))) continue;
      Record combined = l;
      // The right value overwrites the left one, which shows when the forms differ: a left node
      // value joined to a right reference of the same id comes out as the reference.
      combined.insert("a", *r.get("a"));
      combined.insert("r", *r.get("r"));
      expected.push_back(text_of(combined));
    }
  }
  // Guards the comparison below, which two empty lists would pass.
  ASSERT_FALSE(expected.empty());
  HashJoinOperator join(script_of(left), script_of(right), {"a"});
  EXPECT_EQ(texts_of(drain_rows(join, store)), expected);
}

TEST(HashJoin, OrderFollowsTheRightRowsThenLeftArrival) {
  GraphStore store;
  // Left groups: a=1 {l=1, l=3}, a=2 {l=2}; rows without a are discarded.
  Rows left = {row_of({{"a", i(1)}, {"l", i(1)}}), row_of({{"a", i(2)}, {"l", i(2)}}),
               row_of({{"l", i(99)}}), row_of({{"a", i(1)}, {"l", i(3)}})};
  // r1 matches a=2, r2 lacks a, r3 matches a=1, r4 has no group.
  Rows right = {row_of({{"a", i(2)}, {"r", i(1)}}), row_of({{"r", i(2)}}),
                row_of({{"a", i(1)}, {"r", i(3)}}), row_of({{"a", i(7)}, {"r", i(4)}})};
  // Pairs are (l, r). The first right row meets the a=2 group and gives (2, 1); the third meets
  // the a=1 group and gives (1, 3) and (3, 3), in the order in which those left rows arrived.
  std::vector<std::pair<int64_t, int64_t>> expected = {{2, 1}, {1, 3}, {3, 3}};
  // With batches of 1 and of 2 the a=1 group is cut between two batches, so the join has to
  // remember its place inside a group from one pull to the next.
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, BATCH_SIZE}) {  // 0: pulled by row
    HashJoinOperator join(script_of(left), script_of(right), {"a"});
    Rows out = n == 0 ? drain_rows(join, store) : drain_batches(join, store, n).rows;
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const Record& row : out) got.emplace_back(int_of(row, "l"), int_of(row, "r"));
    EXPECT_EQ(got, expected) << n;
  }
}

TEST(HashJoin, MatchesOnEveryJoinVariableAndTheRightValueWins) {
  GraphStore store;
  Rows left = {row_of({{"a", i(1)}, {"b", i(1)}, {"x", Value::string("left")}}),
               row_of({{"a", i(1)}, {"b", i(2)}, {"x", Value::string("left")}}),
               row_of({{"a", i(1)}})};  // lacks b
  Rows right = {row_of({{"a", i(1)}, {"b", i(2)}, {"x", Value::string("right")}}),
                row_of({{"a", i(1)}, {"x", Value::string("right")}})};  // lacks b
  // Only the second left row and the first right row agree on both a and b. Rows lacking b are
  // dropped on either side, even though their a would match.
  HashJoinOperator join(script_of(left), script_of(right), {"a", "b"});
  Rows out = drain_rows(join, store);
  ASSERT_EQ(out.size(), 1u);
  // The result equals the whole right row because x, which is not a join variable, also takes the
  // right value where both sides bind it.
  EXPECT_EQ(text_of(out[0]), text_of(right[0]));
  // On one variable alone both left rows with a=1 and b bound match the
  // first right row, and the third matches both.
  HashJoinOperator on_a(script_of(left), script_of(right), {"a"});
  // All three left rows and both right rows carry a=1, which gives 3 x 2 = 6 rows.
  EXPECT_EQ(drain_rows(on_a, store).size(), 6u);
  // No join variable: every left row with every right row.
  HashJoinOperator on_none(script_of(left), script_of(right), {});
  // With no variable to compare, a row lacking b is not discarded either, so the count is again 3
  // x 2 = 6.
  EXPECT_EQ(drain_rows(on_none, store).size(), 6u);
}

TEST(HashJoin, BatchesTakeWhatFitsFromAGroup) {
  GraphStore store;
  Rows left;
  for (int64_t k = 0; k < 5; ++k) left.push_back(row_of({{"a", i(0)}, {"l", i(k)}}));
  Rows right = {row_of({{"a", i(0)}}), row_of({{"a", i(0)}})};
  struct Case {
    size_t n;
    std::vector<size_t> sizes;
  };
  // Five left rows of one key and two right rows give ten rows. A batch is filled across right
  // rows: with n = 3 the second batch holds l = 3 and 4 for the first right row and l = 0 for the
  // second, and the last batch has the one row left over.
  for (const Case& c : std::vector<Case>{{1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
                                         {3, {3, 3, 3, 1}},
                                         {5, {5, 5}},
                                         {7, {7, 3}},
                                         {BATCH_SIZE, {10}}}) {
    HashJoinOperator join(script_of(left), script_of(right), {"a"});
    Drained out = drain_batches(join, store, c.n);
    EXPECT_EQ(out.sizes, c.sizes) << c.n;
    std::vector<int64_t> ls;
    for (const Record& row : out.rows) ls.push_back(int_of(row, "l"));
    EXPECT_EQ(ls, (std::vector<int64_t>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4})) << c.n;
    // Once exhausted, the join stays at its end, whether it is asked for a batch or for a row.
    EXPECT_TRUE(is_end(join.next_batch(store, c.n)));
    EXPECT_TRUE(is_end(join.next(store)));
  }
  HashJoinOperator join(script_of(left), script_of(right), {"a"});
  // A batch of size zero is answered with the end, not with an empty batch, even on a fresh join
  // that still has rows to give.
  EXPECT_TRUE(is_end(join.next_batch(store, 0)));
}

TEST(HashJoin, ErrorsPassUpAndResetRewinds) {
  GraphStore store;
  for (bool left_fails : {true, false}) {
    Rows rows = {row_of({{"a", i(1)}})};
    // The error follows a good row, so it reaches the join after it has already taken something
    // from that input.
    std::vector<ScriptStep> failing = {rows[0], ExecutionError::runtime("input")};
    auto left = left_fails ? std::make_unique<ScriptedOperator>(failing) : script_of(rows);
    auto right = left_fails ? script_of(rows) : std::make_unique<ScriptedOperator>(failing);
    // The counters are fetched before the operator is moved into the join, since the local pointer
    // is empty afterwards.
    auto right_counts = right->counts();
    HashJoinOperator join(std::move(left), std::move(right), {"a"});
    auto batch = join.next_batch(store, BATCH_SIZE);
    // When the right input fails, its first row has already found a match, yet the pull gives the
    // error and not a batch with that one row.
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error(), ExecutionError::runtime("input"));
    if (left_fails) {
      // The left input is read to its end before the right one is started, so an error on the left
      // leaves the right untouched.
      EXPECT_EQ(right_counts->pulls, 0u);
    }
  }
  auto left = script_of({row_of({{"a", i(1)}, {"l", i(1)}})});
  auto right = script_of({row_of({{"a", i(1)}, {"r", i(1)}}), row_of({{"a", i(1)}, {"r", i(2)}})});
  auto lc = left->counts();
  auto rc = right->counts();
  HashJoinOperator join(std::move(left), std::move(right), {"a"});
  // Takes one of the two rows only, so that the reset below happens in the middle of the output.
  ASSERT_TRUE(join.next(store).value().has_value());
  join.reset();
  EXPECT_EQ(lc->resets, 1u);
  EXPECT_EQ(rc->resets, 1u);
  // Both rows come back, including the one taken before the reset, so the join has read its inputs
  // again from their start.
  EXPECT_EQ(drain_rows(join, store).size(), 2u);
  // The write path pulls both inputs with next_mut, row by row, so that
  // write operators below the join carry out their writes.
  join.reset();
  auto batch = join.next_batch_mut(store, "default", BATCH_SIZE);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  EXPECT_EQ((*batch)->rows.size(), 2u);
  EXPECT_TRUE((*batch)->columns.empty());
  EXPECT_EQ(lc->mut_pulls, 2u);  // the row, then the end
  // Two rows and the end. The earlier read-only pulls do not show in mut_pulls, so these counts
  // belong to the write pull alone.
  EXPECT_EQ(rc->mut_pulls, 3u);
  // The inputs are pulled row by row even when the join itself is asked for a batch.
  EXPECT_EQ(lc->batch_pulls + rc->batch_pulls, 0u);
  // Being pulled on the write path does not make the join a writing operator.
  EXPECT_FALSE(join.is_mutating());
}

// Pulled for writing, every join pulls its inputs for writing and nothing
// read-only; pulled for reading, nothing for writing.
TEST(Joins, InputsArePulledAsTheJoinIs) {
  GraphStore store;
  // Builds the three joins by number over the same inputs. All join on a where they take a join
  // variable, and the outer join names r as the variable to set to null for an unmatched left row.
  auto make = [](int kind, OperatorPtr left, OperatorPtr right) -> OperatorPtr {
    if (kind == 0) return std::make_unique<HashJoinOperator>(std::move(left), std::move(right), std::vector<std::string>{"a"});
    if (kind == 1) {
      return std::make_unique<LeftOuterJoinOperator>(std::move(left), std::move(right), std::vector<std::string>{"a"},
                                                     std::vector<std::string>{"r"});
    }
    return std::make_unique<CartesianProductOperator>(std::move(left), std::move(right));
  };
  for (int kind = 0; kind < 3; ++kind) {
    for (bool write : {true, false}) {
      auto left = script_of({row_of({{"a", i(1)}, {"l", i(1)}})});
      auto right = script_of({row_of({{"a", i(1)}, {"r", i(2)}})});
      auto lc = left->counts();
      auto rc = right->counts();
      OperatorPtr join = make(kind, std::move(left), std::move(right));
      std::vector<Record> rows;
      while (true) {
        RowResult row = write ? join->next_mut(store, "default") : join->next(store);
        ASSERT_TRUE(row.has_value());
        if (!row->has_value()) break;
        rows.push_back(std::move(**row));
      }
      EXPECT_EQ(rows.size(), 1u) << kind;
      // This check and the next one work as a pair: pulling one input for writing and the other
      // for reading fails one of them in either mode. With write set and counts of 2 and 0, for
      // instance, this one sees false against true.
      EXPECT_EQ(lc->mut_pulls > 0 && rc->mut_pulls > 0, write) << kind;
      EXPECT_EQ(lc->mut_pulls == 0 && rc->mut_pulls == 0, !write) << kind;
      if (write) {
        // pulls counts the writing pulls too, so equal sums mean that no row was pulled read-only.
        EXPECT_EQ(lc->pulls + rc->pulls, lc->mut_pulls + rc->mut_pulls) << kind;
      }
    }
  }
}

// A join whose left input gives no row gives none and never pulls its right
// input, pulled by rows, by batches or for writing; with one left row it
// reads the right input and answers.
TEST(Joins, ALeftInputWithoutRowsLeavesTheRightUnread) {
  GraphStore store;
  const char* names[] = {"HashJoin", "LeftOuterJoin", "CartesianProduct", "ValueHashJoin", "OptionalValueHashJoin"};
  auto make = [](int kind, OperatorPtr left, OperatorPtr right) -> OperatorPtr {
    switch (kind) {
      case 0: return std::make_unique<HashJoinOperator>(std::move(left), std::move(right), std::vector<std::string>{"a"});
      case 1:
        return std::make_unique<LeftOuterJoinOperator>(std::move(left), std::move(right),
                                                       std::vector<std::string>{"a"}, std::vector<std::string>{"r"});
      case 2: return std::make_unique<CartesianProductOperator>(std::move(left), std::move(right));
      // Kinds 3 and 4 share this construction and differ only in the optional flag, which keeps
      // unmatched left rows.
      default: {
        ValueHashJoinOperator::Spec spec;
        spec.left = std::move(left);
        spec.right = std::move(right);
        spec.left_keys.push_back(Expression::variable("a"));
        spec.right_keys.push_back(Expression::variable("a"));
        spec.optional = kind == 4;
        spec.null_variables = {"r"};
        return std::make_unique<ValueHashJoinOperator>(std::move(spec), nullptr);
      }
    }
  };
  enum class Pull { Rows, Batches, Writes };
  for (int kind = 0; kind < 5; ++kind) {
    for (Pull how : {Pull::Rows, Pull::Batches, Pull::Writes}) {
      for (size_t left_rows : {0u, 1u}) {
        SCOPED_TRACE(std::string(names[kind]) + ", pulled " + std::to_string(static_cast<int>(how)) + ", " +
                     std::to_string(left_rows) + " left rows");
        Rows left;
        if (left_rows == 1) left.push_back(row_of({{"a", i(1)}, {"l", i(1)}}));
        // One right row has the left row's key and one has another key, so the joins on a give one
        // row while the product gives two.
        auto right = script_of({row_of({{"a", i(1)}, {"r", i(2)}}), row_of({{"a", i(3)}, {"r", i(4)}})});
        auto counts = right->counts();
        OperatorPtr join = make(kind, script_of(left), std::move(right));
        size_t rows = 0;
        // Three pulls are enough for the largest case: the product by rows gives two rows and then
        // the end, and the other joins give one row and then the end twice.
        for (int pull = 0; pull < 3; ++pull) {  // pulls after the end give the end again
          if (how == Pull::Batches) {
            BatchResult batch = join->next_batch(store, BATCH_SIZE);
            ASSERT_TRUE(batch.has_value());
            if (batch->has_value()) rows += (*batch)->rows.size();
          } else {
            RowResult row = how == Pull::Writes ? join->next_mut(store, "default") : join->next(store);
            ASSERT_TRUE(row.has_value());
            rows += row->has_value() ? 1 : 0;
          }
        }
        // The outer joins also give a single row here, since their left row finds a partner and
        // needs no null row.
        EXPECT_EQ(rows, kind == 2 ? 2 * left_rows : left_rows);  // the product: both right rows
        // Compares two conditions, so it fails both when the right input is read for nothing and
        // when it is skipped although a left row is there.
        EXPECT_EQ(counts->pulls == 0, left_rows == 0);
        // The right input is pulled by row even when the join is pulled by batches.
        EXPECT_EQ(counts->batch_pulls, 0u);
      }
    }
  }
}

TEST(Joins, Describe) {
  // Each call makes a fresh leaf, because an operator is owned by the one join it is moved into.
  auto leaf = [] { return script_of({}); };
  PlanDescription scripted{"Scripted", "", {}};
  EXPECT_EQ(HashJoinOperator(leaf(), leaf(), {"a"}).describe(),
            (PlanDescription{"HashJoin", "on=a", {scripted, scripted}}));
  EXPECT_EQ(HashJoinOperator(leaf(), leaf(), {"a", "b"}).describe(),
            (PlanDescription{"HashJoin", "on=a, b", {scripted, scripted}}));
  EXPECT_EQ(LeftOuterJoinOperator(leaf(), leaf(), {"n"}, {"m"}).describe(),
            (PlanDescription{"LeftOuterJoin", "on=n", {scripted, scripted}}));
  EXPECT_EQ(LeftOuterJoinOperator(leaf(), leaf(), {""}, {"m"}).describe(),
            (PlanDescription{"LeftOuterJoin", "on=", {scripted, scripted}}));
  EXPECT_EQ(CartesianProductOperator(leaf(), leaf()).describe(),
            (PlanDescription{"CartesianProduct", "", {scripted, scripted}}));
  // Children left first.
  auto left = std::make_unique<HashJoinOperator>(leaf(), leaf(), std::vector<std::string>{"x"});
  CartesianProductOperator product(std::move(left), leaf());
  EXPECT_EQ(product.describe().children[0].name, "HashJoin");
  EXPECT_EQ(product.describe().children[1].name, "Scripted");
}

// ---------------------------------------------------------------------------
// CartesianProduct

TEST(CartesianProduct, EmptySidesAndOrder) {
  GraphStore store;
  {
    auto right = script_of({row_of({{"r", i(1)}})});
    auto counts = right->counts();
    // With an empty left side the product ends at once, and the second pull does not turn to the
    // right input either.
    CartesianProductOperator product(script_of({}), std::move(right));
    EXPECT_TRUE(is_end(product.next_batch(store, BATCH_SIZE)));
    EXPECT_TRUE(is_end(product.next(store)));
    EXPECT_EQ(counts->pulls, 0u);
  }
  {
    auto left = script_of({row_of({{"l", i(1)}}), row_of({{"l", i(2)}})});
    auto counts = left->counts();
    // The left input is read whole before the first right row is asked for, so an empty right side
    // shows only after the left has been consumed.
    CartesianProductOperator product(std::move(left), script_of({}));
    EXPECT_TRUE(is_end(product.next(store)));
    EXPECT_EQ(counts->pulls, 3u);  // both rows and the end
  }
  Rows left = {row_of({{"l", i(1)}, {"x", i(0)}}), row_of({{"l", i(2)}})};
  Rows right = {row_of({{"r", i(1)}, {"x", i(9)}}), row_of({{"r", i(2)}}), row_of({{"r", i(3)}})};
  // For each right row in turn come all left rows. Both sides bind x in the first combination, so
  // the right's 9 replaces the left's 0; for r = 2 and r = 3 the right has no x and the first left
  // row keeps its 0.
  std::vector<std::string> expected = {
      text_of(row_of({{"l", i(1)}, {"r", i(1)}, {"x", i(9)}})), text_of(row_of({{"l", i(2)}, {"r", i(1)}, {"x", i(9)}})),
      text_of(row_of({{"l", i(1)}, {"r", i(2)}, {"x", i(0)}})), text_of(row_of({{"l", i(2)}, {"r", i(2)}})),
      text_of(row_of({{"l", i(1)}, {"r", i(3)}, {"x", i(0)}})), text_of(row_of({{"l", i(2)}, {"r", i(3)}})),
  };
  struct Case {
    size_t n;
    std::vector<size_t> sizes;
  };
  // Each right row yields two rows, so batches of 4 end between right rows, while batches of 1 and
  // 5 cut the pair of one right row and have to resume inside it.
  for (const Case& c : std::vector<Case>{{1, {1, 1, 1, 1, 1, 1}}, {4, {4, 2}}, {5, {5, 1}}, {BATCH_SIZE, {6}}}) {
    auto r = script_of(right);
    auto counts = r->counts();
    CartesianProductOperator product(script_of(left), std::move(r));
    Drained out = drain_batches(product, store, c.n);
    EXPECT_EQ(texts_of(out.rows), expected) << c.n;
    EXPECT_EQ(out.sizes, c.sizes) << c.n;
    // The end is final and pulls the right input no more.
    size_t pulls = counts->pulls;
    EXPECT_TRUE(is_end(product.next(store)));
    EXPECT_TRUE(is_end(product.next_batch(store, c.n)));
    EXPECT_EQ(counts->pulls, pulls);
  }
  CartesianProductOperator product(script_of(left), script_of(right));
  EXPECT_EQ(texts_of(drain_rows(product, store)), expected);
  // The left rows are read again after the reset, and the second drain must give the same rows in
  // the same order.
  product.reset();
  EXPECT_EQ(texts_of(drain_rows(product, store)), expected);
}

TEST(CartesianProduct, ARightErrorDropsTheBatch) {
  GraphStore store;
  CartesianProductOperator product(
      script_of({row_of({{"l", i(1)}})}),
      std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({{"r", i(1)}}), ExecutionError::runtime("right")}));
  // The first right row has already made one combined row when the error arrives. The caller gets
  // the error alone and not a shortened batch.
  auto batch = product.next_batch(store, BATCH_SIZE);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), ExecutionError::runtime("right"));
}

// ---------------------------------------------------------------------------
// LeftOuterJoin

TEST(LeftOuterJoin, MatchedRowsAndNullRows) {
  GraphStore store;
  Rows left = {row_of({{"a", i(1)}, {"l", i(1)}}), row_of({{"a", i(2)}, {"l", i(2)}}), row_of({{"l", i(3)}})};
  Rows right = {row_of({{"a", i(1)}, {"b", i(10)}}), row_of({{"b", i(99)}}), row_of({{"a", i(1)}, {"b", i(11)}})};
  // Rows come left row by left row, unlike in HashJoin, where the right rows lead. The right row
  // without a matches nothing, so b = 99 appears nowhere. The left row without a is kept with a
  // null b, and its a stays unbound.
  std::vector<std::string> expected = {
      text_of(row_of({{"a", i(1)}, {"l", i(1)}, {"b", i(10)}})),
      text_of(row_of({{"a", i(1)}, {"l", i(1)}, {"b", i(11)}})),
      text_of(row_of({{"a", i(2)}, {"l", i(2)}, {"b", Value::null()}})),
      text_of(row_of({{"l", i(3)}, {"b", Value::null()}})),
  };
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, BATCH_SIZE}) {
    // The last argument names the variables to set to null when a left row finds no partner.
    LeftOuterJoinOperator join(script_of(left), script_of(right), {"a"}, {"b"});
    Rows out = n == 0 ? drain_rows(join, store) : drain_batches(join, store, n).rows;
    EXPECT_EQ(texts_of(out), expected) << n;
    EXPECT_TRUE(is_end(join.next(store)));
  }
  // A null row replaces a left binding of a right variable.
  LeftOuterJoinOperator replaces(script_of({row_of({{"a", i(5)}, {"b", i(1)}})}), script_of(right), {"a"}, {"b"});
  EXPECT_EQ(texts_of(drain_rows(replaces, store)),
            (std::vector<std::string>{text_of(row_of({{"a", i(5)}, {"b", Value::null()}}))}));
}

TEST(LeftOuterJoin, WithoutSharedVariablesEveryLeftRowMeetsEveryRightRow) {
  GraphStore store;
  // OPTIONAL MATCH (n:P) RETURN n: one empty row on the left, the P nodes on
  // the right.
  for (std::vector<std::string> join_variables : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    // The left row binds nothing but still counts as a row, so it meets both right rows and adds
    // nothing to them.
    LeftOuterJoinOperator found(script_of({row_of({})}),
                                script_of({row_of({{"n", Value::node_ref(NodeId{1})}}),
                                           row_of({{"n", Value::node_ref(NodeId{2})}})}),
                                join_variables, {"n"});
    EXPECT_EQ(texts_of(drain_rows(found, store)),
              (std::vector<std::string>{text_of(row_of({{"n", Value::node_ref(NodeId{1})}})),
                                        text_of(row_of({{"n", Value::node_ref(NodeId{2})}}))}));
    // Without any right row the single left row is unmatched and comes out once, with n set to
    // null.
    LeftOuterJoinOperator none(script_of({row_of({})}), script_of({}), join_variables, {"n"});
    EXPECT_EQ(texts_of(drain_rows(none, store)),
              (std::vector<std::string>{text_of(row_of({{"n", Value::null()}}))}));
    // Two left rows, two right rows: four rows, by left row.
    LeftOuterJoinOperator product(script_of({row_of({{"a", i(1)}}), row_of({{"a", i(2)}})}),
                                  script_of({row_of({{"b", i(1)}}), row_of({{"b", i(2)}})}), join_variables, {"b"});
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const Record& row : drain_rows(product, store)) got.emplace_back(int_of(row, "a"), int_of(row, "b"));
    // The left value changes slowest here; CartesianProduct would give the same four pairs with
    // the right value changing slowest.
    EXPECT_EQ(got, (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}));
  }
}

TEST(LeftOuterJoin, MatchesOnEveryJoinVariable) {
  GraphStore store;
  Rows left = {row_of({{"a", i(1)}, {"b", i(1)}}), row_of({{"a", i(1)}, {"b", i(2)}})};
  Rows right = {row_of({{"a", i(1)}, {"b", i(2)}, {"c", i(7)}})};
  // The first left row agrees on a but not on b. Agreement on part of the key is no match, so it
  // gets a null row.
  LeftOuterJoinOperator join(script_of(left), script_of(right), {"a", "b"}, {"c"});
  EXPECT_EQ(texts_of(drain_rows(join, store)),
            (std::vector<std::string>{text_of(row_of({{"a", i(1)}, {"b", i(1)}, {"c", Value::null()}})),
                                      text_of(row_of({{"a", i(1)}, {"b", i(2)}, {"c", i(7)}}))}));
}

TEST(LeftOuterJoin, ErrorsPassUpAndResetRewinds) {
  GraphStore store;
  // The right table is built before any answer is given, so the error fails the first batch
  // although the right row before it matches the left row.
  LeftOuterJoinOperator failing(
      script_of({row_of({{"a", i(1)}})}),
      std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({{"a", i(1)}}), ExecutionError::runtime("right")}),
      {"a"}, {});
  auto batch = failing.next_batch(store, BATCH_SIZE);
  ASSERT_FALSE(batch.has_value());
  EXPECT_EQ(batch.error(), ExecutionError::runtime("right"));
  auto left = script_of({row_of({{"a", i(1)}})});
  auto counts = left->counts();
  LeftOuterJoinOperator join(std::move(left), script_of({row_of({{"a", i(1)}})}), {"a"}, {});
  EXPECT_EQ(drain_rows(join, store).size(), 1u);
  join.reset();
  EXPECT_EQ(counts->resets, 1u);
  // The second pass pulls by batches after a first pass by rows, so the reset also has to allow a
  // change of pull style.
  EXPECT_EQ(drain_batches(join, store, BATCH_SIZE).rows.size(), 1u);
}

// The join holds one left row at a time, pulled for reading or for
// writing: the left rows are pulled as the rows before them are answered,
// the right table built once the first is there.
TEST(LeftOuterJoin, TheLeftRowsArePulledAsTheyAreAnswered) {
  GraphStore store;
  constexpr size_t kLeft = 1000;
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "pulled for writing" : "pulled for reading");
    auto left = std::make_unique<ScriptedOperator>(counting_rows("a", 0, kLeft));
    // Two rows for even keys below 100, none for the others (a null row).
    Rows right_rows;
    // Fifty even keys with two rows each make 100 right rows.
    for (int64_t k = 0; k < 100; k += 2) {
      right_rows.push_back(row_of({{"a", i(k)}, {"r", i(1)}}));
      right_rows.push_back(row_of({{"a", i(k)}, {"r", i(2)}}));
    }
    auto right = script_of(right_rows);
    auto lc = left->counts();
    auto rc = right->counts();
    LeftOuterJoinOperator join(std::move(left), std::move(right), {"a"}, {"r"});
    size_t rows = 0;
    size_t most_ahead = 0;  // left rows pulled beyond those whose answers began
    std::vector<int64_t> keys;
    while (true) {
      RowResult row = write ? join.next_mut(store, "default") : join.next(store);
      ASSERT_TRUE(row.has_value());
      if (!row->has_value()) break;
      ++rows;
      const int64_t a = int_of(**row, "a");
      // A key's answers come one after another, so a new entry is made only when a changes, and
      // keys.size() is the number of left rows whose answers have begun.
      if (keys.empty() || keys.back() != a) keys.push_back(a);
      // A left row is pulled before its first answer, so pulls is at least keys.size() and the
      // unsigned subtraction does not wrap. For a = 0 it is 1 - 1 = 0 on both of its rows; a join
      // that read ahead would give more.
      most_ahead = std::max(most_ahead, lc->pulls - keys.size());
      if (rows == 1) {
        // By the first answer the right input has been read to its end: 100 rows and the end make
        // 101 pulls.
        EXPECT_EQ(rc->pulls, right_rows.size() + 1);
      }
    }
    // Fifty left rows give two rows each and the other 950 give one null row each: 100 + 950 =
    // 1050.
    EXPECT_EQ(rows, kLeft + 50);
    EXPECT_EQ(keys.size(), kLeft);
    // One pull for each left row and one for the end.
    EXPECT_EQ(lc->pulls, kLeft + 1);
    EXPECT_EQ(most_ahead, 0u);
    EXPECT_EQ(lc->mut_pulls, write ? kLeft + 1 : 0u);
  }
}

// ---------------------------------------------------------------------------
// Deadline

enum class Join { Hash, LeftOuter, Product };

// All kinds join on a where they take a join variable. The outer join gets no right variables, so
// its unmatched left rows come out unchanged.
OperatorPtr make_join(Join kind, OperatorPtr left, OperatorPtr right) {
  switch (kind) {
    case Join::Hash: return std::make_unique<HashJoinOperator>(std::move(left), std::move(right), std::vector<std::string>{"a"});
    case Join::LeftOuter:
      return std::make_unique<LeftOuterJoinOperator>(std::move(left), std::move(right), std::vector<std::string>{"a"},
                                                     std::vector<std::string>{});
    case Join::Product: return std::make_unique<CartesianProductOperator>(std::move(left), std::move(right));
  }
  // Each enumerator returns inside the switch; this line only gives the function a result on every
  // path.
  return nullptr;
}

TEST(Joins, DeadlineIsCheckedEvery10000MaterialisedRows) {
  GraphStore store;
  struct Case {
    Join join;
    size_t left_rows;
    size_t right_rows;
    const char* left_name;  // "a" joins, anything else is discarded by HashJoin
    bool fails;
    size_t left_pulls;   // when it fails
    size_t right_pulls;  // when it fails
  };
  // Each input is counted by itself: 3 left rows and 10,000 right rows fail at right pull 10,000,
  // and 9,999 on both sides passes although the sum is beyond 10,000. The check falls on the
  // 10,000th row, before the input's end is seen. The left count of 4 in that case is three rows
  // and the end. The outer join shows 1 left pull when its right side fails, since it reads one
  // left row before building the right table.
  std::vector<Case> cases = {
      {Join::Hash, 25'000, 5, "a", true, 10'000, 0},
      {Join::Hash, 10'000, 5, "z", true, 10'000, 0},  // discarded rows count
      {Join::Hash, 3, 10'000, "a", true, 4, 10'000},
      {Join::Hash, 9'999, 9'999, "a", false, 0, 0},
      {Join::LeftOuter, 20'000, 5, "a", true, 10'000, 6},  // streamed after the right table is built
      {Join::LeftOuter, 2, 10'001, "a", true, 1, 10'000},
      {Join::LeftOuter, 9'999, 9'999, "a", false, 0, 0},
      {Join::Product, 10'000, 1, "a", true, 10'000, 0},
      {Join::Product, 1, 20'000, "a", false, 0, 0},  // the streamed side is not counted
      {Join::Product, 9'999, 1, "a", false, 0, 0},
  };
  for (const Case& c : cases) {
    auto left = std::make_unique<ScriptedOperator>(counting_rows(c.left_name, 0, c.left_rows));
    auto right = std::make_unique<ScriptedOperator>(counting_rows("a", 0, c.right_rows));
    auto lc = left->counts();
    auto rc = right->counts();
    OperatorPtr join = make_join(c.join, std::move(left), std::move(right));
    // The deadline has passed before the first pull, so the first check made is the one that
    // fails, and the pull counts show where it sits. The scope ends with the iteration, which
    // leaves the join after the loop without a deadline.
    QueryDeadlineScope past(DeadlineClock::now() - std::chrono::seconds(1));
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.join) << " " << c.left_rows << " " << c.right_rows);
    if (c.fails) {
      // A streamed left input fails in a later batch than the first.
      BatchResult batch = join->next_batch(store, BATCH_SIZE);
      while (batch.has_value() && batch->has_value()) batch = join->next_batch(store, BATCH_SIZE);
      ASSERT_FALSE(batch.has_value());
      EXPECT_EQ(batch.error().to_string(), "Runtime error: Query timed out");
      // The exact count shows that the join stops at the check and pulls nothing further from that
      // input.
      EXPECT_EQ(lc->pulls, c.left_pulls);
      EXPECT_EQ(rc->pulls, c.right_pulls);
    } else {
      drain_batches(*join, store, BATCH_SIZE);  // fails the test at an error
      // A case that passes reads both inputs to their ends, which takes one pull more than there
      // are rows.
      EXPECT_EQ(lc->pulls, c.left_rows + 1);
      EXPECT_EQ(rc->pulls, c.right_rows + 1);
    }
  }
  // Without a deadline nothing fails.
  HashJoinOperator join(std::make_unique<ScriptedOperator>(counting_rows("a", 0, 25'000)),
                        std::make_unique<ScriptedOperator>(counting_rows("a", 0, 25'000)), {"a"});
  // Both inputs pass the 10,000 and 20,000 marks here, and each of the 25,000 distinct keys finds
  // its one partner.
  EXPECT_EQ(drain_batches(join, store, BATCH_SIZE).rows.size(), 25'000u);
}

// ---------------------------------------------------------------------------
// Random row sets against nested-loop models

bool same_key_value(const Value& a, const Value& b) { return (a.is_null() && b.is_null()) || key_eq(a, b); }

// A name missing from either row rules the pair out, even if it is missing from both, whereas a
// bound null can match another null. With no names the loop does not run and every pair matches,
// which turns the hash join model into a product.
bool rows_match(const Record& l, const Record& r, const std::vector<std::string>& on) {
  for (const std::string& name : on) {
    const Value* a = l.get(name);
    const Value* b = r.get(name);
    if (a == nullptr || b == nullptr || !same_key_value(*a, *b)) return false;
  }
  return true;
}

// The left row is the base and the right row's bindings are inserted over it, so the right value
// wins for any name bound on both sides.
Record combined(const Record& l, const Record& r) {
  Record out = l;
  r.for_each([&](std::string_view name, const Value& v) { out.insert(std::string(name), v); });
  return out;
}

// The right rows drive the outer loop to give the hash join's order, so the texts can be compared
// without sorting.
Rows model_hash_join(const Rows& left, const Rows& right, const std::vector<std::string>& on) {
  Rows out;
  for (const Record& r : right) {
    for (const Record& l : left) {
      if (rows_match(l, r, on)) out.push_back(combined(l, r));
    }
  }
  return out;
}

// The left rows drive the outer loop here. A left row that matched nothing is emitted once, in its
// place, with each right variable set to null, replacing a left binding of the same name.
Rows model_left_outer(const Rows& left, const Rows& right, const std::vector<std::string>& on,
                      const std::vector<std::string>& right_variables) {
  Rows out;
  for (const Record& l : left) {
    bool matched = false;
    for (const Record& r : right) {
      if (rows_match(l, r, on)) {
        out.push_back(combined(l, r));
        matched = true;
      }
    }
    if (!matched) {
      Record row = l;
      for (const std::string& name : right_variables) row.insert(name, Value::null());
      out.push_back(std::move(row));
    }
  }
  return out;
}

// Same order as the hash join model, but with no comparison, so rows lacking a shared name are
// combined as well.
Rows model_product(const Rows& left, const Rows& right) {
  Rows out;
  for (const Record& r : right) {
    for (const Record& l : left) out.push_back(combined(l, r));
  }
  return out;
}

TEST(Joins, RandomRowSetsAgainstNestedLoops) {
  GraphStore store;
  NodeId n1 = store.create_node("P");
  NodeId n2 = store.create_node("P");
  // The three integers come first on purpose: make_rows draws most of its keys from the first
  // three entries. The rest adds pairs that are equal in different forms, such as the two nulls
  // and the node with its reference, and near misses such as 1 and 1.0.
  std::vector<Value> pool = {i(0), i(1), i(2), Value::floating(1.0), Value::null(), Value::property_null(),
                             Value::string("s"), Value::node_ref(n1), Value::node(*store.get_node(n1)),
                             Value::node_ref(n2)};
  // A fixed seed makes each run produce the same rows, so a failing round can be repeated.
  std::mt19937_64 rng(20261214);
  // Plain modulo keeps the picks the same with any standard library, which the standard
  // distributions do not promise.
  auto pick = [&](size_t bound) { return static_cast<size_t>(rng() % bound); };
  const std::vector<std::string> shared = {"s0", "s1", "s2"};
  auto layout_of = [] {
    auto layout = std::make_shared<SlotLayout>();
    for (const char* name : {"s0", "s1", "s2", "l", "r"}) layout->add(name);  // "x" held by name
    return std::shared_ptr<const SlotLayout>(layout);
  };
  for (int round = 0; round < 600; ++round) {
    // The number of join variables cycles through 0, 1 and 2 while the layout alternates, so every
    // six rounds cover each pairing of the two.
    size_t k = static_cast<size_t>(round % 3);
    bool slotted = round % 2 == 1;
    std::shared_ptr<const SlotLayout> layout = slotted ? layout_of() : nullptr;
    std::vector<std::string> on(shared.begin(), shared.begin() + static_cast<ptrdiff_t>(k));
    auto make_rows = [&](const char* own) {
      Rows rows;
      // About a quarter of the inputs are forced empty; the others have 0 to 11 rows, small enough
      // for the nested loops to stay quick.
      size_t count = pick(4) == 0 ? 0 : pick(12);
      for (size_t j = 0; j < count; ++j) {
        std::vector<std::pair<std::string, Value>> bindings;
        for (const std::string& name : on) {
          // About one binding in eight is left out, to exercise rows lacking a join variable. Of
          // the others, three in four take one of the integers 0 to 2, so that matches and
          // repeated keys are common, and the rest take anything in the pool.
          if (pick(8) != 0) bindings.emplace_back(name, pool[pick(4) == 0 ? pick(pool.size()) : pick(3)]);
        }
        bindings.emplace_back(own, i(static_cast<int64_t>(j)));
        // Both sides may bind x, which is neither a join variable nor in the layout. Its text
        // names the side and the row, so a wrong winner shows: left "l4" joined to right "r2" must
        // come out as "r2".
        if (pick(3) == 0) bindings.emplace_back("x", Value::string(std::string(own) + std::to_string(j)));
        rows.push_back(row_of(std::move(bindings), layout));
      }
      return rows;
    };
    Rows left = make_rows("l");
    Rows right = make_rows("r");
    // The shared names count as right variables too, so an unmatched left row has its own join
    // values set to null. Its x is not listed and survives.
    std::vector<std::string> right_variables = on;
    right_variables.push_back("r");
    // Every fifth round pulls by row; the others use one of five batch sizes, the small ones
    // cutting groups in the middle.
    size_t n = round % 5 == 0 ? 0 : std::vector<size_t>{1, 2, 3, 7, BATCH_SIZE}[pick(5)];
    auto drain = [&](PhysicalOperator& op) { return n == 0 ? drain_rows(op, store) : drain_batches(op, store, n).rows; };
    SCOPED_TRACE(::testing::Message() << "round " << round << " k " << k << " n " << n);

    HashJoinOperator hash(script_of(left), script_of(right), on, layout);
    EXPECT_EQ(texts_of(drain(hash)), texts_of(model_hash_join(left, right, on)));
    LeftOuterJoinOperator outer(script_of(left), script_of(right), on, right_variables, layout);
    EXPECT_EQ(texts_of(drain(outer)), texts_of(model_left_outer(left, right, on, right_variables)));
    CartesianProductOperator product(script_of(left), script_of(right));
    EXPECT_EQ(texts_of(drain(product)), texts_of(model_product(left, right)));
    // The same after a reset.
    hash.reset();
    // The first drain ran to the end, so this checks a restart from the exhausted state, with the
    // same pull style and batch size.
    EXPECT_EQ(texts_of(drain(hash)), texts_of(model_hash_join(left, right, on)));
  }
}

// Node keys whose ids lie close together (looked up by position) and far
// apart (looked up by hash), probed with ids inside, below and above the
// left ids' range, with repeats, node values and references alike, and a
// few other keys among them: the hash join and the outer join against the
// nested loops.
TEST(Joins, NodeKeysDenseAndSparseAgainstNestedLoops) {
  GraphStore store;
  std::vector<NodeId> nodes;
  // The keys in the cases below are positions in this vector, so 399 is the last usable one.
  for (int k = 0; k < 400; ++k) nodes.push_back(store.create_node("P"));
  auto node = [&](size_t k, bool as_value) {
    return as_value ? Value::node(*store.get_node(nodes[k])) : Value::node_ref(nodes[k]);
  };
  struct Case {
    const char* name;
    std::vector<size_t> left;   // node numbers of the left rows' keys
    std::vector<size_t> right;  // and of the right rows'
    bool others;                // an Integer and a null key among them
  };
  // In the dense case the left holds 10 to 13 and 15, with 11 twice. Right key 14 falls in the
  // gap, 9 and 16 lie just outside, and 0 and 399 lie far outside; none of these may match. The
  // sparse cases probe neighbours of the left keys in the same way, such as 1 and 398.
  const std::vector<Case> cases = {
      {"dense", {10, 11, 12, 11, 13, 15}, {9, 10, 11, 16, 12, 15, 14, 399, 0}, false},
      {"dense, others", {10, 11, 12, 11, 13, 15}, {9, 10, 11, 16, 12, 15, 14}, true},
      {"sparse", {0, 200, 399, 200}, {0, 1, 200, 398, 399, 100}, false},
      {"sparse, others", {5, 390, 5}, {5, 390, 4, 391, 6}, true},
      {"one", {7}, {6, 7, 8, 7}, false},
  };
  for (const Case& c : cases) {
    for (bool slotted : {false, true}) {
      std::shared_ptr<SlotLayout> layout;
      // Without slots the layout stays null, and that null is passed to the rows and the joins
      // alike, so both row forms run through the same cases.
      if (slotted) {
        layout = std::make_shared<SlotLayout>();
        for (const char* name : {"a", "l", "r"}) layout->add(name);
      }
      Rows left, right;
      for (size_t j = 0; j < c.left.size(); ++j) {
        // Even left rows hold the node itself and odd ones a reference, while on the right every
        // third row holds the node. Equal keys thus meet in different forms: in the dense case
        // node 10 is a value on the left and a reference on the right.
        left.push_back(row_of({{"a", node(c.left[j], j % 2 == 0)}, {"l", i(static_cast<int64_t>(j))}}, layout));
      }
      for (size_t j = 0; j < c.right.size(); ++j) {
        right.push_back(row_of({{"a", node(c.right[j], j % 3 == 0)}, {"r", i(static_cast<int64_t>(j))}}, layout));
      }
      if (c.others) {
        // An integer equal to the id of node 10, which is itself a left key in the dense case. It
        // may match only the integer on the right, and placing it second puts it between node keys
        // instead of after them.
        left.insert(left.begin() + 1, row_of({{"a", i(static_cast<int64_t>(nodes[10].value))}, {"l", i(90)}}, layout));
        left.push_back(row_of({{"a", Value::null()}, {"l", i(91)}}, layout));
        right.insert(right.begin() + 2, row_of({{"a", i(static_cast<int64_t>(nodes[10].value))}, {"r", i(92)}}, layout));
        // The left null and this property null match each other, adding the pair l = 91, r = 93.
        right.push_back(row_of({{"a", Value::property_null()}, {"r", i(93)}}, layout));
      }
      SCOPED_TRACE(::testing::Message() << c.name << ", slotted " << slotted);
      const std::vector<std::string> on = {"a"};
      HashJoinOperator hash(script_of(left), script_of(right), on, layout);
      const Rows want = model_hash_join(left, right, on);
      // Each case has some match, so the comparisons below cannot pass on two empty lists.
      ASSERT_FALSE(want.empty());
      // The first pass uses batches of three, which cut through repeated keys; after the reset the
      // same join is pulled by row.
      EXPECT_EQ(texts_of(drain_batches(hash, store, 3).rows), texts_of(want));
      hash.reset();
      EXPECT_EQ(texts_of(drain_rows(hash, store)), texts_of(want));
      // Here a is a right variable as well, so an unmatched left row, such as the one for node 13
      // in the dense case, comes out with a null a and a null r.
      LeftOuterJoinOperator outer(script_of(left), script_of(right), on, {"a", "r"}, layout);
      EXPECT_EQ(texts_of(drain_rows(outer, store)), texts_of(model_left_outer(left, right, on, {"a", "r"})));
    }
  }
}

}  // namespace
}  // namespace kestravel::testing
