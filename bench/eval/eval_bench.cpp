// Expression evaluation throughput: a filter predicate over a million node
// rows, a regular-expression match over a million strings, and, for
// reference, the same filter written by hand against the store; a list
// comprehension and a pattern comprehension per row; an existence test
// along a chain.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/eval/evaluator.h"

namespace kestravel {
namespace {

// Sizes both the node ids and the words, and is also the per-iteration item count of the filter
// and regex benchmarks, so the loops and the reported rates change together.
constexpr int kRows = 1'000'000;

// Data shared by the filter, regex and list comprehension benchmarks, which only read it. The ids
// and words are kept outside the store so that the timed loops can walk them directly.
struct Fixture {
  GraphStore store;
  std::vector<NodeId> ids;
  std::vector<std::string> words;

  Fixture() {
    // The fixed seed gives every run the same data. One generator feeds ages, names and then
    // words, so an extra draw anywhere changes all the values after it.
    std::mt19937_64 rng(42);
    // Four of the eight names start with A, and 49 of the 80 possible ages (31 to 79) exceed 30,
    // so the filter keeps about 0.5 * 49 / 80, or 31%, of the rows.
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
      // Lengths run from 8 to 31 characters.
      size_t len = 8 + rng() % 24;
      for (size_t j = 0; j < len; ++j) w.push_back(alphabet[rng() % 26]);
      words.push_back(std::move(w));
    }
  }
};

void check_filters(Fixture& f);

// The first caller pays for building and checking the data; later calls return the same object.
// Benchmarks call this before their timing loop, so none of that work is timed. The object is
// never deleted, which also spares the teardown of a million nodes at exit.
Fixture& fixture() {
  static Fixture* f = new Fixture();
  // The comma expression gives the void check a value, so that a static initializer runs it
  // exactly once. It must stay below f, which it dereferences.
  static const bool checked = (check_filters(*f), true);
  (void)checked;
  return *f;
}

// Used by both BM_FilterPredicate and check_filters. The hand-written tests in BM_FilterByHand and
// check_filters repeat the same condition, so a change here must be made there too, or the check
// aborts.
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
  // Taken once, after the row is filled, so that the loop rebinds n by writing through the pointer
  // and no lookup by name is timed per row. The first id inserted above is only a placeholder.
  Value* slot = row.get_mut("n");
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
  // Keeps the count observable, so that the compiler cannot drop the work that produces it. The
  // count adds up over all iterations and is not the matches of one pass.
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
  Value* slot = row.get_mut("n");
  int64_t matched = 0;
  for (auto _ : state) {
    for (NodeId id : f.ids) {
      *slot = Value::node_ref(id);
      auto r = evaluate_predicate(e, row, f.store);
      // A failed evaluation counts as no match here, and the short circuit keeps an empty result
      // from being dereferenced.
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
      // Both columns are read before any test, so a row rejected on its age still pays for reading
      // its name.
      PropertyValue age = f.store.node_columns().get(id, "age");
      PropertyValue name = f.store.node_columns().get(id, "name");
      // The type tests come before the accessors, so a value of another type makes the row not
      // match instead of being read as the wrong type.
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
  Value* slot = row.get_mut("s");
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

// A list comprehension per row, on a row of eight bindings:
// [x IN range(1, 16) WHERE x % 2 = 0 | x * n.age] over 100,000 node rows.
void BM_ListComprehension(benchmark::State& state) {
  Fixture& f = fixture();
  // Must not exceed kRows, since the loop indexes the shared ids directly.
  constexpr int kComprehensionRows = 100'000;
  // For each row the range gives 16 numbers, the filter keeps the 8 even ones and the projection
  // multiplies them by the age: an age of 10 gives 20, 40, ..., 160. Each row thus adds 8 to
  // total.
  Expression::ListComprehension c;
  c.variable = "x";
  c.list = ExprBox(Expression::call("range", {Expression::literal(1), Expression::literal(16)}));
  c.filter = ExprBox(Expression::binary(
      Expression::binary(Expression::variable("x"), BinaryOperator::Mod, Expression::literal(2)),
      BinaryOperator::Eq, Expression::literal(0)));
  c.projection = ExprBox(Expression::binary(Expression::variable("x"), BinaryOperator::Mul,
                                            Expression::property("n", "age")));
  Expression e(std::move(c));
  Record row;
  row.insert("n", Value::node_ref(f.ids[0]));
  // The expression reads only n; the other seven bindings make the row wide, so that any cost that
  // grows with the row's bindings shows up in the time.
  row.insert("m", Value::node_ref(f.ids[1]));
  row.insert("name", Value::string("a name long enough to live on the heap"));
  row.insert("tags", Value::of(PropertyValue::Array{"red", "green", "blue"}));
  row.insert("i", Value::integer(1));
  row.insert("j", Value::integer(2));
  row.insert("k", Value::floating(3.5));
  row.insert("flag", Value::boolean(true));
  Value* slot = row.get_mut("n");
  int64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kComprehensionRows; ++i) {
      *slot = Value::node_ref(f.ids[static_cast<size_t>(i)]);
      auto r = evaluate_expression(e, row, f.store);
      if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        return;
      }
      total += static_cast<int64_t>(list_size(*r));
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations() * kComprehensionRows);
}
BENCHMARK(BM_ListComprehension)->Unit(benchmark::kMillisecond);

// A pattern comprehension per row: [(n)-[:KNOWS]->(m) | m.age] from each
// of 100,000 nodes with four outgoing relationships.
struct PatternFixture {
  GraphStore store;
  std::vector<NodeId> ids;
  PatternFixture() {
    constexpr int kNodes = 100'000;
    for (int i = 0; i < kNodes; ++i) {
      NodeId id = store.create_node("Person");
      (void)store.set_node_property("default", id, "age", PropertyValue(static_cast<int64_t>(i % 80)));
      ids.push_back(id);
    }
    std::mt19937_64 rng(7);
    // Relationships come after all nodes exist because a target may be any node. Targets are
    // random, so a node may point to itself or to the same node twice.
    for (int i = 0; i < kNodes; ++i) {
      for (int k = 0; k < 4; ++k) (void)store.create_edge(ids[i], ids[rng() % kNodes], "KNOWS");
    }
  }
};

void BM_PatternComprehension(benchmark::State& state) {
  // Built on the first call and kept, since the library may call this function several times while
  // it settles on an iteration count.
  static PatternFixture* f = new PatternFixture();
  Expression::PatternComprehension c;
  PatternPart part;
  // The start variable has the name bound in the row, which ties each match to that row's node; m
  // is not in the row and gets its value from the match.
  part.start.variable = "n";
  PatternStep step;
  step.relationship.direction = RelationshipDirection::Outgoing;
  step.relationship.types = {"KNOWS"};
  step.node.variable = "m";
  part.chain.push_back(std::move(step));
  c.patterns.push_back(std::move(part));
  c.projection = ExprBox(Expression::property("m", "age"));
  Expression e(std::move(c));
  Record row;
  row.insert("n", Value::node_ref(f->ids[0]));
  Value* slot = row.get_mut("n");
  int64_t total = 0;
  for (auto _ : state) {
    for (NodeId id : f->ids) {
      *slot = Value::node_ref(id);
      auto r = evaluate_expression(e, row, f->store);
      if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        return;
      }
      total += static_cast<int64_t>(list_size(*r));
    }
  }
  benchmark::DoNotOptimize(total);
  // Items are start nodes, not relationships, of which each start node has four.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f->ids.size()));
}
BENCHMARK(BM_PatternComprehension)->Unit(benchmark::kMillisecond);

// EXISTS { (a)-[:NEXT*]->(:Missing) } from the first node of a chain of
// state.range(0) relationships: the whole chain is walked and backed out of.
void BM_ExistsAlongChain(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  GraphStore store;
  std::vector<NodeId> nodes;
  // A chain of length relationships needs length + 1 nodes, hence the <= here and the < in the
  // next loop: 1000 relationships join 1001 nodes.
  for (int i = 0; i <= length; ++i) nodes.push_back(store.create_node());
  for (int i = 0; i < length; ++i) (void)store.create_edge(nodes[i], nodes[i + 1], "NEXT");
  Expression::PatternExists exists;
  PatternPart part;
  part.start.variable = "a";
  PatternStep step;
  step.relationship.direction = RelationshipDirection::Outgoing;
  step.relationship.types = {"NEXT"};
  // At least one hop with no upper bound, the * of the pattern.
  step.relationship.range = HopRange{1, std::nullopt};
  // No node in this store is given a label, so no end node ever qualifies. A match would let the
  // search stop early and leave part of the chain unwalked.
  step.node.labels = {"Missing"};
  part.chain.push_back(std::move(step));
  exists.patterns.push_back(std::move(part));
  Expression e(std::move(exists));
  Record row;
  row.insert("a", Value::node_ref(nodes.front()));
  for (auto _ : state) {
    auto r = evaluate_expression(e, row, store);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  // Counting relationships makes the rates of the two lengths comparable: they stay about equal if
  // the cost is linear in the chain, and fall at 3000 if it grows faster.
  state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_ExistsAlongChain)->Arg(1000)->Arg(3000)->Unit(benchmark::kMicrosecond);

// One pass of each filter before timing: the evaluator and the hand-written
// test must select the same rows.
void check_filters(Fixture& f) {
  Expression e = filter_expression();
  Record row;
  int64_t by_evaluator = 0, by_hand = 0;
  for (NodeId id : f.ids) {
    row.insert("n", Value::node_ref(id));
    auto r = evaluate_predicate(e, row, f.store);
    // An evaluation error counts as not selected, so it shows up as a difference when the
    // hand-written test accepts that row.
    by_evaluator += r && *r;
    PropertyValue age = f.store.node_columns().get(id, "age");
    PropertyValue name = f.store.node_columns().get(id, "name");
    by_hand += age.is_integer() && age.as_integer() > 30 && name.is_string() &&
               name.as_string().starts_with("A");
  }
  std::fprintf(stderr, "filter selects %lld of %d rows (by hand: %lld)\n",
               static_cast<long long>(by_evaluator), kRows, static_cast<long long>(by_hand));
  // The totals are compared, and a difference ends the process before the benchmark that first
  // asked for the fixture is timed.
  if (by_evaluator != by_hand) std::abort();
}

}  // namespace
}  // namespace kestravel

BENCHMARK_MAIN();
