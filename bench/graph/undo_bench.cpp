// Undo benchmark: the writes of statements as the store records them, kept
// or taken back. Builds N nodes (label P, an Integer `v` in an index and a
// String `name` each), then times, each in one scope:
//   set      every node's `v` written, kept;
//   rollback every node's `v` written twice and `name` removed, taken back;
//   delete   every fifth node deleted, taken back.
//
//   bench_undo_bench [--nodes N]   (default 1,000,000)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "graph/store.h"

using namespace kestravel;

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t nodes = 1'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--nodes") == 0) nodes = std::strtoull(argv[i + 1], nullptr, 10);
  }
  GraphStore store;
  store.property_indexes()->create_index("P", "v");
  std::vector<NodeId> ids;
  ids.reserve(nodes);
  for (uint64_t i = 0; i < nodes; ++i) {
    auto id = store.create_node_with("default", std::vector<Label>{Label("P")},
                                     {{"v", PropertyValue(static_cast<int64_t>(i % 1000))},
                                      {"name", PropertyValue("node name " + std::to_string(i % 97))}});
    if (!id) return 1;
    ids.push_back(*id);
  }
  double start = now_seconds();
  {
    ChangeUndo scope = store.open_undo();
    for (NodeId id : ids) (void)store.set_node_property("default", id, "v", PropertyValue(int64_t{7}));
    scope.commit();
  }
  const double set = now_seconds() - start;
  start = now_seconds();
  {
    ChangeUndo scope = store.open_undo();
    for (NodeId id : ids) {
      (void)store.set_node_property("default", id, "v", PropertyValue(int64_t{-1}));
      (void)store.set_node_property("default", id, "v", PropertyValue(int64_t{-2}));
      (void)store.remove_node_property("default", id, "name");
    }
    scope.rollback();
  }
  const double rollback = now_seconds() - start;
  start = now_seconds();
  {
    ChangeUndo scope = store.open_undo();
    for (size_t i = 0; i < ids.size(); i += 5) (void)store.delete_node("default", ids[i]);
    scope.rollback();
  }
  const double removed = now_seconds() - start;
  std::printf("nodes %llu: set %.3f s, rollback %.3f s, delete %.3f s\n", static_cast<unsigned long long>(nodes),
              set, rollback, removed);
  return 0;
}
