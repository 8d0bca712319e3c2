// count(DISTINCT x) over a million values with 100,000 distinct ones,
// Integers and then texts: the accumulator beside an ordered set of the
// same values (the naive way to keep distinct members), in values per
// second, best of five runs. Then the accumulator over the keys of
// count(DISTINCT i % 50000) and count(DISTINCT {a: i % 50000}) for i in
// 1..1,000,000, where the key's grouping hash is most of the work.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "query/eval/aggregate.h"

using namespace kestravel;

namespace {

double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

template <typename F>
void report(const char* name, const std::vector<Value>& values, F&& f) {
  double best = 1e300;
  uint64_t members = 0;
  for (int run = 0; run < 5; ++run) {
    const double start = now_seconds();
    members = f(values);
    best = std::min(best, now_seconds() - start);
  }
  std::printf("%-44s %8.1f M values/s  (%llu members)\n", name, values.size() / best / 1e6,
              static_cast<unsigned long long>(members));
}

[[gnu::noinline]] uint64_t ordered_set(const std::vector<Value>& values) {
  std::set<Value, ValueLess> members;
  for (const Value& v : values) members.insert(v);
  return members.size();
}

[[gnu::noinline]] uint64_t accumulator(const std::vector<Value>& values) {
  Accumulator acc(AggregateFunction::Count, true);
  for (const Value& v : values) (void)acc.update(v);
  return static_cast<uint64_t>(acc.finish().as_property().as_integer());
}

}  // namespace

int main() {
  std::mt19937_64 rng(7);
  std::vector<Value> integers, texts;
  for (int i = 0; i < 1'000'000; ++i) {
    const auto k = static_cast<int64_t>(rng() % 100'000);
    integers.push_back(Value::integer(k));
    texts.push_back(Value::string("person-" + std::to_string(k)));
  }
  report("ordered set, Integers", integers, ordered_set);
  report("count(DISTINCT x), Integers", integers, accumulator);
  report("ordered set, texts", texts, ordered_set);
  report("count(DISTINCT x), texts", texts, accumulator);
  std::vector<Value> remainders, maps;
  for (int64_t i = 1; i <= 1'000'000; ++i) {
    remainders.push_back(Value::integer(i % 50'000));
    maps.push_back(Value::map({{"a", Value::integer(i % 50'000)}}));
  }
  report("count(DISTINCT i % 50000)", remainders, accumulator);
  report("count(DISTINCT {a: i % 50000})", maps, accumulator);
  return 0;
}
