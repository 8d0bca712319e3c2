#include "vector/manager.h"
#include "index/schema_epoch.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>

#include <absl/hash/hash.h>

#include "vector/hnsw.h"
#include "graph/message_text.h"

namespace kestravel {

// ---------------------------------------------------------------------------
// Names and errors

std::string_view metric_name(DistanceMetric metric) {
  switch (metric) {
    case DistanceMetric::L2:
      return "L2";
    case DistanceMetric::Cosine:
      return "Cosine";
    case DistanceMetric::InnerProduct:
      return "InnerProduct";
  }
  return "Cosine";
}

float similarity_score(DistanceMetric metric, float distance) {
  if (metric == DistanceMetric::L2) return 1.0f / (1.0f + distance);
  return std::min(1.0f, std::max(0.0f, 1.0f - distance));
}

std::optional<DistanceMetric> parse_metric(std::string_view name) {
  std::string lower;
  lower.reserve(name.size());
  for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "l2" || lower == "euclidean") return DistanceMetric::L2;
  if (lower == "cosine") return DistanceMetric::Cosine;
  if (lower == "innerproduct" || lower == "dot" || lower == "ip") return DistanceMetric::InnerProduct;
  return std::nullopt;
}

VectorIndexError VectorIndexError::index_error(std::string message) {
  VectorIndexError e;
  e.kind_ = Kind::IndexError;
  e.message_ = std::move(message);
  return e;
}

VectorIndexError VectorIndexError::io_error(std::string message) {
  VectorIndexError e;
  e.kind_ = Kind::IoError;
  e.message_ = std::move(message);
  return e;
}

VectorIndexError VectorIndexError::out_of_memory() {
  VectorIndexError e;
  e.kind_ = Kind::OutOfMemory;
  return e;
}

VectorIndexError VectorIndexError::dimension_mismatch(uint64_t expected, uint64_t got) {
  VectorIndexError e;
  e.kind_ = Kind::DimensionMismatch;
  e.expected_ = expected;
  e.got_ = got;
  return e;
}

std::string VectorIndexError::to_string() const {
  switch (kind_) {
    case Kind::IndexError:
      return "Index error: " + message_;
    case Kind::IoError:
      return "IO error: " + message_;
    case Kind::DimensionMismatch:
      return "Dimension mismatch: expected " + std::to_string(expected_) + ", got " +
             std::to_string(got_);
    case Kind::OutOfMemory:
      return "Out of memory";
  }
  return message_;
}

// ---------------------------------------------------------------------------
// Values as vectors

bool is_vector_value(const PropertyValue& value) {
  if (value.is_vector()) return true;
  if (!value.is_array()) return false;
  return std::all_of(value.as_array().begin(), value.as_array().end(),
                     [](const PropertyValue& e) { return e.is_integer() || e.is_float(); });
}

std::optional<std::vector<float>> vector_from_value(const PropertyValue& value) {
  if (value.is_vector()) return value.as_vector();
  if (!is_vector_value(value)) return std::nullopt;
  std::vector<float> out;
  out.reserve(value.as_array().size());
  for (const PropertyValue& e : value.as_array()) {
    out.push_back(e.is_integer() ? static_cast<float>(e.as_integer())
                                 : static_cast<float>(e.as_float()));
  }
  return out;
}

// ---------------------------------------------------------------------------
// VectorIndex

namespace {

HnswGraph::Distance graph_distance(DistanceMetric metric) {
  switch (metric) {
    case DistanceMetric::L2:
      return HnswGraph::Distance::SquaredL2;
    case DistanceMetric::InnerProduct:
      return HnswGraph::Distance::InnerProduct;
    case DistanceMetric::Cosine:
      break;
  }
  return HnswGraph::Distance::UnitCosine;
}

std::optional<VectorIndexError> check_finite(std::span<const float> v) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) {
      return VectorIndexError::index_error("vector component " + std::to_string(i) +
                                           " is not a finite number");
    }
  }
  return std::nullopt;
}

// The vector as the graph stores it: unit length for cosine (a zero vector
// stays zero, at distance 1 from everything), unchanged otherwise.
std::span<const float> prepared(DistanceMetric metric, std::span<const float> v,
                                std::vector<float>& buffer) {
  if (metric != DistanceMetric::Cosine) return v;
  double sum = 0.0;
  for (float x : v) sum += static_cast<double>(x) * static_cast<double>(x);
  buffer.assign(v.begin(), v.end());
  if (sum > 0.0) {
    double scale = 1.0 / std::sqrt(sum);
    for (float& x : buffer) x = static_cast<float>(static_cast<double>(x) * scale);
  }
  return buffer;
}

// hnsw.cpp may be compiled for a newer instruction set than this file
// (cmake/VectorIsa.cmake). Configure made sure that the build machine runs
// it; in case the build has moved since, no graph is created (so none of that
// code runs) on a processor without it: an error instead of a crash. The
// features are those configure checks for each level.
const std::optional<std::string>& graph_code_unsupported() {
  static const std::optional<std::string> problem = []() -> std::optional<std::string> {
    bool supported = true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    switch (HnswGraph::kInstructionSet) {
      case HnswGraph::InstructionSet::AVX512:
        supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
        break;
      case HnswGraph::InstructionSet::AVX2:
        supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("popcnt");
        break;
      case HnswGraph::InstructionSet::Baseline:
        break;
    }
#endif
    if (supported) return std::nullopt;
    return "the vector index code was built for " + std::string(vector_instruction_set()) +
           ", which this processor lacks; configure the build again on this machine "
           "(KESTRAVEL_VECTOR_ISA=AUTO picks what it runs)";
  }();
  return problem;
}

}  // namespace

std::string_view vector_instruction_set() {
  switch (HnswGraph::kInstructionSet) {
    case HnswGraph::InstructionSet::AVX512:
      return "AVX-512 (x86-64-v4)";
    case HnswGraph::InstructionSet::AVX2:
      return "AVX2 (x86-64-v3)";
    case HnswGraph::InstructionSet::Baseline:
      break;
  }
  return "baseline";
}

VectorIndex::VectorIndex(uint64_t dimensions, DistanceMetric metric)
    : dimensions_(dimensions), metric_(metric) {}

VectorIndex::~VectorIndex() = default;

size_t VectorIndex::size() const {
  std::shared_lock lock(mutex_);
  return live_;
}

uint64_t VectorIndex::total_added() const {
  std::shared_lock lock(mutex_);
  return next_point_;
}

size_t VectorIndex::rebuild_threshold(size_t live) { return std::max(kRebuildMinDeleted, live + 1); }

bool VectorIndex::contains(NodeId node) const {
  std::shared_lock lock(mutex_);
  auto it = node_point_.find(node);
  return it != node_point_.end() && it->second != kNoPoint;
}

VectorIndex::Maintenance VectorIndex::maintenance() const {
  std::shared_lock lock(mutex_);
  Maintenance m = maintenance_;
  m.rebuilding = next_graph_ != nullptr;
  m.graph_points = graph_ ? graph_->point_count() : 0;
  m.graph_deleted = graph_ ? graph_->deleted_count() : 0;
  m.graph_vectors = graph_ ? graph_->vector_count() : 0;
  m.all_points = m.graph_points + (next_graph_ ? next_graph_->point_count() : 0);
  for (const auto& kept : kept_graphs_) m.all_points += kept->point_count();
  return m;
}

// Each write: graphs that it let go of are freed after the lock is released
// (declared before the lock, they go after it).

std::expected<void, VectorIndexError> VectorIndex::add(NodeId node, std::span<const float> vector, uint32_t scope) {
  Retired retired;
  Retired finished;
  std::unique_lock lock(mutex_);
  const uint64_t seen = HnswGraph::points_looked_at();
  auto result = add_locked(node, vector, scope, retired);
  finished = finish_write_locked(seen);
  return result;
}

size_t VectorIndex::remove(NodeId node, bool keep) {
  Retired retired;
  std::unique_lock lock(mutex_);
  const uint64_t seen = HnswGraph::points_looked_at();
  size_t removed = remove_locked(node, keep);
  // A removal with `keep` takes no rebuild step (which would allocate): the
  // scope's end takes it.
  if (!keep) {
    retired = finish_write_locked(seen);
    return removed;
  }
  if (removed != 0) ++owed_steps_;
  record_write_locked(seen);
  return removed;
}

std::optional<uint64_t> VectorIndex::point_of(NodeId node) const noexcept {
  std::shared_lock lock(mutex_);
  auto it = node_point_.find(node);
  if (it == node_point_.end() || it->second == kNoPoint) return std::nullopt;
  return it->second;
}

bool VectorIndex::marked_locked(const HnswGraph* graph) const noexcept {
  return graph != nullptr && std::any_of(marks_.begin(), marks_.end(), [&](const ScopeMark& m) {
           return m.graph == graph || m.next_graph == graph;
         });
}

void VectorIndex::mark_scopes_locked(uint32_t scope) {
  // The room first: for the marks, and for setting aside every graph they
  // may name (two each).
  marks_.reserve(scope);
  kept_graphs_.reserve(2 * static_cast<size_t>(scope));
  const size_t before = marks_.size();
  auto forget = [&](const ScopeMark& m) {
    if (m.graph) m.graph->forget_mark();
    if (m.next_graph) m.next_graph->forget_mark();
  };
  try {
    while (marks_.size() < scope) {
      ScopeMark m{nullptr, nullptr, rebuild_cursor_, rebuild_retry_deleted_};
      if (graph_) {
        graph_->mark();
        m.graph = graph_.get();
      }
      if (next_graph_) {
        try {
          next_graph_->mark();
        } catch (...) {
          forget(m);
          throw;
        }
        m.next_graph = next_graph_.get();
      }
      marks_.push_back(m);
    }
  } catch (...) {
    for (; marks_.size() > before; marks_.pop_back()) forget(marks_.back());
    throw;
  }
}

void VectorIndex::let_go_locked(std::unique_ptr<HnswGraph>& graph, std::unique_ptr<HnswGraph>& retired) noexcept {
  if (!graph) return;
  if (marked_locked(graph.get())) {
    // Distinct graphs a mark names: at most two per mark, with room made.
    assert(kept_graphs_.size() < kept_graphs_.capacity());
    kept_graphs_.push_back(std::move(graph));
    return;
  }
  assert(!retired);
  retired = std::move(graph);
}

std::unique_ptr<HnswGraph> VectorIndex::take_graph_locked(HnswGraph* graph) noexcept {
  if (graph == nullptr) return nullptr;
  if (graph_.get() == graph) return std::move(graph_);
  if (next_graph_.get() == graph) return std::move(next_graph_);
  auto kept = std::find_if(kept_graphs_.begin(), kept_graphs_.end(), [&](const auto& g) { return g.get() == graph; });
  assert(kept != kept_graphs_.end());
  if (kept == kept_graphs_.end()) return nullptr;
  std::unique_ptr<HnswGraph> out = std::move(*kept);
  kept_graphs_.erase(kept);
  return out;
}

void VectorIndex::empty_graph_locked(Retired& retired) noexcept {
  assert(graph_ && live_ == 0 && !marked_locked(graph_.get()));
  if (next_graph_) ++maintenance_.rebuilds_finished;
  let_go_locked(next_graph_, retired.next_graph);
  rebuild_retry_deleted_ = 0;
  if (graph_->capacity() <= HnswGraph::kInitialCapacity) {
    graph_->clear();
  } else {
    retired.graph = std::move(graph_);
  }
}

void VectorIndex::restore(NodeId node, std::optional<uint64_t> point) noexcept {
  std::unique_lock lock(mutex_);
  // Recorded on every way out, under the lock.
  struct Recorded {
    VectorIndex& index;
    const uint64_t seen = HnswGraph::points_looked_at();
    ~Recorded() { index.record_write_locked(seen); }
  } recorded{*this};
  ++owed_steps_;
  // Every node the replay restores had its entry when the scope began, and
  // the writes with `keep` since left it (kNoPoint, not erased): so the
  // entry is set in place and the map never grows here.
  auto it = node_point_.find(node);
  if (it != node_point_.end() && it->second != kNoPoint) {
    if (point && it->second == *point) return;
    drop_point_locked(it->second);
    it->second = kNoPoint;
  }
  if (!point) return;
  assert(it != node_point_.end());
  if (it == node_point_.end()) return;
  // The point is searchable again where it was when the scope first changed
  // the node: in the serving graph (and a rebuild's) when the scope added
  // nothing here, else in the graphs the scope marked, which close_scope()
  // brings back.
  if (graph_ && graph_->unmark_deleted(*point)) ++live_;
  if (next_graph_) (void)next_graph_->unmark_deleted(*point);
  if (!marks_.empty()) {
    const ScopeMark& m = marks_.back();
    if (m.graph && m.graph != graph_.get()) (void)m.graph->unmark_deleted(*point);
    if (m.next_graph && m.next_graph != graph_.get() && m.next_graph != next_graph_.get()) {
      (void)m.next_graph->unmark_deleted(*point);
    }
  }
  it->second = *point;
}

void VectorIndex::close_scope(uint32_t scope, bool rolled_back) noexcept {
  // Graphs let go of here are freed after the lock, but those no mark keeps
  // aside any more are freed under it (the store's writer holds the store
  // alone meanwhile: no search of it waits).
  std::unique_ptr<HnswGraph> gone_graph;
  std::unique_ptr<HnswGraph> gone_next_graph;
  std::unique_lock lock(mutex_);
  const uint64_t seen = HnswGraph::points_looked_at();
  // The outermost scope rolled back leaves the index as it found it, with
  // no rebuild step owed (every one was owed by its writes, or by the
  // rollback itself): release_kept() then takes none, which could let a
  // rebuilt graph take over and answer otherwise.
  if (rolled_back && scope == 1) owed_steps_ = 0;
  // A scope that added nothing here has no mark (and the marks of the
  // scopes it encloses have ended).
  if (scope == 0 || marks_.size() < scope) return;
  assert(marks_.size() == scope);
  const ScopeMark m = marks_.back();
  marks_.pop_back();
  if (rolled_back) {
    std::unique_ptr<HnswGraph> serving = take_graph_locked(m.graph);
    std::unique_ptr<HnswGraph> rebuilding = take_graph_locked(m.next_graph);
    // Made since: let go of (kept aside while an enclosing scope's mark
    // names one).
    let_go_locked(graph_, gone_graph);
    let_go_locked(next_graph_, gone_next_graph);
    if (serving) serving->revert();
    if (rebuilding) rebuilding->revert();
    graph_ = std::move(serving);
    next_graph_ = std::move(rebuilding);
    rebuild_cursor_ = m.rebuild_cursor;
    rebuild_retry_deleted_ = m.rebuild_retry_deleted;
    live_ = graph_ ? graph_->point_count() - graph_->deleted_count() : 0;
  } else {
    if (m.graph) m.graph->forget_mark();
    if (m.next_graph) m.next_graph->forget_mark();
  }
  std::erase_if(kept_graphs_, [&](const auto& g) { return !marked_locked(g.get()); });
  record_write_locked(seen);
  // The serving graph holds every live point, once.
  assert(!graph_ || graph_->point_count() - graph_->deleted_count() == live_);
}

void VectorIndex::release_kept() noexcept {
  std::vector<std::unique_ptr<HnswGraph>> kept;
  Retired retired;  // freed after the lock
  std::unique_lock lock(mutex_);
  const uint64_t seen = HnswGraph::points_looked_at();
  // Every scope has closed (close_scope() ended its mark).
  assert(marks_.empty());
  for (; !marks_.empty(); marks_.pop_back()) {
    if (marks_.back().graph) marks_.back().graph->forget_mark();
    if (marks_.back().next_graph) marks_.back().next_graph->forget_mark();
  }
  kept.swap(kept_graphs_);
  for (auto it = node_point_.begin(); it != node_point_.end();) {
    auto here = it++;
    if (here->second == kNoPoint) node_point_.erase(here);
  }
  // Nothing live now: as finish_write_locked().
  if (graph_ && live_ == 0 && graph_->point_count() != 0) empty_graph_locked(retired);
  // The steps owed, for as long as a rebuild is due or runs (until the new
  // graph takes over, or the rebuild is given up).
  for (; owed_steps_ > 0 && graph_ && !retired.graph && !retired.next_graph; --owed_steps_) {
    if (!next_graph_ && graph_->deleted_count() < std::max(rebuild_threshold(live_), rebuild_retry_deleted_)) break;
    rebuild_step_locked(retired);
  }
  owed_steps_ = 0;
  record_write_locked(seen);
}

std::optional<std::vector<float>> VectorIndex::stored_vector(NodeId node) const {
  std::shared_lock lock(mutex_);
  auto it = node_point_.find(node);
  if (it == node_point_.end() || it->second == kNoPoint || !graph_) return std::nullopt;
  return graph_->vector_of(it->second);
}

void VectorIndex::drop_point_locked(uint64_t point) {
  if (graph_ && graph_->mark_deleted(point)) --live_;
  // Already copied by a rebuild in progress: deleted there too.
  if (next_graph_ && next_graph_->has_label(point)) (void)next_graph_->mark_deleted(point);
}

std::expected<void, VectorIndexError> VectorIndex::add_locked(NodeId node, std::span<const float> vector,
                                                              uint32_t scope, Retired& retired) {
  if (vector.size() != dimensions_) {
    return std::unexpected(VectorIndexError::dimension_mismatch(dimensions_, vector.size()));
  }
  if (auto bad = check_finite(vector)) return std::unexpected(*bad);
  try {
    // Before the scope's first change here, its mark (and those of the
    // scopes around it that added nothing here yet). A write outside any
    // scope comes only when none is open.
    assert(scope != 0 || marks_.empty());
    if (scope > marks_.size()) mark_scopes_locked(scope);
    // A graph left with no live point by writes with `keep` is kept aside
    // while a mark names it, emptied otherwise (a point added among
    // deleted ones alone may not be found), and a new one serves.
    if (graph_ && live_ == 0 && graph_->point_count() != 0) {
      if (marked_locked(graph_.get())) {
        // A rebuild of it goes with it.
        if (next_graph_) ++maintenance_.rebuilds_finished;
        let_go_locked(next_graph_, retired.next_graph);
        let_go_locked(graph_, retired.graph);
        rebuild_retry_deleted_ = 0;
      } else {
        empty_graph_locked(retired);
      }
    }
    if (!graph_) {
      if (const auto& problem = graph_code_unsupported()) {
        return std::unexpected(VectorIndexError::index_error(*problem));
      }
      auto created = HnswGraph::create(dimensions_, graph_distance(metric_), kM, kEfConstruction);
      if (!created) return std::unexpected(VectorIndexError::index_error(created.error()));
      graph_ = std::move(*created);
      ++maintenance_.graphs_made;
    }
    std::span<const float> stored = prepared(metric_, vector, scratch_);
    // Make room first, so that nothing can fail once the point is in the graph.
    const uint64_t point = next_point_;
    node_point_.reserve(1);
    // Into the serving graph only: a rebuild in progress copies it later
    // (it is stored after the rebuild's cursor). The node's earlier vector
    // goes only once the new one is in: a failure keeps it.
    auto added = graph_->add(stored.data(), point, node.value);
    if (!added) return std::unexpected(VectorIndexError::index_error(added.error()));
    ++write_work_.insertions;
    // A point that joined a vector the rebuild has passed goes into the
    // new graph at once; when it cannot, the rebuild stops (it would lose
    // the point) and the serving graph, which holds it, stays.
    if (next_graph_ && *added < rebuild_cursor_) {
      bool copied = false;
      try {
        copied = next_graph_->add(stored.data(), point, node.value).has_value();
      } catch (const std::bad_alloc&) {
      }
      if (copied) {
        ++write_work_.insertions;
      } else {
        let_go_locked(next_graph_, retired.next_graph);
        rebuild_retry_deleted_ = graph_->deleted_count() + kRebuildMinDeleted;
      }
    }
    ++next_point_;
    ++live_;
    auto [at, fresh] = node_point_.try_emplace(node, point);
    if (!fresh && at->second != kNoPoint) drop_point_locked(at->second);
    at->second = point;
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(VectorIndexError::out_of_memory());
  } catch (const std::exception& e) {
    return std::unexpected(VectorIndexError::index_error(e.what()));
  }
}

size_t VectorIndex::remove_locked(NodeId node, bool keep) {
  auto it = node_point_.find(node);
  if (it == node_point_.end() || it->second == kNoPoint) return 0;
  const size_t live_before = live_;
  drop_point_locked(it->second);
  if (keep) {
    it->second = kNoPoint;
  } else {
    node_point_.erase(it);
  }
  return live_before - live_;
}

void VectorIndex::rebuild_step_locked(Retired& retired) noexcept {
  if (!graph_) return;
  // A failed rebuild keeps the old graph, which stays correct; the next try
  // waits for more deletions.
  auto give_up = [&] {
    let_go_locked(next_graph_, retired.next_graph);
    rebuild_retry_deleted_ = graph_->deleted_count() + kRebuildMinDeleted;
  };
  if (!next_graph_) {
    const size_t deleted = graph_->deleted_count();
    if (deleted < std::max(rebuild_threshold(live_), rebuild_retry_deleted_)) return;
    try {
      auto created = HnswGraph::create(dimensions_, graph_distance(metric_), kM, kEfConstruction);
      // Room for the live points and some added while the rebuild runs.
      if (created) ++maintenance_.graphs_made;
      if (created && (*created)->reserve(live_ + live_ / 8 + HnswGraph::kInitialCapacity)) {
        next_graph_ = std::move(*created);
        rebuild_cursor_ = 0;
        ++maintenance_.rebuilds_started;
      } else {
        give_up();
        return;
      }
    } catch (const std::bad_alloc&) {
      give_up();
      return;
    }
  }
  auto copied = graph_->copy_live_points(*next_graph_, &rebuild_cursor_, kRebuildStepVectors,
                                         kRebuildStepLookedAt);
  if (!copied) {
    give_up();
    return;
  }
  write_work_.insertions += *copied;
  if (rebuild_cursor_ != graph_->vector_count()) return;
  if (next_graph_->point_count() - next_graph_->deleted_count() != live_) {
    give_up();  // not expected: the new graph would lose points
    return;
  }
  let_go_locked(graph_, retired.graph);
  graph_ = std::move(next_graph_);
  rebuild_retry_deleted_ = 0;
  ++maintenance_.rebuilds_finished;
}

VectorIndex::Retired VectorIndex::finish_write_locked(uint64_t seen) {
  Retired retired;
  // Nothing live and no mark names the graph: its points go, with any
  // rebuild.
  if (graph_ && live_ == 0 && !marked_locked(graph_.get()) && graph_->point_count() != 0) empty_graph_locked(retired);
  rebuild_step_locked(retired);
  record_write_locked(seen);
  // The serving graph holds every live point, once.
  assert(!graph_ || graph_->point_count() - graph_->deleted_count() == live_);
  return retired;
}

void VectorIndex::record_write_locked(uint64_t seen) noexcept {
  write_work_.looked_at = static_cast<size_t>(HnswGraph::points_looked_at() - seen);
  maintenance_.last_write = write_work_;
  maintenance_.most_in_one_write.insertions =
      std::max(maintenance_.most_in_one_write.insertions, write_work_.insertions);
  maintenance_.most_in_one_write.looked_at =
      std::max(maintenance_.most_in_one_write.looked_at, write_work_.looked_at);
  write_work_ = {};
}

std::expected<VectorSearchResult, VectorIndexError> VectorIndex::search(
    std::span<const float> query, uint64_t k) const {
  // k is clamped first so that a huge k sets nothing huge aside.
  std::shared_lock lock(mutex_);
  uint64_t wanted = std::min<uint64_t>(k, live_);
  lock.unlock();
  return search_with_ef(query, k, std::max<size_t>(static_cast<size_t>(wanted) * 2, kMinSearchBreadth));
}

std::expected<VectorSearchResult, VectorIndexError> VectorIndex::search_with_ef(
    std::span<const float> query, uint64_t k, size_t ef) const {
  if (query.size() != dimensions_) {
    return std::unexpected(VectorIndexError::dimension_mismatch(dimensions_, query.size()));
  }
  if (auto bad = check_finite(query)) return std::unexpected(*bad);
  std::shared_lock lock(mutex_);
  VectorSearchResult out;
  uint64_t wanted = std::min<uint64_t>(k, live_);
  if (wanted == 0 || !graph_) return out;
  ef = std::min<size_t>(std::max<size_t>(ef, wanted), graph_->point_count());
  try {
    std::vector<float> buffer;
    std::span<const float> q = prepared(metric_, query, buffer);
    auto found = graph_->search(q.data(), static_cast<size_t>(wanted), ef);
    if (!found) return std::unexpected(VectorIndexError::index_error(found.error()));
    out.reserve(found->size());
    for (const auto& [distance, point] : *found) {
      float d = metric_ == DistanceMetric::L2 ? std::sqrt(distance) : distance;
      out.emplace_back(NodeId{graph_->owner_of(point)}, d);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(VectorIndexError::out_of_memory());
  } catch (const std::exception& e) {
    return std::unexpected(VectorIndexError::index_error(e.what()));
  }
}

// ---------------------------------------------------------------------------
// VectorIndexManager

namespace {

VectorIndexKey make_key(std::string_view label, std::string_view property) {
  return VectorIndexKey(std::string(label), std::string(property));
}

}  // namespace

std::expected<void, VectorIndexError> VectorIndexManager::create_index(std::string_view label,
                                                                       std::string_view property,
                                                                       uint64_t dimensions,
                                                                       DistanceMetric metric) {
  try {
    auto index = std::make_shared<VectorIndex>(dimensions, metric);
    VectorIndexKey key = make_key(label, property);
    std::unique_lock lock(mutex_);
    auto [slot, fresh] = indexes_.try_emplace(std::move(key), std::move(index));
    if (fresh) {
      advance_schema_epoch();
      return {};
    }
    const VectorIndex& existing = *slot->second;
    if (existing.dimensions() == dimensions && existing.metric() == metric) return {};
    return std::unexpected(VectorIndexError::index_error(
        "Vector index on " + label_property_text(label, property) + " already exists with " +
        std::to_string(existing.dimensions()) + " dimensions and metric " +
        std::string(metric_name(existing.metric()))));
  } catch (const std::bad_alloc&) {
    return std::unexpected(VectorIndexError::out_of_memory());
  } catch (const std::exception& e) {
    return std::unexpected(VectorIndexError::index_error(e.what()));
  }
}

void VectorIndexManager::drop_index(std::string_view label, std::string_view property) {
  std::shared_ptr<VectorIndex> dropped;  // released after the lock
  std::unique_lock lock(mutex_);
  auto it = indexes_.find(make_key(label, property));
  if (it == indexes_.end()) return;
  dropped = std::move(it->second);
  indexes_.erase(it);
  advance_schema_epoch();
}

bool VectorIndexManager::has_index(std::string_view label, std::string_view property) const {
  return get_index(label, property) != nullptr;
}

bool VectorIndexManager::has_indexes() const {
  std::shared_lock lock(mutex_);
  return !indexes_.empty();
}

size_t VectorIndexManager::index_count() const {
  std::shared_lock lock(mutex_);
  return indexes_.size();
}

std::shared_ptr<VectorIndex> VectorIndexManager::get_index(std::string_view label,
                                                           std::string_view property) const {
  std::shared_lock lock(mutex_);
  if (indexes_.empty()) return nullptr;
  auto it = indexes_.find(make_key(label, property));
  return it == indexes_.end() ? nullptr : it->second;
}

std::vector<VectorIndexKey> VectorIndexManager::list_indexes() const {
  std::shared_lock lock(mutex_);
  std::vector<VectorIndexKey> out;
  out.reserve(indexes_.size());
  for (const auto& [key, index] : indexes_) out.push_back(key);
  return out;
}

std::expected<void, VectorIndexError> VectorIndexManager::add_vector(std::string_view label,
                                                                     std::string_view property,
                                                                     NodeId node,
                                                                     std::span<const float> vector) {
  auto index = get_index(label, property);
  if (!index) return {};
  return index->add(node, vector);
}

std::expected<void, VectorIndexError> VectorIndexManager::update_node(std::string_view label,
                                                                      std::string_view property,
                                                                      NodeId node,
                                                                      const PropertyValue& value,
                                                                      uint32_t scope) {
  auto index = get_index(label, property);
  if (!index) return {};
  std::optional<std::vector<float>> vector;
  try {
    vector = vector_from_value(value);
  } catch (const std::bad_alloc&) {
    return std::unexpected(VectorIndexError::out_of_memory());
  }
  const bool keep = scope != 0;
  if (!vector) {
    index->remove(node, keep);
    return {};
  }
  auto added = index->add(node, *vector, scope);
  // A value the index refuses leaves the node without a vector there, as
  // any other value does; memory that could not be had leaves the index as
  // it was.
  if (!added && added.error().kind() != VectorIndexError::Kind::OutOfMemory) index->remove(node, keep);
  return added;
}

void VectorIndexManager::remove_node(std::string_view label, std::string_view property,
                                     NodeId node, bool keep) {
  if (auto index = get_index(label, property)) index->remove(node, keep);
}

void VectorIndexManager::remove_node(NodeId node, bool keep) {
  for_each_index([&](const std::shared_ptr<VectorIndex>& index) { index->remove(node, keep); });
}

void VectorIndexManager::close_scope(uint32_t scope, bool rolled_back) noexcept {
  for_each_index([&](const std::shared_ptr<VectorIndex>& index) { index->close_scope(scope, rolled_back); });
}

void VectorIndexManager::release_kept() noexcept {
  for_each_index([](const std::shared_ptr<VectorIndex>& index) { index->release_kept(); });
}

size_t VectorIndexManager::copy_handles(size_t skip, std::span<std::shared_ptr<VectorIndex>> out) const {
  std::shared_lock lock(mutex_);
  size_t n = 0;
  for (const auto& [key, index] : indexes_) {
    if (skip > 0) {
      --skip;
      continue;
    }
    if (n == out.size()) break;
    out[n++] = index;
  }
  return n;
}

std::expected<VectorSearchResult, VectorIndexError> VectorIndexManager::search(
    std::string_view label, std::string_view property, std::span<const float> query,
    uint64_t k) const {
  auto index = get_index(label, property);
  if (!index) return VectorSearchResult{};
  return index->search(query, k);
}

std::expected<VectorSearchResult, VectorIndexError> VectorIndexManager::search_value(
    std::string_view label, std::string_view property, const PropertyValue& query,
    uint64_t k) const {
  auto vector = vector_from_value(query);
  if (!vector) {
    return std::unexpected(
        VectorIndexError::index_error("query must be a list of numbers, got " + shown_value(query)));
  }
  return search(label, property, *vector, k);
}

}  // namespace kestravel
