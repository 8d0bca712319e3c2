// Every built-in function and the text readers on random arguments: results
// or errors, never a crash or undefined behaviour (run under the sanitizers).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "eval/functions_test_util.h"
#include "query/executor/eval/aggregate.h"
#include "query/executor/eval/functions_support.h"
#include "query/executor/eval/temporal.h"

namespace kestravel::testing {
namespace {

std::vector<Value> ValuePool(NodeId node, EdgeId edge) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      I(0), I(1), I(-1), I(2), I(7), I(kMax), I(kMin), I(kMax - 1), I(kMin + 1), I(1'000'000'000'000),
      F(0.0), F(-0.0), F(1.5), F(-2.5), F(1e300), F(-1e300), F(inf), F(-inf), F(nan), F(5e-324),
      S(""), S("a"), S("héllo"), S("straße"), S(" \t"), S("\xff\xfe"), S("P1D"), S("PT1.5S"),
      S("2024-01-15T12:00:00+02:00"), S("2024-01-15"), S("9223372036854775808"), S("-inf"), S("1e999"),
      S(","), S("aa"),
      B(true), B(false),
      DT(0), DT(kMax), DT(kMin), DT(-1),
      Dur(1, 2, 3, 4), Dur(kMax, kMin, kMax, std::numeric_limits<int32_t>::min()),
      Arr({}), Arr({1, "a", PropertyValue()}), Arr(Ints({kMax, kMin})),
      Vec({}), Vec({1.5f, -0.0f}),
      MapV({}), MapV({{"year", kMax}, {"month", kMin}, {"day", -1}, {"hour", kMax}, {"minute", kMin},
                      {"second", 1}, {"nanosecond", kMin}, {"years", kMax}, {"months", kMax}}),
      MapV({{"year", 2024}, {"month", 2}, {"day", 29}}),
      PNull(), VNull(),
      Value::node_ref(node), Value::node_ref(NodeId{999}), Value::node(Node(NodeId{998})),
      Value::edge_ref(edge, node, node, EdgeType("R")), Value::edge_ref(EdgeId{999}, NodeId{1}, NodeId{2}, EdgeType("X")),
      Value::path({node}, {}), Value::path({}, {}),
  };
}

TEST(FunctionsRobustnessTest, EveryFunctionOnRandomArguments) {
  GraphStore store;
  NodeId node = store.create_node("L");
  EdgeId edge = *store.create_edge(node, node, "R");
  std::vector<Value> pool = ValuePool(node, edge);
  std::mt19937_64 rng(12345);
  std::vector<std::string> names;
  for (const BuiltinEntry& e : builtin_functions()) names.emplace_back(e.name);
  for (int round = 0; round < 20000; ++round) {
    const std::string& name = names[rng() % names.size()];
    std::vector<Value> args;
    size_t n = rng() % 5;
    for (size_t k = 0; k < n; ++k) args.push_back(pool[rng() % pool.size()]);
    // range() over the pool's extremes is refused, never built.
    auto r = call_function(name, std::move(args), store);
    if (r && r->is_property() && r->as_property().is_array()) {
      ASSERT_LE(r->as_property().as_array().size(), 10'000'000u) << name;
    }
  }
}

TEST(FunctionsRobustnessTest, TextReadersOnRandomText) {
  std::mt19937_64 rng(777);
  const std::string alphabet = "PpTtYMWDHSymwdhs0123456789.,+-: Zz\t\xc3\xa9";
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    size_t len = rng() % 24;
    for (size_t k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
    (void)parse_duration(text);
    (void)parse_datetime_text(text);
    (void)parse_date_text(text);
    (void)parse_float_text(text);
    (void)parse_integer_text(text);
  }
}

TEST(FunctionsRobustnessTest, AccumulatorsOnRandomValues) {
  GraphStore store;
  NodeId node = store.create_node("L");
  EdgeId edge = *store.create_edge(node, node, "R");
  std::vector<Value> pool = ValuePool(node, edge);
  std::mt19937_64 rng(99);
  for (int f = 0; f < 6; ++f) {
    for (bool distinct : {false, true}) {
      Accumulator acc(static_cast<AggregateFunction>(f), distinct);
      for (int k = 0; k < 2000; ++k) acc.update(pool[rng() % pool.size()]);
      (void)acc.finish();
    }
  }
}

}  // namespace
}  // namespace kestravel::testing
