// FilterOperator and ProjectOperator: the examples of their behaviour on
// scripted children, and both checked against the evaluator row by row
// over random stores.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "graph/store.h"
#include "query/eval/evaluator.h"
#include "query/operators/filter_project.h"
#include "query/operators/scans.h"
#include "scripted_operator.h"

namespace kestravel::testing {
namespace {

Expression prop(const char* v, const char* k) { return Expression::property(v, k); }
Expression lit(PropertyValue v) { return Expression::literal(std::move(v)); }
// Takes both operands by value and moves them on, so nested calls build a tree without naming the
// parts. A caller that still needs its expression passes a copy.
Expression bin(Expression l, BinaryOperator op, Expression r) {
  return Expression::binary(std::move(l), op, std::move(r));
}

// A pull has two layers: the outer one holds an error or a result, the inner one is empty at the
// end of the rows. An error therefore gives false here, and so does a batch.
bool is_end(const BatchResult& r) { return r.has_value() && !r->has_value(); }

TEST(Filter, NullDropsAndNonBooleansFail) {
  GraphStore store;
  NodeId n = store.create_node("P");
  ASSERT_TRUE(store.set_node_property("default", n, "name", PropertyValue("x")));
  struct Case {
    Expression predicate;
    bool fails;
  };
  std::vector<Case> cases;
  cases.push_back({prop("n", "missing"), false});                 // null: dropped
  cases.push_back({lit(PropertyValue()), false});
  cases.push_back({prop("n", "name"), true});                     // a string
  cases.push_back({lit(PropertyValue(int64_t{1})), true});        // a number
  cases.push_back({Expression::variable("n"), true});             // a node
  // Each case gets its own filter over a single row, so a dropped row shows as the end of the
  // stream and not as an empty batch.
  for (Case& c : cases) {
    FilterOperator filter(c.predicate, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                                           row_of({{"n", Value::node_ref(n)}})}));
    auto batch = filter.next_batch(store, BATCH_SIZE);
    if (c.fails) {
      ASSERT_FALSE(batch.has_value());
      EXPECT_EQ(batch.error(), ExecutionError::type("Predicate must evaluate to boolean"));
    } else {
      EXPECT_TRUE(is_end(batch));
    }
  }
  // An evaluation error is passed up.
  FilterOperator unbound(prop("m", "x"), std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({})}));
  // The child's row binds nothing, so looking up m fails inside the predicate. The row pull must
  // hand up that same error, not the type error used for non-boolean results.
  auto row = unbound.next(store);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error(), ExecutionError::variable_not_found("m"));
}

TEST(Filter, BatchOfZeroLeavesTheChildUntouched) {
  GraphStore store;
  auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, 3));
  // Taken before the move, because child is empty once the filter owns the operator.
  auto counts = child->counts();
  // The predicate keeps every row, so the end seen below can come only from the requested size of
  // zero.
  FilterOperator filter(lit(PropertyValue(true)), std::move(child));
  EXPECT_TRUE(is_end(filter.next_batch(store, 0)));
  // Row pulls and batch pulls are counted apart. The sum is zero only if neither kind reached the
  // child.
  EXPECT_EQ(counts->pulls + counts->batch_pulls, 0u);
}

TEST(Filter, BatchesGatherAtLeastNRowsAndTakeTheLastChildBatchWhole) {
  GraphStore store;
  struct Case {
    Expression predicate;
    size_t rows;
    std::vector<size_t> sizes;
    size_t child_batches;  // pulled for the first batch
  };
  // Sizes follow from child batches of 1024. With 4096 rows and every second one kept, a child
  // batch yields 512, so two are needed per output batch and four child batches make two outputs.
  // In the second case the first child batch yields 1023, one short, so another is pulled and its
  // 1024 rows are all taken. In the third, 3000 rows arrive as 1024, 1024 and 952, and the fourth
  // pull finds the end with only 10 rows gathered.
  std::vector<Case> cases;
  // Every second row: two child batches give 1024 rows.
  cases.push_back({bin(bin(Expression::variable("x"), BinaryOperator::Mod, lit(PropertyValue(int64_t{2}))),
                       BinaryOperator::Eq, lit(PropertyValue(int64_t{0}))),
                   4096, {1024, 1024}, 2});
  // 1023 rows kept of the first child batch, 1024 of the second: 2047.
  cases.push_back({bin(Expression::variable("x"), BinaryOperator::Neq, lit(PropertyValue(int64_t{1023}))),
                   2048, {2047}, 2});
  // The child ends: what was gathered, then the end.
  cases.push_back({bin(Expression::variable("x"), BinaryOperator::Lt, lit(PropertyValue(int64_t{10}))),
                   3000, {10}, 4});  // three batches and the end
  for (Case& c : cases) {
    auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, c.rows));
    auto counts = child->counts();
    FilterOperator filter(c.predicate, std::move(child));
    auto first = filter.next_batch(store, BATCH_SIZE);
    ASSERT_TRUE(first.has_value() && first->has_value());
    // Checked before the drain below, which adds further child pulls to the same counter.
    EXPECT_EQ(counts->batch_pulls, c.child_batches);
    // A filter's batch carries no column names; compare the projection tests, where the list is
    // filled from the items.
    EXPECT_TRUE((*first)->columns.empty());
    std::vector<size_t> sizes = {(*first)->rows.size()};
    Drained rest = drain_batches(filter, store, BATCH_SIZE);
    sizes.insert(sizes.end(), rest.sizes.begin(), rest.sizes.end());
    EXPECT_EQ(sizes, c.sizes);
    // The end is stable: pulling again after it gives the end once more, not an error or repeated
    // rows.
    EXPECT_TRUE(is_end(filter.next_batch(store, BATCH_SIZE)));
  }
}

TEST(Filter, AnErrorDropsTheGatheredRows) {
  GraphStore store;
  auto script = counting_rows("x", 0, 5);
  script.emplace_back(row_of({{"x", Value::string("s")}}));
  // Adding a boolean to x gives nothing usable as a predicate, so the pull must fail. Only the
  // failure is checked, not which error it is.
  FilterOperator filter(bin(Expression::variable("x"), BinaryOperator::Add, lit(PropertyValue(true))),
                        std::make_unique<ScriptedOperator>(std::move(script)));
  auto batch = filter.next_batch(store, BATCH_SIZE);
  ASSERT_FALSE(batch.has_value());
  // A child error too.
  FilterOperator passes(lit(PropertyValue(true)), std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{
                                                      row_of({}), ExecutionError::runtime("child")}));
  // The first scripted row passes the predicate and is gathered before the child fails. The pull
  // returns the child's error unchanged in place of a batch holding that row.
  auto failed = passes.next_batch(store, BATCH_SIZE);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ExecutionError::runtime("child"));
}

TEST(Filter, WritePullsGoDownAndDescribe) {
  GraphStore store;
  auto child = std::make_unique<ScriptedOperator>(counting_rows("x", 0, 4), /*mutating=*/true);
  auto counts = child->counts();
  FilterOperator filter(bin(Expression::variable("x"), BinaryOperator::Gt, lit(PropertyValue(int64_t{1}))),
                        std::move(child));
  // The filter reports only on itself: it is not mutating even though the child below was built as
  // mutating.
  EXPECT_FALSE(filter.is_mutating());
  auto batch = filter.next_batch_mut(store, "default", BATCH_SIZE);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  EXPECT_EQ((*batch)->rows.size(), 2u);
  // Four rows and the end make five mutating pulls. The write path must use these and not the read
  // pulls, or a writing child would not get its mutable store.
  EXPECT_EQ(counts->mut_pulls, 5u);
  // The detail is the predicate in text form, with the literal shown with its kind, and the
  // child's description is nested below.
  EXPECT_EQ(filter.describe(), (PlanDescription{"Filter", "x > Integer(1)", {{"Scripted", "", {}}}}));
  filter.reset();
  // Resetting the filter must rewind its child too, exactly once.
  EXPECT_EQ(counts->resets, 1u);
}

TEST(Filter, SeesColumnsAddedAndDroppedBetweenPulls) {
  GraphStore store;
  NodeId a = store.create_node("P");
  NodeId b = store.create_node("P");
  NodeId c = store.create_node("P");
  ASSERT_TRUE(store.set_node_property("default", a, "age", PropertyValue(int64_t{40})));
  std::vector<ScriptStep> script;
  for (NodeId id : {a, b, c}) script.emplace_back(row_of({{"n", Value::node_ref(id)}}));
  // At the first pull only a has an age, 40, which passes. Later a loses it and c gets 31, so
  // anything the filter remembers about the column from the first pull would be out of date at the
  // second.
  FilterOperator filter(bin(prop("n", "age"), BinaryOperator::Gt, lit(PropertyValue(int64_t{30}))),
                        std::make_unique<ScriptedOperator>(std::move(script)));
  auto first = filter.next(store);
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ(node_of(**first, "n"), a.value);
  // The only value goes (the column is dropped), then c gets one (a new
  // column).
  ASSERT_TRUE(store.remove_node_property("default", a, "age"));
  ASSERT_TRUE(store.set_node_property("default", c, "age", PropertyValue(int64_t{31})));
  // One pull passes over b, whose age is null, and goes on to c, where 31 > 30 holds.
  auto second = filter.next(store);
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(node_of(**second, "n"), c.value);
}

// Over the scan of its variable the filter tests the scan's ids and makes
// rows for the kept ones only; the batches keep their rule (at least n
// rows unless the scan ends, the last scan batch taken whole) and the rows
// without an Integer in the column go through the evaluator.
TEST(Filter, OverItsScanKeepsTheBatchRule) {
  GraphStore store;
  std::vector<uint64_t> kept;
  // The nodes mix three situations. Indexes 4, 9, 14 and 19 get the Float; of the others,
  // multiples of 3 get no age, even ones such as 2 and 8 get 40, and odd ones such as 1 and 7 get
  // 10.
  for (int i = 0; i < 23; ++i) {
    NodeId id = store.create_node("P");
    if (i % 5 == 4) {
      ASSERT_TRUE(store.set_node_property("default", id, "age", PropertyValue(40.5)));  // a Float: evaluated
    } else if (i % 3 != 0) {
      ASSERT_TRUE(store.set_node_property("default", id, "age", PropertyValue(int64_t{i % 2 == 0 ? 40 : 10})));
    }
  }
  // The expected ids come from a plain scan, so the test relies on the scan's own order and not on
  // the order of creation.
  NodeScanOperator order("n", {"P"});
  for (const Record& row : drain_rows(order, store)) {
    if (auto pass = evaluate_predicate(bin(prop("n", "age"), BinaryOperator::Gt, lit(PropertyValue(int64_t{30}))), row, store);
        pass && *pass) {
      kept.push_back(node_of(row, "n"));
    }
  }
  // Guards against a comparison of two empty lists, which would pass without testing anything.
  ASSERT_FALSE(kept.empty());
  auto layout = std::make_shared<SlotLayout>();
  layout->add("n");
  // Size 1 makes each scan batch a single row, while 64 exceeds the 23 nodes, so the scan ends
  // before the requested size is reached.
  for (size_t n : {1, 2, 3, 5, 64}) {
    FilterOperator filter(bin(prop("n", "age"), BinaryOperator::Gt, lit(PropertyValue(int64_t{30}))),
                          std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"P"}, layout), layout);
    Drained out = drain_batches(filter, store, n);
    std::vector<uint64_t> got;
    for (const Record& row : out.rows) {
      got.push_back(node_of(row, "n"));
      // Rows built for the kept ids must use the shared layout object itself, not an equal copy,
      // and hold n alone: the age that was tested is not added to the row.
      EXPECT_EQ(row.layout(), layout.get());
      EXPECT_EQ(row.size(), 1u);
    }
    EXPECT_EQ(got, kept) << n;
    for (size_t i = 0; i < out.sizes.size(); ++i) {
      // Before its last scan batch the filter holds at most n - 1 rows, and that batch adds at
      // most n. For n = 3 this is 2 + 3 = 5; for n = 1 it allows exactly one row.
      EXPECT_LE(out.sizes[i], 2 * n - 1) << n;
      // The last batch is exempt from the lower bound, because the scan may end before n rows are
      // gathered.
      if (i + 1 < out.sizes.size()) {
        EXPECT_GE(out.sizes[i], n) << n;
      }
    }
  }
}

TEST(Project, KeepsOnlyTheItemsAndNamesTheColumns) {
  GraphStore store;
  // Two items share the name b, so the projection has three items but only two distinct names to
  // store values under.
  std::vector<ProjectOperator::Item> items = {{Expression::variable("a"), "a"},
                                              {Expression::variable("b"), "b"},
                                              {bin(Expression::variable("a"), BinaryOperator::Add,
                                                   lit(PropertyValue(int64_t{1}))),
                                               "b"}};
  std::vector<ScriptStep> script;
  for (int64_t i = 0; i < 5; ++i) {
    script.emplace_back(row_of({{"a", Value::integer(i)}, {"b", Value::integer(10 * i)}, {"c", Value::integer(-1)}}));
  }
  // The layout describes the output rows. The input column c has no slot in it, since no item
  // produces c.
  auto layout = std::make_shared<SlotLayout>();
  layout->add("a");
  layout->add("b");
  ProjectOperator project(items, std::make_unique<ScriptedOperator>(script), layout);
  auto batch = project.next_batch(store, 3);
  ASSERT_TRUE(batch.has_value() && batch->has_value());
  // The column list has one entry per item, duplicates included, although the rows below hold just
  // two values.
  EXPECT_EQ((*batch)->columns, (std::vector<std::string>{"a", "b", "b"}));
  ASSERT_EQ((*batch)->rows.size(), 3u);
  for (int64_t i = 0; i < 3; ++i) {
    const Record& row = (*batch)->rows[static_cast<size_t>(i)];
    EXPECT_EQ(row.size(), 2u);
    EXPECT_EQ(int_of(row, "a"), i);
    // For i = 2 the first item named b gives 20 and the second gives 2 + 1 = 3; the row must hold
    // 3.
    EXPECT_EQ(int_of(row, "b"), i + 1);  // the later item wins
    EXPECT_EQ(row.get("c"), nullptr);
  }
  // Five input rows pulled three at a time give 3, then 2, then the end.
  auto rest = project.next_batch(store, 3);
  ASSERT_TRUE(rest.has_value() && rest->has_value());
  EXPECT_EQ((*rest)->rows.size(), 2u);
  EXPECT_TRUE(is_end(project.next_batch(store, 3)));
}

TEST(Project, FirstFailingItemFailsThePull) {
  GraphStore store;
  std::vector<ProjectOperator::Item> items = {{Expression::variable("missing"), "m"},
                                              {Expression::variable("other"), "o"}};
  ProjectOperator project(items, std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({})}));
  auto row = project.next(store);
  ASSERT_FALSE(row.has_value());
  // Both items name unbound variables, so the error shows the order of evaluation: items run from
  // first to last and the first failure decides.
  EXPECT_EQ(row.error(), ExecutionError::variable_not_found("missing"));
}

TEST(Project, DescribesItemsAndPassesWritePullsDown) {
  std::vector<ProjectOperator::Item> items = {{prop("n", "name"), "n.name"},
                                              {prop("n", "name"), "x"},
                                              {Expression::variable("m"), "m"}};
  // n is bound to null here. Reading a property of null gives null and not an error, so the pull
  // below still returns a row.
  auto child = std::make_unique<ScriptedOperator>(std::vector<ScriptStep>{row_of({{"n", Value::null()}, {"m", Value::integer(1)}})}, true);
  auto counts = child->counts();
  ProjectOperator project(items, std::move(child));
  // The AS part appears only where the item's name differs from the text of its expression: n.name
  // stands alone, while the same expression named x is written out in full.
  EXPECT_EQ(project.describe(), (PlanDescription{"Project", "n.name, n.name AS x, m", {{"Scripted", "", {}}}}));
  EXPECT_FALSE(project.is_mutating());
  GraphStore store;
  auto row = project.next_mut(store, "default");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(counts->mut_pulls, 1u);
}

// Random stores and predicates: the filter over a scan (slotted rows, batch
// and row pulls, the column path included) keeps exactly the rows that
// evaluate_predicate keeps on name-based rows; the projection gives what
// evaluate_expression gives.
TEST(FilterProjectAgainstEvaluator, RandomStores) {
  // A fixed seed makes every run use the same data. Adding or removing a draw anywhere shifts all
  // the later ones, so a failing round and k hold only for the code as it stands.
  std::mt19937_64 rng(1214);
  auto random_value = [&]() -> PropertyValue {
    // Integers get two of the seven cases. The doubles go up in halves, so 60 gives 30.0, equal to
    // an integer age, and 61 gives 30.5, which falls between two. NaN, strings, booleans and null
    // cover the values that do not order plainly against a number.
    switch (rng() % 7) {
      case 0:
      case 1: return PropertyValue(static_cast<int64_t>(rng() % 60));
      case 2: return PropertyValue(static_cast<double>(rng() % 120) / 2.0);
      case 3: return PropertyValue(std::string(1, static_cast<char>('a' + rng() % 3)));
      case 4: return PropertyValue(rng() % 2 == 0);
      case 5: return PropertyValue(std::nan(""));
      default: return PropertyValue();
    }
  };
  const BinaryOperator ops[] = {BinaryOperator::Eq, BinaryOperator::Neq, BinaryOperator::Lt,
                                BinaryOperator::Le, BinaryOperator::Gt, BinaryOperator::Ge};
  for (int round = 0; round < 30; ++round) {
    GraphStore store;
    for (int i = 0; i < 300; ++i) {
      // About a quarter of the nodes are labelled Q. The scans below ask for P only, so these must
      // not turn up in the results.
      NodeId id = store.create_node(rng() % 4 == 0 ? "Q" : "P");
      // About one node in five has no age at all, which is a separate case from an age drawn as
      // null.
      if (rng() % 5 != 0) (void)store.set_node_property("default", id, "age", random_value());
      if (rng() % 2 == 0) (void)store.set_node_property("default", id, "w", PropertyValue(static_cast<int64_t>(rng() % 5)));
    }
    for (int k = 0; k < 12; ++k) {
      PropertyValue constant = rng() % 3 == 0 ? random_value() : PropertyValue(static_cast<int64_t>(rng() % 60));
      BinaryOperator op = ops[rng() % 6];
      // The constant stands on either side. With it on the left the comparison must be mirrored:
      // 30 < n.age keeps what n.age > 30 keeps.
      Expression predicate = rng() % 2 == 0 ? bin(prop("n", "age"), op, lit(constant))
                                            : bin(lit(constant), op, prop("n", "age"));
      // About a quarter of the predicates also test a second property, so they are no longer one
      // comparison of age with a constant.
      if (rng() % 4 == 0) {
        predicate = bin(std::move(predicate), BinaryOperator::Or,
                        bin(prop("n", "w"), BinaryOperator::Eq, lit(PropertyValue(int64_t{2}))));
      }
      // The expected rows: the same scan by name, each row evaluated.
      NodeScanOperator plain("n", {"P"});
      std::vector<uint64_t> expected;
      bool expect_error = false;
      for (const Record& row : drain_rows(plain, store)) {
        auto kept = evaluate_predicate(predicate, row, store);
        if (!kept) {
          expect_error = true;
          break;
        }
        if (*kept) expected.push_back(node_of(row, "n"));
      }
      // None of these predicates may fail, even when a string or boolean age meets a number. A
      // mismatch only decides whether the row is kept.
      ASSERT_FALSE(expect_error);
      // One layout serves the scan, the filter and the projection. The age slot is for the
      // projection's output; the filter's rows bind only n.
      auto layout = std::make_shared<SlotLayout>();
      layout->add("n");
      layout->add("age");
      FilterOperator batched(predicate, std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"P"}, layout), layout);
      std::vector<uint64_t> got;
      // The batch size varies from 1 to 300, so the ends of batches fall in different places from
      // one predicate to the next.
      for (const Record& row : drain_batches(batched, store, 1 + rng() % 300).rows) got.push_back(node_of(row, "n"));
      EXPECT_EQ(got, expected) << round << " " << k;
      // A fresh filter and scan, since the batched ones have been drained. Row pulls must give the
      // same ids in the same order.
      FilterOperator rowwise(predicate, std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"P"}, layout), layout);
      got.clear();
      for (const Record& row : drain_rows(rowwise, store)) got.push_back(node_of(row, "n"));
      EXPECT_EQ(got, expected);

      // The projection of the kept rows.
      std::vector<ProjectOperator::Item> items = {
          {prop("n", "age"), "age"},
          {bin(prop("n", "w"), BinaryOperator::Mul, lit(PropertyValue(int64_t{3}))), "w3"},
          {Expression::variable("n"), "n"}};
      batched.reset();
      ProjectOperator project(items, std::make_unique<FilterOperator>(predicate, std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"P"}, layout), layout), layout);
      Drained projected = drain_batches(project, store, 64);
      // Must stop the test on a mismatch, because the loop below indexes the projected rows by
      // position in expected.
      ASSERT_EQ(projected.rows.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        // The reference row binds n by name, without the layout, so the evaluator reads the
        // properties from the store. Both lists follow scan order, so entry i is the same node in
        // each.
        Record input;
        input.insert("n", Value::node_ref(NodeId{expected[i]}));
        const Record& out = projected.rows[i];
        EXPECT_EQ(out.size(), 3u);
        for (const auto& item : items) {
          auto want = evaluate_expression(item.expression, input, store, EvalMode::projection());
          ASSERT_TRUE(want.has_value());
          const Value* have = out.get(item.name);
          ASSERT_NE(have, nullptr);
          EXPECT_EQ(have->kind(), want->kind()) << item.name;
          // An age can be NaN, which is not equal to itself under ordinary comparison, so the
          // values are compared as keys. The kind is checked separately above, so that an integer
          // and a float do not pass for each other.
          EXPECT_TRUE(key_eq(*have, *want)) << item.name << ": " << have->fmt_debug() << " vs " << want->fmt_debug();
        }
      }
    }
  }
}

// Rows binding record copies taken before later writes, references,
// nulls and non-node values: the filter's batch and row pulls keep exactly
// the rows evaluate_predicate keeps on the same rows, and fail where it
// fails.
TEST(FilterAgainstEvaluator, RecordCopiesAndOtherBindings) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 40; ++round) {
    GraphStore store;
    std::vector<NodeId> ids;
    for (int i = 0; i < 40; ++i) {
      ids.push_back(store.create_node("P"));
      if (rng() % 4 != 0) (void)store.set_node_property("default", ids.back(), "age", PropertyValue(static_cast<int64_t>(rng() % 60)));
    }
    auto layout = std::make_shared<SlotLayout>();
    layout->add("n");
    std::vector<Record> rows;
    for (int i = 0; i < 200; ++i) {
      NodeId id = ids[rng() % ids.size()];
      Value bound;
      // Half of the cases on average bind a reference; the rest split between record copies, nulls
      // and an integer, which has no properties to read.
      switch (rng() % 6) {
        case 0: bound = Value::node(*store.get_node(id)); break;  // a copy of the record now
        case 1: bound = Value::null(); break;
        case 2: bound = Value::integer(3); break;
        default: bound = Value::node_ref(id); break;
      }
      // About half the rows use the layout and half are bound by name only, so one filter must
      // find n in both forms, even within one batch.
      rows.push_back(row_of({{"n", std::move(bound)}}, rng() % 2 ? layout : nullptr));
    }
    // Writes after the copies: the column holds the newer values.
    for (int i = 0; i < 20; ++i) {
      NodeId id = ids[rng() % ids.size()];
      if (rng() % 3 == 0) {
        (void)store.remove_node_property("default", id, "age");
      } else {
        (void)store.set_node_property("default", id, "age", PropertyValue(static_cast<int64_t>(rng() % 60)));
      }
    }
    const BinaryOperator ops[] = {BinaryOperator::Eq, BinaryOperator::Lt, BinaryOperator::Ge};
    Expression predicate = bin(prop("n", "age"), ops[rng() % 3], lit(PropertyValue(static_cast<int64_t>(rng() % 60))));
    std::vector<size_t> expected;
    std::optional<ExecutionError> expected_error;
    // Stops at the first failing row, so expected then holds only the rows kept before the error.
    for (size_t i = 0; i < rows.size() && !expected_error; ++i) {
      auto kept = evaluate_predicate(predicate, rows[i], store);
      if (!kept) {
        expected_error = kept.error();
      } else if (*kept) {
        expected.push_back(i);
      }
    }
    // Rows are told apart by position: each carries its index.
    std::vector<ScriptStep> script;
    for (size_t i = 0; i < rows.size(); ++i) {
      Record row = rows[i];
      // Added to a copy of the row after the expected result was worked out. The predicate reads
      // only n, so the extra value does not change which rows pass. An index is needed because
      // many rows can bind the same node.
      row.insert("i", Value::integer(static_cast<int64_t>(i)));
      script.emplace_back(std::move(row));
    }
    auto positions = [](const Pulled& pulled) {
      std::vector<size_t> out;
      for (const Record& row : pulled.rows) out.push_back(static_cast<size_t>(int_of(row, "i")));
      return out;
    };
    FilterOperator batched(predicate, std::make_unique<ScriptedOperator>(script), layout);
    // The size is drawn anew for every pull, from 1 to 50, so small and large batches mix within
    // one stream.
    Pulled by_batch = pull_batches_until_error(batched, store, [&] { return size_t{1} + rng() % 50; });
    EXPECT_EQ(by_batch.error, expected_error);
    // On an error the rows already gathered for the failing batch are lost, so the positions can
    // be compared in full only when no error is expected.
    if (!expected_error) {
      EXPECT_EQ(positions(by_batch), expected);
    }
    FilterOperator rowwise(predicate, std::make_unique<ScriptedOperator>(script), layout);
    Pulled by_row = pull_rows_until_error(rowwise, store);
    const std::vector<size_t> got = positions(by_row);
    const std::optional<ExecutionError>& got_error = by_row.error;
    EXPECT_EQ(got_error, expected_error);
    // Row pulls hand out rows before reaching an error, so whatever both lists share must agree in
    // order. With no error expected, the check below also requires equal length.
    size_t prefix = std::min(got.size(), expected.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(prefix), expected.begin()));
    if (!expected_error) {
      EXPECT_EQ(got, expected);
    }
  }
}

}  // namespace
}  // namespace kestravel::testing
