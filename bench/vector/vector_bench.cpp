// Vector index benchmark: insert rate, queries per second and recall@10 of
// the store's vector index, beside the HNSW library used directly on the
// same data in the same run.
//
//   bench_vector_bench [points] [dimensions] [queries] [uniform|clustered]
//                      [churn points]
//
// Defaults: 100,000 points of 128 dimensions (cosine), 1,000 queries, k = 10,
// components uniform in [-1, 1] (the hardest case for HNSW); "clustered"
// draws points and queries around 1,000 random centres instead, closer to
// real embeddings.
// then 50 more points beyond the first 100,000 (growth past the initial
// reservation); then churn: an index of [churn points] (default 50,000) of
// the same kind loses 80% of its vectors, one removal at a time, and takes
// a fifth as many writes again (adds and replacements), each write timed
// alone: the worst single write shows what a write may pay for rebuilding
// the graph; then the recall@10 of every metric on 20,000 x 64.
//
// The file builds against earlier versions of the vector index too (what
// they lack is left out), to compare them in the same session.
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vector/manager.h"

using kestravel::DistanceMetric;
using kestravel::NodeId;
using kestravel::VectorIndex;
using kestravel::VectorIndexManager;

namespace {

using Clock = std::chrono::steady_clock;
using Matrix = std::vector<std::vector<float>>;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's processor time. On a shared, busy machine it is the
// steadier measure of the code itself; wall time shows what a caller waits.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Stopwatch {
  Clock::time_point wall = Clock::now();
  double cpu = thread_cpu_seconds();
  double wall_seconds() const { return seconds_since(wall); }
  double cpu_seconds() const { return thread_cpu_seconds() - cpu; }
};

Matrix random_matrix(size_t rows, size_t dims, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  Matrix m(rows, std::vector<float>(dims));
  for (auto& row : m) {
    for (float& x : row) x = u(rng);
  }
  return m;
}

double exact_distance(DistanceMetric metric, const std::vector<float>& a,
                      const std::vector<float>& b) {
  double dot = 0, sa = 0, sb = 0, l2 = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double x = a[i], y = b[i];
    dot += x * y;
    sa += x * x;
    sb += y * y;
    l2 += (x - y) * (x - y);
  }
  switch (metric) {
    case DistanceMetric::L2:
      return std::sqrt(l2);
    case DistanceMetric::InnerProduct:
      return 1.0 - dot;
    case DistanceMetric::Cosine:
      break;
  }
  return 1.0 - dot / (std::sqrt(sa) * std::sqrt(sb));
}

// Ids (1-based rows) of the k exact nearest rows of `data` for every query.
std::vector<std::vector<uint64_t>> ground_truth(DistanceMetric metric, const Matrix& data,
                                                const Matrix& queries, size_t k) {
  std::vector<std::vector<uint64_t>> truth(queries.size());
  std::vector<std::pair<double, uint64_t>> all(data.size());
  for (size_t q = 0; q < queries.size(); ++q) {
    for (size_t i = 0; i < data.size(); ++i) all[i] = {exact_distance(metric, queries[q], data[i]), i + 1};
    std::partial_sort(all.begin(), all.begin() + static_cast<ptrdiff_t>(k), all.end());
    for (size_t j = 0; j < k; ++j) truth[q].push_back(all[j].second);
  }
  return truth;
}

double recall(const std::vector<std::vector<uint64_t>>& found,
              const std::vector<std::vector<uint64_t>>& truth, size_t k) {
  size_t hits = 0;
  for (size_t q = 0; q < truth.size(); ++q) {
    for (uint64_t id : found[q]) {
      hits += std::count(truth[q].begin(), truth[q].end(), id) > 0 ? 1 : 0;
    }
  }
  return static_cast<double>(hits) / static_cast<double>(truth.size() * k);
}

std::vector<float> normalised(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += static_cast<double>(x) * x;
  std::vector<float> out(v);
  if (s > 0) {
    double scale = 1.0 / std::sqrt(s);
    for (float& x : out) x = static_cast<float>(x * scale);
  }
  return out;
}

Matrix clustered_matrix(size_t rows, size_t dims, uint32_t seed) {
  Matrix centres = random_matrix(1000, dims, 7);  // shared by data and queries
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.15f);
  Matrix m(rows, std::vector<float>(dims));
  for (auto& row : m) {
    const auto& centre = centres[rng() % centres.size()];
    for (size_t i = 0; i < dims; ++i) row[i] = centre[i] + noise(rng);
  }
  return m;
}

struct SearchFigures {
  double qps = 0;
  double cpu_qps = 0;  // by processor time
  double recall = 0;
};

// Times of single writes: wall and processor time.
struct WriteTimes {
  size_t count = 0;
  size_t over_10ms = 0;  // by wall time
  double total = 0;
  double worst = 0;
  double cpu_total = 0;
  double cpu_worst = 0;
  void add(const Stopwatch& watch) {
    double seconds = watch.wall_seconds();
    double cpu = watch.cpu_seconds();
    ++count;
    total += seconds;
    worst = std::max(worst, seconds);
    cpu_total += cpu;
    cpu_worst = std::max(cpu_worst, cpu);
    if (seconds > 0.010) ++over_10ms;
  }
  void print(const char* what) const {
    std::printf("  %-9s %6zu  total %6.2f s (cpu %6.2f s)  worst single %8.1f ms (cpu %8.1f ms)"
                "  over 10 ms: %zu\n",
                what, count, total, cpu_total, 1000 * worst, 1000 * cpu_worst, over_10ms);
  }
};

// The rebuild counters of indexes that have them.
template <class Index>
void print_maintenance(const Index& index) {
  if constexpr (requires { index.maintenance(); }) {
    auto m = index.maintenance();
    std::printf("  graph rebuilds started %llu, finished %llu; most graph insertions in one write %zu\n",
                static_cast<unsigned long long>(m.rebuilds_started),
                static_cast<unsigned long long>(m.rebuilds_finished),
                m.most_in_one_write.insertions);
  }
}

}  // namespace

// The instruction set of the vector layer, where it tells (the template
// fallback loses to the real function when there is one).
namespace fallback {
template <class = void>
std::string_view vector_instruction_set() {
  return "not reported";
}
}  // namespace fallback
namespace probe {
using namespace kestravel;
using namespace fallback;
}  // namespace probe

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const size_t points = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const size_t dims = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 128;
  const size_t query_count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000;
  const bool clustered = argc > 4 && std::string(argv[4]) == "clustered";
  const size_t k = 10;
  const size_t extra = 50;
  const std::vector<size_t> breadths = {20, 64, 128, 256, 512, 1024};

  const size_t churn_points = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 50000;

  std::printf("vector benchmark: %zu x %zu cosine (%s), %zu queries, k = %zu\n", points, dims,
              clustered ? "clustered" : "uniform", query_count, k);
  std::printf("vector layer instruction set: %s\n",
              std::string(probe::vector_instruction_set()).c_str());
  Matrix data = clustered ? clustered_matrix(points + extra, dims, 1)
                          : random_matrix(points + extra, dims, 1);
  Matrix queries = clustered ? clustered_matrix(query_count, dims, 2)
                             : random_matrix(query_count, dims, 2);
  Matrix base(data.begin(), data.begin() + static_cast<ptrdiff_t>(points));

  auto start = Clock::now();
  auto truth = ground_truth(DistanceMetric::Cosine, base, queries, k);
  std::printf("exact neighbours computed in %.1f s\n\n", seconds_since(start));

  // --- the store's vector index -------------------------------------------
  VectorIndexManager manager;
  if (!manager.create_index("Doc", "embedding", dims, DistanceMetric::Cosine)) return 1;
  Stopwatch insert_watch;
  for (size_t i = 0; i < points; ++i) {
    auto added = manager.add_vector("Doc", "embedding", NodeId{i + 1}, data[i]);
    if (!added) {
      std::printf("add failed: %s\n", added.error().to_string().c_str());
      return 1;
    }
  }
  double ours_insert = insert_watch.wall_seconds();
  double ours_insert_cpu = insert_watch.cpu_seconds();
  auto index = manager.get_index("Doc", "embedding");

  auto run_ours = [&](size_t ef) {
    std::vector<std::vector<uint64_t>> found(queries.size());
    Stopwatch watch;
    for (size_t q = 0; q < queries.size(); ++q) {
      auto r = ef == 0 ? manager.search("Doc", "embedding", queries[q], k)
                       : index->search_with_ef(queries[q], k, ef);
      if (!r) continue;
      for (const auto& [node, distance] : *r) found[q].push_back(node.value);
    }
    double n = static_cast<double>(queries.size());
    return SearchFigures{n / watch.wall_seconds(), n / watch.cpu_seconds(), recall(found, truth, k)};
  };

  // --- the HNSW library directly, the usual way for cosine: unit vectors
  // under the inner-product space ----------------------------------------------
  hnswlib::InnerProductSpace space(dims);
  hnswlib::HierarchicalNSW<float> raw(&space, points + extra, VectorIndex::kM,
                                      VectorIndex::kEfConstruction);
  Matrix unit_base(points);
  for (size_t i = 0; i < points; ++i) unit_base[i] = normalised(data[i]);
  Stopwatch raw_watch;
  for (size_t i = 0; i < points; ++i) raw.addPoint(unit_base[i].data(), i + 1);
  double raw_insert = raw_watch.wall_seconds();
  double raw_insert_cpu = raw_watch.cpu_seconds();

  auto run_raw = [&](size_t ef) {
    std::vector<std::vector<uint64_t>> found(queries.size());
    raw.setEf(ef);
    Stopwatch watch;
    for (size_t q = 0; q < queries.size(); ++q) {
      std::vector<float> unit = normalised(queries[q]);
      auto r = raw.searchKnnCloserFirst(unit.data(), k);
      for (const auto& [distance, label] : r) found[q].push_back(label);
    }
    double n = static_cast<double>(queries.size());
    return SearchFigures{n / watch.wall_seconds(), n / watch.cpu_seconds(), recall(found, truth, k)};
  };

  std::printf("inserts/s (wall)   ours %10.0f   raw hnswlib %10.0f   (ours/raw %.2f)\n",
              points / ours_insert, points / raw_insert, raw_insert / ours_insert);
  std::printf("inserts/s (cpu)    ours %10.0f   raw hnswlib %10.0f   (ours/raw %.2f)\n",
              points / ours_insert_cpu, points / raw_insert_cpu, raw_insert_cpu / ours_insert_cpu);
  std::printf("\n%-18s %9s %9s %8s   %9s %9s %8s   %s\n", "search breadth", "ours q/s", "cpu q/s",
              "recall", "raw q/s", "cpu q/s", "recall", "raw/ours (cpu)");
  auto print_row = [](const char* label, const SearchFigures& ours, const SearchFigures& theirs) {
    std::printf("%-18s %9.0f %9.0f %8.4f   %9.0f %9.0f %8.4f   %.2f\n", label, ours.qps,
                ours.cpu_qps, ours.recall, theirs.qps, theirs.cpu_qps, theirs.recall,
                theirs.cpu_qps / ours.cpu_qps);
  };
  for (size_t ef : breadths) {
    SearchFigures ours = run_ours(ef);
    SearchFigures theirs = run_raw(ef);
    print_row(("ef " + std::to_string(ef)).c_str(), ours, theirs);
  }
  {
    size_t ef = std::max<size_t>(2 * k, VectorIndex::kMinSearchBreadth);
    SearchFigures ours = run_ours(0);
    SearchFigures theirs = run_raw(ef);
    print_row(("default (ef " + std::to_string(ef) + ")").c_str(), ours, theirs);
  }

  // --- growth past the first 100,000 points ---------------------------------
  for (size_t i = points; i < points + extra; ++i) {
    if (!manager.add_vector("Doc", "embedding", NodeId{i + 1}, data[i])) {
      std::printf("growth add failed at %zu\n", i);
      return 1;
    }
  }
  auto last = manager.search("Doc", "embedding", data[points + extra - 1], 1);
  std::printf("\nafter %zu more inserts: %zu vectors held; nearest to the last one: node %llu\n",
              extra, index->size(),
              last && !last->empty() ? static_cast<unsigned long long>((*last)[0].first.value) : 0ULL);

  // --- churn: remove most of a large index, then write -----------------------
  if (churn_points > 0) {
    const size_t removals = churn_points * 4 / 5;
    const size_t writes = churn_points / 5;
    std::printf("\nchurn: %zu x %zu cosine (%s): %zu removals, then %zu writes "
                "(half adds, half replacements)\n",
                churn_points, dims, clustered ? "clustered" : "uniform", removals, writes);
    Matrix rows = clustered ? clustered_matrix(churn_points + writes, dims, 11)
                            : random_matrix(churn_points + writes, dims, 11);
    VectorIndex churn(dims, DistanceMetric::Cosine);
    std::vector<ptrdiff_t> row_of_node(churn_points + writes + 1, -1);  // live node -> row
    Stopwatch build_watch;
    for (size_t i = 0; i < churn_points; ++i) {
      if (!churn.add(NodeId{i + 1}, rows[i])) return 1;
      row_of_node[i + 1] = static_cast<ptrdiff_t>(i);
    }
    std::printf("  built in %.1f s (cpu %.1f s)\n", build_watch.wall_seconds(),
                build_watch.cpu_seconds());
    std::mt19937 rng(13);
    std::vector<uint64_t> nodes(churn_points);
    for (size_t i = 0; i < churn_points; ++i) nodes[i] = i + 1;
    std::shuffle(nodes.begin(), nodes.end(), rng);
    WriteTimes removal_times, write_times;
    for (size_t r = 0; r < removals; ++r) {
      Stopwatch watch;
      churn.remove(NodeId{nodes[r]});
      removal_times.add(watch);
      row_of_node[nodes[r]] = -1;
    }
    std::vector<uint64_t> live(nodes.begin() + static_cast<ptrdiff_t>(removals), nodes.end());
    uint64_t next_node = churn_points + 1;
    for (size_t w = 0; w < writes; ++w) {
      size_t row = churn_points + w;
      uint64_t node = next_node;
      if (w % 2 == 1) node = live[rng() % live.size()];
      Stopwatch watch;
      // add replaces the vector of a node that has one.
      auto written = churn.add(NodeId{node}, rows[row]);
      write_times.add(watch);
      if (!written) return 1;
      if (w % 2 == 0) {
        live.push_back(node);
        ++next_node;
      }
      row_of_node[node] = static_cast<ptrdiff_t>(row);
    }
    removal_times.print("removals");
    write_times.print("writes");
    std::printf("  worst single write of all %.1f ms (cpu %.1f ms); all %zu writes %.2f s (cpu %.2f s)\n",
                1000 * std::max(removal_times.worst, write_times.worst),
                1000 * std::max(removal_times.cpu_worst, write_times.cpu_worst),
                removal_times.count + write_times.count, removal_times.total + write_times.total,
                removal_times.cpu_total + write_times.cpu_total);
    print_maintenance(churn);
    // Recall afterwards, against brute force over the live vectors.
    Matrix live_rows;
    std::vector<uint64_t> live_nodes;
    for (uint64_t node = 1; node < row_of_node.size(); ++node) {
      if (row_of_node[node] < 0) continue;
      live_rows.push_back(rows[static_cast<size_t>(row_of_node[node])]);
      live_nodes.push_back(node);
    }
    Matrix churn_queries(queries.begin(), queries.begin() + std::min<ptrdiff_t>(200, queries.size()));
    auto exact = ground_truth(DistanceMetric::Cosine, live_rows, churn_queries, k);
    for (auto& ids : exact) {
      for (auto& id : ids) id = live_nodes[id - 1];
    }
    std::vector<std::vector<uint64_t>> found(churn_queries.size());
    start = Clock::now();
    for (size_t q = 0; q < churn_queries.size(); ++q) {
      auto r = churn.search(churn_queries[q], k);
      if (!r) continue;
      for (const auto& [node, distance] : *r) found[q].push_back(node.value);
    }
    double s = seconds_since(start);
    std::printf("  afterwards: %zu vectors held; recall@10 %.4f at %.0f q/s (default breadth)\n",
                churn.size(), recall(found, exact, k), churn_queries.size() / s);
  }

  // --- recall of every metric on 20,000 x 64 --------------------------------
  if (clustered) return 0;
  std::printf("\nrecall@10, 20,000 x 64, 200 queries, default breadth:\n");
  Matrix small = random_matrix(20000, 64, 3);
  Matrix small_queries = random_matrix(200, 64, 4);
  for (auto metric : {DistanceMetric::Cosine, DistanceMetric::L2, DistanceMetric::InnerProduct}) {
    VectorIndex idx(64, metric);
    start = Clock::now();
    for (size_t i = 0; i < small.size(); ++i) (void)idx.add(NodeId{i + 1}, small[i]);
    double build = seconds_since(start);
    auto exact = ground_truth(metric, small, small_queries, k);
    std::vector<std::vector<uint64_t>> found(small_queries.size());
    start = Clock::now();
    for (size_t q = 0; q < small_queries.size(); ++q) {
      auto r = idx.search(small_queries[q], k);
      if (!r) continue;
      for (const auto& [node, distance] : *r) found[q].push_back(node.value);
    }
    double s = seconds_since(start);
    std::printf("  %-12s recall %.4f   %8.0f q/s   %8.0f inserts/s\n",
                std::string(kestravel::metric_name(metric)).c_str(), recall(found, exact, k),
                small_queries.size() / s, small.size() / build);
  }
  return 0;
}
