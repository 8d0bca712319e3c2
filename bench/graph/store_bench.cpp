// Store benchmark: builds a random graph with power-law degrees, then runs
// full scans and one-hop neighbourhood reads. Prints creation rates, read
// rates and resident memory per node and per relationship.
//
//   bench_store_bench [--nodes N] [--edges M] [--labels 0|1] [--props 0|1]
//                     [--uniform 0|1] [--seed S] [--batch N]
//                     [--keys N] [--graph 0|1]
//
// --batch N creates the relationships through create_edges, N at a time,
// instead of one create_edge call each.
//
// Defaults: 1,000,000 nodes (four labels, three properties each),
// 10,000,000 relationships of three types.
//
// Then the property key case: N nodes (--keys, default 100,000; 0 skips
// it) with one Integer property each, first all under the same key, then
// each under a key of its own (a schemaless graph); creation rate and bytes
// per node of both (heap). --graph 0 runs the key case alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"

using namespace kestravel;

namespace {

double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// Resident set size in bytes.
uint64_t rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4096;
}

struct Options {
  uint64_t nodes = 1'000'000;
  uint64_t edges = 10'000'000;
  bool labels = true;
  bool props = true;
  bool uniform = false;  // uniform endpoints instead of power-law ones
  uint64_t batch = 0;    // relationships per create_edges call; 0: create_edge
  uint64_t seed = 42;
  uint64_t keys = 100'000;  // nodes of the property key case; 0: none
  bool graph = true;        // the graph case
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    uint64_t v = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--nodes") o.nodes = v;
    else if (flag == "--edges") o.edges = v;
    else if (flag == "--labels") o.labels = v != 0;
    else if (flag == "--props") o.props = v != 0;
    else if (flag == "--seed") o.seed = v;
    else if (flag == "--uniform") o.uniform = v != 0;
    else if (flag == "--batch") o.batch = v;
    else if (flag == "--keys") o.keys = v;
    else if (flag == "--graph") o.graph = v != 0;
  }
  return o;
}

// Endpoint sampler with power-law weights (Chung-Lu style): node weights
// follow a Pareto law with exponent 2.3, capped at sqrt(total weight);
// endpoints are drawn proportionally to the weights.
class PowerLawSampler {
 public:
  PowerLawSampler(uint64_t n, std::mt19937_64& rng) : cumulative_(n) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> w(n);
    for (auto& x : w) x = std::pow(1.0 - u(rng), -1.0 / 1.3);  // Pareto, alpha 1.3 -> degree exponent 2.3
    double total = std::accumulate(w.begin(), w.end(), 0.0);
    double cap = std::sqrt(total) * 4;
    double run = 0;
    for (uint64_t i = 0; i < n; ++i) {
      run += std::min(w[i], cap);
      cumulative_[i] = run;
    }
  }
  uint64_t draw(std::mt19937_64& rng) const {
    std::uniform_real_distribution<double> u(0.0, cumulative_.back());
    double x = u(rng);
    return static_cast<uint64_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), x) -
                                 cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

// Heap bytes in use (small chunks and mapped ones): unlike the resident
// size, it also counts memory that an earlier case freed and a later one
// reuses.
uint64_t heap_bytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The column store's own figure, where the store has one.
template <typename Store>
double column_bytes(const Store& store) {
  if constexpr (requires { store.node_columns().heap_bytes(); }) {
    return static_cast<double>(store.node_columns().heap_bytes());
  } else {
    return -1;
  }
}

// N nodes with one Integer property each: all under the key "k", or each
// under a key of its own ("k_<i>").
void run_key_case(uint64_t n) {
  std::vector<std::string> own(n);
  for (uint64_t i = 0; i < n; ++i) own[i] = "k_" + std::to_string(i);
  const std::string shared = "k";
  double per_node[2] = {0, 0};
  for (int own_keys = 0; own_keys < 2; ++own_keys) {
    const uint64_t heap0 = heap_bytes();
    const uint64_t rss0 = rss_bytes();
    const double t0 = now_seconds();
    auto store = std::make_unique<GraphStore>();
    for (uint64_t i = 0; i < n; ++i) {
      NodeId id = store->create_node();
      (void)store->set_node_property("default", id, own_keys ? own[i] : shared,
                                     PropertyValue(static_cast<int64_t>(i)));
    }
    const double t1 = now_seconds();
    per_node[own_keys] = static_cast<double>(heap_bytes() - heap0) / static_cast<double>(n);
    const double columns = column_bytes(*store) / static_cast<double>(n);
    std::printf("keys:    %llu nodes, %-22s %.0f nodes/s, %.1f bytes/node heap, %.1f resident",
                static_cast<unsigned long long>(n), own_keys ? "a key of its own each:" : "one key for all:",
                static_cast<double>(n) / (t1 - t0), per_node[own_keys],
                static_cast<double>(rss_bytes() - rss0) / static_cast<double>(n));
    if (columns >= 0) std::printf(", of them columns %.1f", columns);
    std::printf("\n");
  }
  std::printf("keys:    own keys / one key: %.2fx bytes per node\n", per_node[1] / per_node[0]);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse(argc, argv);
  if (!opt.graph) {
    if (opt.keys > 0) run_key_case(opt.keys);
    return 0;
  }
  std::mt19937_64 rng(opt.seed);
  std::printf("store benchmark: %llu nodes, %llu relationships (%s), labels %s, node properties %s\n",
              static_cast<unsigned long long>(opt.nodes), static_cast<unsigned long long>(opt.edges),
              opt.uniform ? "uniform endpoints" : "power-law degrees", opt.labels ? "4" : "none",
              opt.props ? "3 per node" : "none");
  std::printf("sizeof Node %zu, Edge %zu, edge slot %zu, adjacency entry %zu\n", sizeof(Node),
              sizeof(Edge), sizeof(EdgeSlot), sizeof(AdjEntry));

  // Endpoints first, so that their memory is not counted against the store.
  PowerLawSampler sampler(opt.nodes, rng);
  std::vector<uint32_t> src(opt.edges), dst(opt.edges);
  std::vector<uint8_t> type(opt.edges);
  for (uint64_t i = 0; i < opt.edges; ++i) {
    src[i] = static_cast<uint32_t>(opt.uniform ? rng() % opt.nodes : sampler.draw(rng));
    dst[i] = static_cast<uint32_t>(opt.uniform ? rng() % opt.nodes : sampler.draw(rng));
    type[i] = static_cast<uint8_t>(rng() % 3);
  }
  const char* labels[] = {"Person", "Company", "City", "Item"};
  const char* types[] = {"KNOWS", "WORKS_AT", "LIKES"};
  const char* names[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};

  GraphStore store;
  const uint64_t rss0 = rss_bytes();
  double t0 = now_seconds();
  for (uint64_t i = 0; i < opt.nodes; ++i) {
    NodeId id = opt.labels ? store.create_node(labels[i % 4]) : store.create_node();
    if (opt.props) {
      (void)store.set_node_property("default", id, "age", PropertyValue(static_cast<int64_t>(i % 90)));
      (void)store.set_node_property("default", id, "name", PropertyValue(names[i % 8]));
      (void)store.set_node_property("default", id, "score", PropertyValue(static_cast<double>(i) * 0.5));
    }
  }
  double t1 = now_seconds();
  const uint64_t rss1 = rss_bytes();
  std::printf("nodes:   %.3f s, %.0f nodes/s, %.1f bytes/node resident\n", t1 - t0,
              static_cast<double>(opt.nodes) / (t1 - t0),
              static_cast<double>(rss1 - rss0) / static_cast<double>(opt.nodes));

  t0 = now_seconds();
  if (opt.batch == 0) {
    for (uint64_t i = 0; i < opt.edges; ++i) {
      (void)store.create_edge(NodeId{src[i] + 1ULL}, NodeId{dst[i] + 1ULL}, types[type[i]]);
    }
  } else {
    std::vector<GraphStore::NewEdge> batch;
    batch.reserve(opt.batch);
    for (uint64_t i = 0; i < opt.edges; i += opt.batch) {
      batch.clear();
      for (uint64_t k = i; k < std::min(opt.edges, i + opt.batch); ++k) {
        batch.push_back({NodeId{src[k] + 1ULL}, NodeId{dst[k] + 1ULL}, types[type[k]]});
      }
      (void)store.create_edges(batch);
    }
  }
  t1 = now_seconds();
  const uint64_t rss2 = rss_bytes();
  std::printf("rels:    %.3f s, %.0f rels/s, %.1f bytes/rel resident%s\n", t1 - t0,
              static_cast<double>(opt.edges) / (t1 - t0),
              static_cast<double>(rss2 - rss1) / static_cast<double>(opt.edges),
              opt.batch == 0 ? "" : " (create_edges batches)");
  std::printf("         table bytes (slots, adjacency, type and label sets): %.1f per rel\n",
              static_cast<double>(store.approximate_table_bytes()) / static_cast<double>(opt.edges));
  {
    const GraphStore::TableBytes t = store.table_bytes();
    const double per = 1.0 / static_cast<double>(opt.edges);
    std::printf("         per rel: edge slots %.1f, adjacency %.1f (%.2f entries), type index %.1f, "
                "catalog degrees %.1f\n",
                static_cast<double>(t.edge_slots) * per, static_cast<double>(t.adjacency) * per,
                static_cast<double>(t.adjacency_entries) * per,
                static_cast<double>(t.type_index) * per,
                static_cast<double>(store.catalog().degree_bytes()) * per);
  }
  size_t max_out = 0, max_in = 0;
  double sum_sq = 0;
  for (uint64_t i = 1; i <= opt.nodes; ++i) {
    const size_t out = store.out_degree(NodeId{i}), in = store.in_degree(NodeId{i});
    max_out = std::max(max_out, out);
    max_in = std::max(max_in, in);
    sum_sq += static_cast<double>(out) * out + static_cast<double>(in) * in;
  }
  // The mean length of the list an insertion lands in, over the whole build.
  std::printf("         max out-degree %zu, max in-degree %zu, mean list length at insertion %.0f\n",
              max_out, max_in, sum_sq / (4.0 * static_cast<double>(opt.edges)));

  // Full scans.
  t0 = now_seconds();
  uint64_t seen = 0, checksum = 0;
  store.for_each_node([&](const Node& n) {
    ++seen;
    checksum += n.properties().size();
  });
  t1 = now_seconds();
  std::printf("scan nodes:   %.0f nodes/s (%llu)\n", static_cast<double>(seen) / (t1 - t0),
              static_cast<unsigned long long>(seen));
  t0 = now_seconds();
  seen = 0;
  store.for_each_edge([&](const Edge& e) {
    ++seen;
    checksum += e.target.value;
  });
  t1 = now_seconds();
  std::printf("scan rels:    %.0f rels/s (%llu)\n", static_cast<double>(seen) / (t1 - t0),
              static_cast<unsigned long long>(seen));
  if (opt.labels) {
    t0 = now_seconds();
    auto people = store.nodes_by_label("Person");
    t1 = now_seconds();
    std::printf("label scan:   %.0f nodes/s (%zu)\n", static_cast<double>(people.size()) / (t1 - t0),
                people.size());
    t0 = now_seconds();
    auto knows = store.edges_by_type("KNOWS");
    t1 = now_seconds();
    std::printf("type scan:    %.0f rels/s (%zu)\n", static_cast<double>(knows.size()) / (t1 - t0),
                knows.size());
  }

  // One-hop reads from random start nodes: every outgoing entry, its
  // relationship record and the neighbour's record.
  std::vector<uint64_t> starts(1'000'000);
  for (auto& s : starts) s = rng() % opt.nodes + 1;
  t0 = now_seconds();
  uint64_t reads = 0;
  for (uint64_t s : starts) {
    for (const AdjEntry& entry : store.outgoing(NodeId{s})) {
      const Edge* e = store.get_edge(entry.edge);
      const Node* n = store.get_node(entry.neighbour);
      if (e != nullptr && n != nullptr) {
        ++reads;
        checksum += n->id.value + e->edge_type.name().size();
      }
    }
  }
  t1 = now_seconds();
  std::printf("1-hop reads:  %.0f neighbours/s (%llu neighbours from %zu starts, %.0f starts/s)\n",
              static_cast<double>(reads) / (t1 - t0), static_cast<unsigned long long>(reads),
              starts.size(), static_cast<double>(starts.size()) / (t1 - t0));
  t0 = now_seconds();
  reads = 0;
  for (uint64_t s : starts) {
    for (const AdjEntry& entry : store.outgoing(NodeId{s})) {
      ++reads;
      checksum += entry.neighbour.value;
    }
  }
  t1 = now_seconds();
  std::printf("adjacency:    %.0f entries/s (ids only)\n", static_cast<double>(reads) / (t1 - t0));
  t0 = now_seconds();
  uint64_t found = 0;
  for (uint64_t i = 0; i < 1'000'000; ++i) {
    uint64_t k = rng() % opt.edges;
    found += store.find_edge(NodeId{src[k] + 1ULL}, NodeId{dst[k] + 1ULL}).has_value();
  }
  t1 = now_seconds();
  std::printf("find_edge:    %.0f lookups/s (%llu found)\n", 1e6 / (t1 - t0),
              static_cast<unsigned long long>(found));
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
  if (opt.keys > 0) run_key_case(opt.keys);
  return 0;
}
