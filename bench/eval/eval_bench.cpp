// Expression evaluation throughput: a filter predicate over a million node
// rows, a regular-expression match over a million strings, and, for
// reference, the same filter written by hand against the store.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/eval/evaluator.h"

namespace kestravel {
namespace {

constexpr int kRows = 1'000'000;

struct Fixture {
  GraphStore store;
  std::vector<NodeId> ids;
  std::vector<std::string> words;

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
    words.reserve(kRows);
    const char* alphabet = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < kRows; ++i) {
      std::string w;
      size_t len = 8 + rng() % 24;
      for (size_t j = 0; j < len; ++j) w.push_back(alphabet[rng() % 26]);
      words.push_back(std::move(w));
    }
  }
};

void check_filters(Fixture& f);

Fixture& fixture() {
  static Fixture* f = new Fixture();
  static const bool checked = (check_filters(*f), true);
  (void)checked;
  return *f;
}

Expression filter_expression() {
  // n.age > 30 AND n.name STARTS WITH 'A'
  return Expression::binary(
      Expression::binary(Expression::property("n", "age"), BinaryOperator::Gt, Expression::literal(30)),
      BinaryOperator::And,
      Expression::binary(Expression::property("n", "name"), BinaryOperator::StartsWith,
                         Expression::literal("A")));
}

void BM_FilterPredicate(benchmark::State& state) {
  Fixture& f = fixture();
  Expression e = filter_expression();
  Record row;
  row.insert("n", Value::node_ref(f.ids[0]));
  Value* slot = &row.bindings.find("n")->second;
  int64_t matched = 0;
  for (auto _ : state) {
    for (NodeId id : f.ids) {
      *slot = Value::node_ref(id);
      auto r = evaluate_predicate(e, row, f.store);
      if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        return;
      }
      matched += *r;
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterPredicate)->Unit(benchmark::kMillisecond);

// One comparison of a property with a constant: n.age > 30.
void BM_SingleComparison(benchmark::State& state) {
  Fixture& f = fixture();
  Expression e = Expression::binary(Expression::property("n", "age"), BinaryOperator::Gt,
                                    Expression::literal(30));
  Record row;
  row.insert("n", Value::node_ref(f.ids[0]));
  Value* slot = &row.bindings.find("n")->second;
  int64_t matched = 0;
  for (auto _ : state) {
    for (NodeId id : f.ids) {
      *slot = Value::node_ref(id);
      auto r = evaluate_predicate(e, row, f.store);
      matched += r && *r;
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SingleComparison)->Unit(benchmark::kMillisecond);

// The same filter without the evaluator: column reads and direct tests.
void BM_FilterByHand(benchmark::State& state) {
  Fixture& f = fixture();
  int64_t matched = 0;
  for (auto _ : state) {
    for (NodeId id : f.ids) {
      PropertyValue age = f.store.node_columns().get(id, "age");
      PropertyValue name = f.store.node_columns().get(id, "name");
      matched += age.is_integer() && age.as_integer() > 30 && name.is_string() &&
                 name.as_string().starts_with("A");
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FilterByHand)->Unit(benchmark::kMillisecond);

void BM_RegexMatch(benchmark::State& state) {
  Fixture& f = fixture();
  // s =~ 'ab.*z'
  Expression e = Expression::binary(Expression::variable("s"), BinaryOperator::RegexMatch,
                                    Expression::literal("ab.*z"));
  Record row;
  row.insert("s", Value::string(""));
  Value* slot = &row.bindings.find("s")->second;
  int64_t matched = 0;
  for (auto _ : state) {
    for (const std::string& w : f.words) {
      *slot = Value::string(w);
      auto r = evaluate_predicate(e, row, f.store);
      if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        return;
      }
      matched += *r;
    }
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RegexMatch)->Unit(benchmark::kMillisecond);

// One pass of each filter before timing: the evaluator and the hand-written
// test must select the same rows.
void check_filters(Fixture& f) {
  Expression e = filter_expression();
  Record row;
  int64_t by_evaluator = 0, by_hand = 0;
  for (NodeId id : f.ids) {
    row.insert("n", Value::node_ref(id));
    auto r = evaluate_predicate(e, row, f.store);
    by_evaluator += r && *r;
    PropertyValue age = f.store.node_columns().get(id, "age");
    PropertyValue name = f.store.node_columns().get(id, "name");
    by_hand += age.is_integer() && age.as_integer() > 30 && name.is_string() &&
               name.as_string().starts_with("A");
  }
  std::fprintf(stderr, "filter selects %lld of %d rows (by hand: %lld)\n",
               static_cast<long long>(by_evaluator), kRows, static_cast<long long>(by_hand));
  if (by_evaluator != by_hand) std::abort();
}

}  // namespace
}  // namespace kestravel

BENCHMARK_MAIN();
