// Rows with a slot layout: name-based reads and writes find the slots, and
// expressions evaluate alike on slotted rows and on rows without a layout.
#include <gtest/gtest.h>
#include <absl/strings/str_cat.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/eval/evaluator.h"
#include "query/eval/value.h"

namespace kestravel {
namespace {

std::shared_ptr<const SlotLayout> layout_of(std::initializer_list<const char*> names) {
  auto layout = std::make_shared<SlotLayout>();
  for (const char* name : names) layout->add(name);
  return layout;
}

TEST(SlotLayoutTest, NumbersNamesOnceUpToTheLimit) {
  SlotLayout layout;
  EXPECT_EQ(layout.add("a"), 0u);
  EXPECT_EQ(layout.add("bb"), 1u);
  EXPECT_EQ(layout.add("a"), 0u);
  EXPECT_EQ(layout.find("bb"), 1u);
  EXPECT_EQ(layout.find("b"), std::nullopt);
  for (uint32_t i = 2; i < SlotLayout::kMaxSlots; ++i) EXPECT_EQ(layout.add(absl::StrCat("v", i)), i);
  EXPECT_EQ(layout.add("one_too_many"), std::nullopt);
  EXPECT_EQ(layout.size(), SlotLayout::kMaxSlots);
}

// Random inserts of names with and without slots, checked against a map.
TEST(SlottedRecord, NameOperationsMatchAMap) {
  std::mt19937_64 rng(7);
  auto layout = layout_of({"a", "b", "c"});
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (int round = 0; round < 200; ++round) {
    Record row(layout);
    std::map<std::string, int64_t> model;
    for (int i = 0; i < 8; ++i) {
      std::string name = names[rng() % 5];
      int64_t v = static_cast<int64_t>(rng() % 100);
      row.insert(name, Value::integer(v));
      model[name] = v;
      ASSERT_EQ(row.size(), model.size());
      for (const char* n : names) {
        const Value* got = row.get(n);
        auto it = model.find(n);
        ASSERT_EQ(got != nullptr, it != model.end()) << n;
        if (got != nullptr) {
          EXPECT_EQ(got->as_property().as_integer(), it->second);
        }
      }
    }
    std::map<std::string, int64_t> seen;
    row.for_each([&](std::string_view name, const Value& v) {
      EXPECT_TRUE(seen.emplace(std::string(name), v.as_property().as_integer()).second);
    });
    EXPECT_EQ(seen, model);
    // Names with a slot never land in the map.
    row.for_each_unslotted([&](std::string_view name, const Value&) { EXPECT_FALSE(layout->find(name).has_value()); });
    Record copy = row;
    EXPECT_EQ(copy.size(), row.size());
  }
  Record empty(layout);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.get("a"), nullptr);
}

// Rows holding only node references and nulls copy by their bytes and
// destroy nothing; random writes of those and of values that own memory
// (long strings, lists, paths), by every way a row is written, keep the
// copies equal to a model, and the sanitizers see every owned value freed
// exactly once.
TEST(SlottedRecord, PlainAndOwningValuesCopyAndFree) {
  std::mt19937_64 rng(11);
  auto layout = layout_of({"a", "b", "c", "d"});
  const char* names[] = {"a", "b", "c", "d"};
  auto random_value = [&]() -> Value {
    switch (rng() % 5) {
      case 0: return Value::node_ref(NodeId{rng() % 50 + 1});
      case 1: return Value::null();
      case 2: return Value::string(std::string(40 + rng() % 20, 'x'));
      case 3: return Value::list({Value::string(std::string(64, 'y')), Value::integer(1)});
      default: return Value::path({NodeId{1}, NodeId{2}}, {EdgeId{3}});
    }
  };
  for (int round = 0; round < 300; ++round) {
    Record row(layout);
    std::map<std::string, Value> model;
    std::vector<Record> copies;
    for (int step = 0; step < 10; ++step) {
      const char* name = names[rng() % 4];
      const uint32_t slot = *layout->find(name);
      Value value = random_value();
      model.insert_or_assign(name, value);
      switch (rng() % 4) {
        case 0: row.insert(name, value); break;
        case 1: row.set_slot(slot, value); break;
        case 2:
          if (row.slot(slot) == nullptr) {
            row.emplace_slot(slot, [&] { return value; });
          } else {
            row.set_slot(slot, value);
          }
          break;
        default:
          if (Value* in_place = row.get_mut(name)) {
            *in_place = value;
          } else {
            row.insert(name, value);
          }
      }
      copies.push_back(row);
      if (rng() % 3 == 0) copies.back() = Record(copies.front());
      if (rng() % 3 == 0) row = Record(row);  // a move back into the row
    }
    const Record copy = row;
    for (const Record* check : {static_cast<const Record*>(&row), &copy}) {
      EXPECT_EQ(check->size(), model.size());
      for (const auto& [name, value] : model) {
        const Value* got = check->get(name);
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(got->fmt_debug(), value.fmt_debug()) << name;
      }
    }
  }
}

TEST(SlottedRecord, ExpressionsEvaluateAlikeOnBothRows) {
  GraphStore store;
  NodeId n = store.create_node("P");
  ASSERT_TRUE(store.set_node_property("default", n, "age", PropertyValue(int64_t{41})).has_value());
  auto layout = layout_of({"n", "x"});
  Record slotted(layout), plain;
  for (Record* row : {&slotted, &plain}) {
    row->insert("n", Value::node_ref(n));
    row->insert("x", Value::integer(2));
    row->insert("y", Value::string("s"));
  }
  std::vector<Expression> exprs = {
      Expression::binary(Expression::property("n", "age"), BinaryOperator::Gt, Expression::literal(30)),
      Expression::binary(Expression::variable("x"), BinaryOperator::Add, Expression::variable("x")),
      Expression::variable("y"),
      Expression::variable("missing"),
  };
  for (const Expression& e : exprs) {
    auto a = evaluate_expression(e, slotted, store);
    auto b = evaluate_expression(e, plain, store);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_TRUE(Value::eq(*a, *b)) << a->fmt_debug() << " vs " << b->fmt_debug();
    } else {
      EXPECT_EQ(a.error(), b.error());
    }
  }
  EXPECT_EQ(evaluate_predicate(exprs[0], slotted, store), true);
}

// Copies and moves of a row read its layout's names; a detached copy holds
// its names itself and outlives the layout.
TEST(SlottedRecord, DetachedCopiesOutliveTheLayout) {
  auto layout = std::make_shared<SlotLayout>();
  layout->add("x");
  layout->add("y");
  std::optional<Record> row{Record(std::shared_ptr<const SlotLayout>(layout))};
  row->set_slot(1, Value::integer(1));
  row->insert("z", Value::string("outside"));
  Record copy(*row);
  Record moved(std::move(copy));
  EXPECT_EQ(moved.layout(), layout.get());
  Record detached = moved.detached();
  EXPECT_EQ(detached.layout(), nullptr);
  EXPECT_EQ(detached.size(), 2u);
  row.reset();
  moved = Record();
  layout.reset();
  ASSERT_NE(detached.get("y"), nullptr);
  EXPECT_EQ(detached.get("y")->as_property().as_integer(), 1);
  ASSERT_NE(detached.get("z"), nullptr);
  EXPECT_EQ(detached.get("x"), nullptr);
}

#ifndef NDEBUG
// Debug builds count each layout's rows and stop when a row outlives its
// layout.
TEST(SlottedRecordDeathTest, ARowOutlivingItsLayoutStopsDebugBuilds) {
  EXPECT_DEATH(
      {
        auto layout = std::make_shared<SlotLayout>();
        layout->add("x");
        Record row{std::shared_ptr<const SlotLayout>(layout)};
        Record copy(row);
        layout.reset();
      },
      "outlives its layout");
}
#endif

// A row assigned a row of another layout reads the other layout's names;
// the counts of both layouts stay right (debug builds check them when the
// layouts go).
TEST(SlottedRecord, AssignmentMovesBetweenLayouts) {
  auto first = std::make_shared<SlotLayout>();
  first->add("a");
  auto second = std::make_shared<SlotLayout>();
  second->add("b");
  Record row{std::shared_ptr<const SlotLayout>(first)};
  row.set_slot(0, Value::integer(1));
  Record other{std::shared_ptr<const SlotLayout>(second)};
  other.set_slot(0, Value::integer(2));
  row = other;
  EXPECT_EQ(row.layout(), second.get());
  ASSERT_NE(row.get("b"), nullptr);
  EXPECT_EQ(row.get("b")->as_property().as_integer(), 2);
  EXPECT_EQ(row.get("a"), nullptr);
  row = std::move(other);
  EXPECT_EQ(other.layout(), nullptr);
  row = Record();
  EXPECT_EQ(row.layout(), nullptr);
}

}  // namespace
}  // namespace kestravel
