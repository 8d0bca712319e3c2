// Operator benchmark: a label scan, the filter n.age > 30 over it, a
// one-hop expansion, a hash join of the label's scan with itself and a sort,
// pulled in batches of 1024 as the read executor pulls, each printed in rows
// per second beside a hand-written loop doing the same work in the same run
// (the label's ids; the age column found once; the outgoing lists with each
// relationship's record read; a hash map of the left ids probed with the
// right ids; std::sort of the same keys), and beside the evaluator testing
// row by row.
//
//   bench_operators_bench [--nodes N] [--hubs H] [--runs R] [--sort-rows S] [--only TEXT]
//
// --only runs just the figures whose name holds TEXT (for profiling one).
// Defaults: 2,000,000 nodes of the label, ages 0..59 (half pass), 5 runs,
// and for the expansion 200,000 further nodes (--hubs) with 10 outgoing
// relationships each and ages 0..59, expanded one hop, and two hops with
// c.age > 30 on the far node; each figure is the best run. Last, ORDER BY x over
// 1,000,000 rows (--sort-rows) binding random integers, beside std::sort
// of the same keys and beside the same rows sorted by hand (their keys
// read once, pairs of key and row sorted, the rows moved out in order),
// and the same keys in rows that also bind their row number;
// then ORDER BY t over rows binding random texts, beside std::sort of the
// same std::strings. Every sort's input (rows or bare keys) is made before
// each run and not measured.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/property_read.h"
#include "graph/store.h"
#include "query/eval/evaluator.h"
#include "query/operators/expand.h"
#include "query/operators/filter_project.h"
#include "query/operators/joins.h"
#include "query/operators/scans.h"
#include "query/operators/sort_limit.h"

using namespace kestravel;

namespace {

double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Rows per second of the best of `runs` runs of f, which returns its row
// count (printed, so the work is not dropped).
// Figures whose name holds this text (--only); all when empty.
std::string only;
// Where the loops leave what they compute, so that it is not dropped.
volatile uint64_t kept_sink = 0;

template <typename F>
void report(const char* name, uint64_t input_rows, int runs, F&& f) {
  if (!only.empty() && std::string_view(name).find(only) == std::string_view::npos) return;
  double best = 1e300;
  uint64_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    double start = now_seconds();
    rows = f();
    best = std::min(best, now_seconds() - start);
  }
  std::printf("%-44s %10.1f M input rows/s  (%llu rows out)\n", name, input_rows / best / 1e6,
              static_cast<unsigned long long>(rows));
}

// The same for work that needs fresh input every run: prepare() makes it
// before each run, outside the time measured, and f(input) is timed.
template <typename Prepare, typename F>
void report_prepared(const char* name, uint64_t input_rows, int runs, Prepare&& prepare, F&& f) {
  if (!only.empty() && std::string_view(name).find(only) == std::string_view::npos) return;
  double best = 1e300;
  uint64_t rows = 0;
  for (int i = 0; i < runs; ++i) {
    auto input = prepare();
    double start = now_seconds();
    rows = f(std::move(input));
    best = std::min(best, now_seconds() - start);
  }
  std::printf("%-44s %10.1f M input rows/s  (%llu rows out)\n", name, input_rows / best / 1e6,
              static_cast<unsigned long long>(rows));
}

// The hand-written loops' test: the age read from its column (found once
// by the caller), an Integer above 30.
bool age_over_30(const GraphStore& store, const Column* column, NodeId id) {
  const PropertyRead read = read_node_property(store, column, id, "age", nullptr);
  const int64_t* age = read.column_integer();
  return age != nullptr && *age > 30;
}

// The hand-written loops, each in a function of its own, so that each
// compiles on its own (as the operators do) whatever the rest of main()
// holds: inlined into main() their code, and their speed, followed
// unrelated changes elsewhere in the benchmark.
[[gnu::noinline]] uint64_t label_ids_loop(const GraphStore& store) {
  uint64_t kept = 0;
  const Column* column = store.node_columns().column("age");
  for (const Node* node : store.nodes_by_label("Person")) {
    kept += age_over_30(store, column, node->id);
  }
  return kept;
}

[[gnu::noinline]] uint64_t kept_ids_loop(const GraphStore& store, const std::vector<NodeId>& ids) {
  uint64_t kept = 0;
  const Column* column = store.node_columns().column("age");
  for (NodeId id : ids) {
    kept += age_over_30(store, column, id);
  }
  return kept;
}

[[gnu::noinline]] uint64_t records_loop(const GraphStore& store, const std::vector<NodeId>& hub_order) {
  uint64_t rows = 0;
  for (NodeId id : hub_order) {
    for (AdjEntry entry : store.outgoing(id)) rows += store.get_edge(entry.edge) != nullptr;
  }
  return rows;
}

[[gnu::noinline]] uint64_t type_tested_loop(const GraphStore& store, const std::vector<NodeId>& hub_order,
                                            const EdgeType& r_type) {
  uint64_t rows = 0;
  uint64_t neighbours = 0;
  for (NodeId id : hub_order) {
    for (AdjEntry entry : store.outgoing(id)) {
      const Edge* edge = store.get_edge(entry.edge);
      const bool kept = edge != nullptr && edge->edge_type.shares_text_with(r_type);
      rows += kept;
      neighbours += kept ? entry.neighbour.value : 0;
    }
  }
  kept_sink = neighbours;
  return rows;
}

[[gnu::noinline]] uint64_t id_set_loop(const GraphStore& store, const std::vector<NodeId>& hub_order) {
  const DenseIdSet<EdgeId>* r_ids = store.type_edge_ids("R");
  uint64_t rows = 0;
  uint64_t neighbours = 0;
  for (NodeId id : hub_order) {
    for (AdjEntry entry : store.outgoing(id)) {
      const bool kept = r_ids->contains(entry.edge);
      rows += kept;
      neighbours += kept ? entry.neighbour.value : 0;
    }
  }
  kept_sink = neighbours;
  return rows;
}

[[gnu::noinline]] uint64_t two_hops_loop(const GraphStore& store, const std::vector<NodeId>& hub_order) {
  uint64_t kept = 0;
  const Column* column = store.node_columns().column("age");
  for (NodeId id : hub_order) {
    for (AdjEntry first : store.outgoing(id)) {
      const Edge* hop = store.get_edge(first.edge);
      if (hop == nullptr) continue;
      for (AdjEntry second : store.outgoing(hop->target)) {
        const Edge* far = store.get_edge(second.edge);
        if (far == nullptr) continue;
        kept += age_over_30(store, column, far->target);
      }
    }
  }
  return kept;
}

// The sort's work by hand over the rows `source` hands out: the rows kept
// batch by batch where they arrive, each row's integer key read once, the
// (key, row) pairs put in order with std::sort (ties by arrival, as a
// stable sort leaves them), and the rows moved out in that order in
// batches of BATCH_SIZE, as the operator hands them on, each batch
// dropped as drain() drops it.
[[gnu::noinline]] uint64_t sort_rows_loop(PhysicalOperator& source, const GraphStore& store) {
  std::vector<std::vector<Record>> batches;
  while (true) {
    BatchResult batch = source.next_batch(store, BATCH_SIZE);
    if (!batch || !batch->has_value()) break;
    batches.push_back(std::move((*batch)->rows));
  }
  std::vector<std::pair<int64_t, size_t>> order;  // (key, arrival number)
  std::vector<Record*> arrival;
  for (std::vector<Record>& rows : batches) {
    for (Record& row : rows) {
      order.emplace_back(row.slot(0)->as_property().as_integer(), arrival.size());
      arrival.push_back(&row);
    }
  }
  std::sort(order.begin(), order.end());
  uint64_t rows = 0;
  for (size_t begin = 0; begin < order.size(); begin += BATCH_SIZE) {
    RecordBatch out;
    const size_t end = std::min(order.size(), begin + BATCH_SIZE);
    out.rows.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) out.rows.push_back(std::move(*arrival[order[i].second]));
    rows += out.rows.size();
  }
  return rows;
}

// The expansion (source)-[:R]->(target) over `input`.
ExpandOperator::Spec r_hop(std::string source, std::string target, OperatorPtr input) {
  ExpandOperator::Spec spec;
  spec.source_variable = std::move(source);
  spec.target_variable = std::move(target);
  spec.types = {"R"};
  spec.input = std::move(input);
  return spec;
}

uint64_t drain(PhysicalOperator& op, const GraphStore& store) {
  uint64_t rows = 0;
  while (true) {
    BatchResult batch = op.next_batch(store, BATCH_SIZE);
    if (!batch || !batch->has_value()) break;
    rows += (*batch)->rows.size();
  }
  return rows;
}

// Hands out prepared batches of rows, each moved out once, as a child of
// the sort: the input costs the sort nothing but taking the batches.
class BatchesOperator final : public PhysicalOperator {
 public:
  explicit BatchesOperator(std::vector<std::vector<Record>> batches) : batches_(std::move(batches)) {}
  RowResult next(const GraphStore& /*store*/) override { return end_of_rows(); }
  BatchResult next_batch(const GraphStore& /*store*/, size_t n) override {
    if (n == 0 || position_ >= batches_.size()) return end_of_batches();
    RecordBatch batch;
    batch.rows = std::move(batches_[position_++]);
    return std::optional<RecordBatch>(std::move(batch));
  }
  void reset() override {}
  bool is_mutating() const override { return false; }

 private:
  std::vector<std::vector<Record>> batches_;
  size_t position_ = 0;
};

// Copies of the rows in batches of BATCH_SIZE.
std::vector<std::vector<Record>> batches_of(const std::vector<Record>& rows) {
  std::vector<std::vector<Record>> batches;
  for (size_t begin = 0; begin < rows.size(); begin += BATCH_SIZE) {
    batches.emplace_back(rows.begin() + static_cast<ptrdiff_t>(begin),
                         rows.begin() + static_cast<ptrdiff_t>(std::min(rows.size(), begin + BATCH_SIZE)));
  }
  return batches;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t nodes = 2'000'000;
  int runs = 5;
  uint64_t hubs = 200'000;
  uint64_t sort_rows = 1'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--hubs") == 0) hubs = std::max<uint64_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--nodes") == 0) nodes = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--sort-rows") == 0) sort_rows = std::strtoull(argv[i + 1], nullptr, 10);
  }
  GraphStore store;
  for (uint64_t i = 0; i < nodes; ++i) {
    NodeId id = store.create_node("Person");
    (void)store.set_node_property("default", id, "age", PropertyValue(static_cast<int64_t>(i % 60)));
  }
  std::printf("%llu nodes of :Person, n.age in 0..59\n", static_cast<unsigned long long>(nodes));

  report("loop: label ids, column once, age > 30", nodes, runs, [&] { return label_ids_loop(store); });

  auto layout = std::make_shared<SlotLayout>();
  layout->add("n");
  report("NodeScan :Person", nodes, runs, [&] {
    NodeScanOperator scan("n", {"Person"}, layout);
    return drain(scan, store);
  });

  Expression predicate =
      Expression::binary(Expression::property("n", "age"), BinaryOperator::Gt, Expression::literal(int64_t{30}));
  report("Filter n.age > 30 over NodeScan :Person", nodes, runs, [&] {
    FilterOperator filter(predicate, std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"Person"}, layout),
                          layout);
    return drain(filter, store);
  });

  // The same with the candidates collected before the runs (a scan keeps
  // them across reset()): the per-row cost alone.
  NodeScanOperator kept_scan("n", {"Person"}, layout);
  drain(kept_scan, store);
  report("NodeScan :Person, candidates kept", nodes, runs, [&] {
    kept_scan.reset();
    return drain(kept_scan, store);
  });
  FilterOperator kept_filter(predicate, std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"Person"}, layout),
                             layout);
  drain(kept_filter, store);
  report("Filter n.age > 30, candidates kept", nodes, runs, [&] {
    kept_filter.reset();
    return drain(kept_filter, store);
  });
  std::vector<NodeId> ids;
  for (const Node* node : store.nodes_by_label("Person")) ids.push_back(node->id);
  report("loop: kept ids, column once, age > 30", nodes, runs, [&] { return kept_ids_loop(store, ids); });

  report("evaluator row by row over NodeScan :Person", nodes, runs, [&] {
    NodeScanOperator scan("n", {"Person"}, layout);
    uint64_t kept = 0;
    while (true) {
      BatchResult batch = scan.next_batch(store, BATCH_SIZE);
      if (!batch || !batch->has_value()) break;
      for (const Record& row : (*batch)->rows) kept += evaluate_predicate(predicate, row, store).value_or(false);
    }
    return kept;
  });

  // One-hop expansion: (a:Hub)-[:R]->(b), counted in output rows.
  std::vector<NodeId> hub_ids;
  for (uint64_t i = 0; i < hubs; ++i) {
    hub_ids.push_back(store.create_node("Hub"));
    (void)store.set_node_property("default", hub_ids.back(), "age", PropertyValue(static_cast<int64_t>(i % 60)));
  }
  std::vector<GraphStore::NewEdge> edges;
  for (uint64_t i = 0; i < hubs; ++i) {
    for (uint64_t j = 1; j <= 10; ++j) edges.push_back({hub_ids[i], hub_ids[(i + j * 7919) % hubs], "R"});
  }
  (void)store.create_edges(edges);
  std::printf("%llu nodes of :Hub, 10 outgoing :R each, c.age in 0..59\n", static_cast<unsigned long long>(hubs));
  const uint64_t hops = hubs * 10;
  // In the label's order, as the scan yields the nodes.
  std::vector<NodeId> hub_order;
  for (const Node* node : store.nodes_by_label("Hub")) hub_order.push_back(node->id);
  report("loop: outgoing lists in label order, records", hops, runs, [&] { return records_loop(store, hub_order); });
  // The same walk doing the operator's work: the type tested (by handle,
  // as the operator compares it) and the neighbour taken.
  const EdgeType r_type = store.get_edge((*store.outgoing(hub_order.front()).begin()).edge)->edge_type;
  report("loop: same, type tested, neighbour taken", hops, runs, [&] { return type_tested_loop(store, hub_order, r_type); });
  // The same again with the type tested in the type's id set, the
  // relationship records left unread, as the expansion does when it binds
  // no relationship.
  report("loop: same, type from its id set, no records", hops, runs, [&] { return id_set_loop(store, hub_order); });
  auto expand_layout = std::make_shared<SlotLayout>();
  expand_layout->add("a");
  expand_layout->add("b");
  ExpandOperator expand(
      r_hop("a", "b", std::make_unique<NodeScanOperator>("a", std::vector<std::string>{"Hub"}, expand_layout)),
      expand_layout);
  drain(expand, store);
  report("Expand (a:Hub)-[:R]->(b), scan candidates kept", hops, runs, [&] {
    expand.reset();
    return drain(expand, store);
  });

  // Two-hop expansion with a filter on the far node:
  // (a:Hub)-[:R]->(b)-[:R]->(c) WHERE c.age > 30, counted in two-hop paths
  // (the filter's input rows), beside the same walk by hand with the age
  // column found once.
  const uint64_t two_hops = hops * 10;
  report("loop: two hops in label order, c.age > 30", two_hops, runs, [&] { return two_hops_loop(store, hub_order); });
  auto two_hop_layout = std::make_shared<SlotLayout>();
  two_hop_layout->add("a");
  two_hop_layout->add("b");
  two_hop_layout->add("c");
  auto first_hop = std::make_unique<ExpandOperator>(
      r_hop("a", "b", std::make_unique<NodeScanOperator>("a", std::vector<std::string>{"Hub"}, two_hop_layout)),
      two_hop_layout);
  auto second_hop = std::make_unique<ExpandOperator>(r_hop("b", "c", std::move(first_hop)), two_hop_layout);
  FilterOperator two_hop_filter(
      Expression::binary(Expression::property("c", "age"), BinaryOperator::Gt, Expression::literal(int64_t{30})),
      std::move(second_hop), two_hop_layout);
  drain(two_hop_filter, store);
  report("Filter c.age > 30 over two Expands, kept", two_hops, runs, [&] {
    two_hop_filter.reset();
    return drain(two_hop_filter, store);
  });

  // Hash join of NodeScan :Person with itself on n, counted in input rows
  // (both sides); every left row matches one right row.
  report("loop: hash map of ids, probed with ids", 2 * nodes, runs, [&] {
    absl::flat_hash_map<uint64_t, uint64_t> table;
    for (const Node* node : store.nodes_by_label("Person")) ++table[node->id.value];
    uint64_t rows = 0;
    for (const Node* node : store.nodes_by_label("Person")) {
      auto found = table.find(node->id.value);
      if (found != table.end()) rows += found->second;
    }
    return rows;
  });
  // The same over the scans' rows: the left rows kept, indexed by node id,
  // and each right row combined with its match into a new row.
  report("loop: hash join of the scans' rows by id", 2 * nodes, runs, [&] {
    NodeScanOperator left("n", {"Person"}, layout);
    NodeScanOperator right("n", {"Person"}, layout);
    std::vector<Record> kept;
    absl::flat_hash_map<uint64_t, size_t> table;
    while (true) {
      BatchResult batch = left.next_batch(store, BATCH_SIZE);
      if (!batch || !batch->has_value()) break;
      for (Record& row : (*batch)->rows) {
        table.emplace(row.slot(0)->node_id().value, kept.size());
        kept.push_back(std::move(row));
      }
    }
    uint64_t rows = 0;
    while (true) {
      BatchResult batch = right.next_batch(store, BATCH_SIZE);
      if (!batch || !batch->has_value()) break;
      std::vector<Record> out;
      for (const Record& row : (*batch)->rows) {
        auto found = table.find(row.slot(0)->node_id().value);
        if (found == table.end()) continue;
        Record combined = kept[found->second];
        combined.set_slot(0, *row.slot(0));
        out.push_back(std::move(combined));
      }
      rows += out.size();
    }
    return rows;
  });
  report("HashJoin on n, NodeScan :Person twice", 2 * nodes, runs, [&] {
    HashJoinOperator join(std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"Person"}, layout),
                          std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"Person"}, layout),
                          {"n"}, layout);
    return drain(join, store);
  });

  // ORDER BY x over rows binding random integers, beside std::sort of the
  // same keys, and beside the same rows sorted by hand. The sort and the
  // hand-written loop are handed the same rows in batches made before each
  // run (not measured); both read the keys from the rows and hand every
  // row out in order. std::sort sorts a copy of the bare keys.
  auto sort_layout = std::make_shared<SlotLayout>();
  sort_layout->add("x");
  std::vector<Record> sort_input;
  std::vector<int64_t> sort_keys;
  std::mt19937_64 rng(42);
  for (uint64_t i = 0; i < sort_rows; ++i) {
    const auto key = static_cast<int64_t>(rng() % 1'000'000'000);
    Record row(sort_layout);
    row.set_slot(0, Value::integer(key));
    sort_input.push_back(std::move(row));
    sort_keys.push_back(key);
  }
  std::printf("%llu rows binding x to random integers\n", static_cast<unsigned long long>(sort_rows));
  report_prepared("std::sort of the same keys", sort_rows, runs, [&] { return sort_keys; }, [&](auto keys) {
    std::sort(keys.begin(), keys.end());
    return static_cast<uint64_t>(keys.empty() || keys.front() >= 0 ? keys.size() : 0);
  });
  auto prepare = [&] { return batches_of(sort_input); };
  report_prepared("loop: rows sorted by their keys", sort_rows, runs, prepare, [&](auto batches) {
    BatchesOperator source(std::move(batches));
    return sort_rows_loop(source, store);
  });
  report_prepared("Sort ORDER BY x", sort_rows, runs, prepare, [&](auto batches) {
    SortOperator sort({SortItem{Expression::variable("x"), true}}, std::make_unique<BatchesOperator>(std::move(batches)),
                      sort_layout);
    return drain(sort, store);
  });
  // The same keys in rows that also bind their row number, so that every
  // row is read from where it is held and copied out.
  auto pair_layout = std::make_shared<SlotLayout>();
  pair_layout->add("x");
  pair_layout->add("i");
  std::vector<Record> pair_input;
  for (uint64_t i = 0; i < sort_rows; ++i) {
    Record row(pair_layout);
    row.set_slot(0, Value::integer(sort_keys[i]));
    row.set_slot(1, Value::integer(static_cast<int64_t>(i)));
    pair_input.push_back(std::move(row));
  }
  report_prepared("Sort ORDER BY x, rows binding x and i", sort_rows, runs, [&] { return batches_of(pair_input); },
                  [&](auto batches) {
                    SortOperator sort({SortItem{Expression::variable("x"), true}},
                                      std::make_unique<BatchesOperator>(std::move(batches)), pair_layout);
                    return drain(sort, store);
                  });
  pair_input = {};

  // ORDER BY t over rows binding random texts of 4 to 24 lower-case
  // letters (those of up to 14 bytes held in the value, the others on the
  // heap), beside std::sort of the same std::strings; each side is handed
  // its own copy of the input, made before each run, and drops its sorted
  // output inside the run.
  auto text_layout = std::make_shared<SlotLayout>();
  text_layout->add("t");
  std::vector<Record> text_input;
  std::vector<std::string> texts;
  for (uint64_t i = 0; i < sort_rows; ++i) {
    std::string text(4 + rng() % 21, 'a');
    for (char& c : text) c = static_cast<char>('a' + rng() % 26);
    Record row(text_layout);
    row.set_slot(0, Value::string(text));
    text_input.push_back(std::move(row));
    texts.push_back(std::move(text));
  }
  std::printf("%llu rows binding t to random texts of 4 to 24 letters\n", static_cast<unsigned long long>(sort_rows));
  report_prepared("std::sort of the same std::strings", sort_rows, runs, [&] { return texts; }, [&](auto copy) {
    std::sort(copy.begin(), copy.end());
    return static_cast<uint64_t>(copy.size());
  });
  report_prepared("Sort ORDER BY t (texts)", sort_rows, runs, [&] { return batches_of(text_input); }, [&](auto batches) {
    SortOperator sort({SortItem{Expression::variable("t"), true}}, std::make_unique<BatchesOperator>(std::move(batches)),
                      text_layout);
    return drain(sort, store);
  });
  return 0;
}
