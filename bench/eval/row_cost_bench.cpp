// Per-row cost of expression evaluation, for the count of the work inside
// a row (levels entered, the steps of functions and operators over their
// values): expressions of short values over a million rows, where that
// count should cost nothing measurable.
//   - a simple WHERE (n.age > 30 AND n.name STARTS WITH 'A');
//   - a deeper WHERE of arithmetic and comparisons (several levels a row);
//   - small-list functions (size(reverse(x)) + head(tail(x)) on a list of
//     five elements bound in the row);
//   - a string function (toUpper(n.name) STARTS WITH 'A');
//   - membership in a short list (n.age IN [1, 5, 30, 40, 77]);
//   - a conjunction of 20 terms (a chain evaluated in a loop).
// Each case reports milliseconds per million rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/eval/evaluator.h"

namespace kestravel {
namespace {

constexpr int kRows = 1'000'000;

struct Fixture {
  GraphStore store;
  std::vector<NodeId> ids;

  Fixture() {
    std::mt19937_64 rng(42);
    const char* first[] = {"Alice", "Bob", "Anna", "Carl", "Ada", "Dora", "Aaron", "Eve"};
    ids.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      NodeId id = store.create_node("Person");
      (void)store.set_node_property("default", id, "age", PropertyValue(static_cast<int64_t>(rng() % 80)));
      (void)store.set_node_property("default", id, "name",
                                    PropertyValue(std::string(first[rng() % 8]) + std::to_string(i)));
      ids.push_back(id);
    }
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

Expression lit(int64_t v) { return Expression::literal(PropertyValue(v)); }
Expression age() { return Expression::property("n", "age"); }
Expression bin(Expression l, BinaryOperator op, Expression r) {
  return Expression::binary(std::move(l), op, std::move(r));
}
Expression call(const char* name, std::vector<Expression> args) {
  return Expression::call(name, std::move(args));
}

// Evaluates `e` for every node bound to n (and the list x), as a predicate
// or as a value.
void run_rows(benchmark::State& state, const Expression& e, bool predicate) {
  Fixture& f = fixture();
  Record row;
  row.insert("n", Value::node_ref(f.ids[0]));
  PropertyValue::Array small;
  for (int64_t i = 1; i <= 5; ++i) small.emplace_back(i);
  row.insert("x", Value::of(std::move(small)));
  Value* slot = row.get_mut("n");
  int64_t seen = 0;
  for (auto _ : state) {
    for (NodeId id : f.ids) {
      *slot = Value::node_ref(id);
      if (predicate) {
        auto r = evaluate_predicate(e, row, f.store);
        if (!r) {
          state.SkipWithError(r.error().to_string().c_str());
          return;
        }
        seen += *r;
      } else {
        auto r = evaluate_expression(e, row, f.store, EvalMode::plain());
        if (!r) {
          state.SkipWithError(r.error().to_string().c_str());
          return;
        }
        seen += r->is_property() && r->as_property().is_integer() ? r->as_property().as_integer() : 0;
      }
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SimpleWhere(benchmark::State& state) {
  Expression e = bin(bin(age(), BinaryOperator::Gt, lit(30)), BinaryOperator::And,
                     bin(Expression::property("n", "name"), BinaryOperator::StartsWith, Expression::literal("A")));
  run_rows(state, e, true);
}
BENCHMARK(BM_SimpleWhere)->Unit(benchmark::kMillisecond);

void BM_DeeperWhere(benchmark::State& state) {
  // (n.age * 2 + 1 > 30 AND n.age - 3 < 70) OR (n.age % 7 = 5 AND n.age / 2 <> 11)
  Expression left = bin(bin(bin(bin(age(), BinaryOperator::Mul, lit(2)), BinaryOperator::Add, lit(1)),
                            BinaryOperator::Gt, lit(30)),
                        BinaryOperator::And, bin(bin(age(), BinaryOperator::Sub, lit(3)), BinaryOperator::Lt, lit(70)));
  Expression right = bin(bin(bin(age(), BinaryOperator::Mod, lit(7)), BinaryOperator::Eq, lit(5)), BinaryOperator::And,
                         bin(bin(age(), BinaryOperator::Div, lit(2)), BinaryOperator::Neq, lit(11)));
  run_rows(state, bin(std::move(left), BinaryOperator::Or, std::move(right)), true);
}
BENCHMARK(BM_DeeperWhere)->Unit(benchmark::kMillisecond);

void BM_SmallListFunctions(benchmark::State& state) {
  // size(reverse(x)) + head(tail(x))
  Expression e = bin(call("size", {call("reverse", {Expression::variable("x")})}), BinaryOperator::Add,
                     call("head", {call("tail", {Expression::variable("x")})}));
  run_rows(state, e, false);
}
BENCHMARK(BM_SmallListFunctions)->Unit(benchmark::kMillisecond);

void BM_StringFunction(benchmark::State& state) {
  Expression e = bin(call("toUpper", {Expression::property("n", "name")}), BinaryOperator::StartsWith,
                     Expression::literal("A"));
  run_rows(state, e, true);
}
BENCHMARK(BM_StringFunction)->Unit(benchmark::kMillisecond);

void BM_ShortMembership(benchmark::State& state) {
  PropertyValue::Array list;
  for (int64_t v : {1, 5, 30, 40, 77}) list.emplace_back(v);
  Expression e = bin(age(), BinaryOperator::In, Expression::literal(PropertyValue(std::move(list))));
  run_rows(state, e, true);
}
BENCHMARK(BM_ShortMembership)->Unit(benchmark::kMillisecond);

void BM_Conjunction20(benchmark::State& state) {
  // n.age <> 100 AND n.age <> 101 AND ... (20 terms)
  Expression e = bin(age(), BinaryOperator::Neq, lit(100));
  for (int64_t i = 1; i < 20; ++i) {
    e = bin(std::move(e), BinaryOperator::And, bin(age(), BinaryOperator::Neq, lit(100 + i)));
  }
  run_rows(state, e, true);
}
BENCHMARK(BM_Conjunction20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestravel

BENCHMARK_MAIN();
