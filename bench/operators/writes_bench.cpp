// Write operator benchmark: CREATE of nodes with 3 properties through
// per-row creation over an UNWIND of a list (UNWIND list AS x CREATE
// (:N {a: x, b: x * 2, c: 'name'})), and SET of one property on every node
// of a label (MATCH (n:N) SET n.v = 1), each pulled in batches of 1024 as
// the write executor pulls, printed in rows per second beside the store's
// own rates in the same run: bulk creation of the same nodes through
// GraphStore::create_node_with, and set_node_property over the same ids in
// the label scan's order. The operators run inside an undo scope, as the
// write executor runs every statement (the cost of recording the changes
// and of dropping the record at the end is in their figures); the store's
// own rates are without one.
//
//   bench_writes_bench [--nodes N] [--runs R]
//
// Defaults: 1,000,000 nodes, 3 runs on fresh stores; each figure is the
// best run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/operators/create.h"
#include "query/operators/scans.h"
#include "query/operators/set_remove.h"
#include "query/operators/unwind.h"

using namespace kestravel;

namespace {

constexpr std::string_view kGraph = "default";

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pulls the operator in batches of 1024 until its end; the rows seen.
uint64_t drain(PhysicalOperator& op, GraphStore& store) {
  uint64_t rows = 0;
  while (true) {
    BatchResult batch = op.next_batch_mut(store, kGraph, BATCH_SIZE);
    if (!batch) {
      std::fprintf(stderr, "error: %s\n", batch.error().to_string().c_str());
      std::exit(1);
    }
    if (!batch->has_value()) return rows;
    rows += (*batch)->rows.size();
  }
}

PropertyMap properties_of(int64_t x) {
  return {{"a", PropertyValue(x)}, {"b", PropertyValue(x * 2)}, {"c", PropertyValue("name")}};
}

// UNWIND [0 .. n-1] AS x CREATE (:N {a: x, b: x * 2, c: 'name'})
std::unique_ptr<PhysicalOperator> create_plan(uint64_t n) {
  PropertyValue::Array list;
  list.reserve(n);
  for (uint64_t i = 0; i < n; ++i) list.emplace_back(static_cast<int64_t>(i));
  auto unwind = std::make_unique<UnwindOperator>(Expression::literal(PropertyValue(std::move(list))), "x",
                                                 std::make_unique<SingleRowOperator>());
  CreateNodeSpec spec;
  spec.labels = {"N"};
  spec.properties = {{"c", PropertyValue("name")}};
  spec.computed_properties.emplace_back("a", Expression::variable("x"));
  spec.computed_properties.emplace_back(
      "b", Expression::binary(Expression::variable("x"), BinaryOperator::Mul, Expression::literal(PropertyValue(int64_t{2}))));
  return std::make_unique<PerRowCreateOperator>(std::move(unwind), std::vector<CreateNodeSpec>{std::move(spec)},
                                                std::vector<CreateEdgeSpec>{});
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t nodes = 1'000'000;
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--nodes") == 0) nodes = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  double bulk = 1e300, per_row = 1e300, set_op = 1e300, set_store = 1e300;
  const std::vector<Label> labels = {Label("N")};
  for (int run = 0; run < runs; ++run) {
    {
      GraphStore store;
      bulk = std::min(bulk, seconds_of([&] {
        for (uint64_t i = 0; i < nodes; ++i) (void)store.create_node_with(kGraph, labels, properties_of(static_cast<int64_t>(i)));
      }));
      // The ids in the label's order, the order in which a label scan
      // hands the nodes to SET.
      std::vector<NodeId> ids;
      ids.reserve(nodes);
      for (const Node* n : store.nodes_by_label("N")) ids.push_back(n->id);
      set_store = std::min(set_store, seconds_of([&] {
        for (NodeId id : ids) (void)store.set_node_property(kGraph, id, "v", PropertyValue(int64_t{1}));
      }));
    }
    GraphStore store;
    std::unique_ptr<PhysicalOperator> create = create_plan(nodes);
    uint64_t made = 0;
    per_row = std::min(per_row, seconds_of([&] {
      ChangeUndo statement = store.open_undo();
      made = drain(*create, store);
      statement.commit();
    }));
    if (made != nodes || store.label_node_count("N") != nodes) {
      std::fprintf(stderr, "created %llu rows\n", static_cast<unsigned long long>(made));
      return 1;
    }
    // The plan numbers its variable, as the planner does.
    auto layout = std::make_shared<SlotLayout>();
    layout->add("n");
    SetPropertyOperator set({SetItem{"n", "v", Expression::literal(PropertyValue(int64_t{1}))}},
                            std::make_unique<NodeScanOperator>("n", std::vector<std::string>{"N"}, layout), layout);
    uint64_t updated = 0;
    set_op = std::min(set_op, seconds_of([&] {
      ChangeUndo statement = store.open_undo();
      updated = drain(set, store);
      statement.commit();
    }));
    if (updated != nodes) return 1;
  }
  auto rate = [&](double s) { return static_cast<double>(nodes) / s; };
  std::printf("%-58s %14.0f rows/s\n", "CREATE (:N {a, b, c}) per row over UNWIND", rate(per_row));
  std::printf("%-58s %14.0f nodes/s\n", "  store create_node_with, same nodes (bulk)", rate(bulk));
  std::printf("%-58s %14.0f rows/s\n", "MATCH (n:N) SET n.v = 1", rate(set_op));
  std::printf("%-58s %14.0f nodes/s\n", "  store set_node_property, same ids in scan order", rate(set_store));
  return 0;
}
