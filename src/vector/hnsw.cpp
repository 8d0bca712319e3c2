#include "vector/hnsw.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <queue>
#include <random>
#include <unordered_map>
#include <stdexcept>
#include <string_view>
#include <vector>

// This file alone includes the HNSW library, and it alone may be compiled
// for a newer instruction set than the rest of the program (AVX-512 or AVX2,
// chosen at configure time by cmake/VectorIsa.cmake, with -ffp-contract=off;
// the distance kernels below follow __AVX512F__ / __AVX2__, and the library's
// code its own way, e.g. its prefetches on __SSE__). Code compiled with other
// flags must never take the place of code compiled with the baseline ones
// elsewhere, so (keep it so when editing):
//  - The library and this file's own code are nobody else's: the library's
//    namespace and its global functions are renamed below, and everything
//    of this file outside HnswGraph's members sits in an unnamed namespace.
//    (The library's header defines plain non-inline functions, and the
//    benchmark includes it unchanged to compare; the renames also keep the
//    two from clashing.)
//  - No project header but vector/hnsw.h comes in here, and that one holds
//    declarations and member reads only. A shared header's inline function
//    or template compiled here with other flags could be the copy that the
//    linker keeps for the whole program.
//  - What remains shared is the standard library's templates (containers,
//    priority queues, random distributions, ...): their instantiations here
//    are inline code like anyone else's, and the linker keeps one copy for
//    the program. -ffp-contract=off makes that harmless: without
//    contraction into fused multiply-adds (and with no fast-math), a newer
//    instruction set changes how a function computes, never what, so the
//    copy from here gives the same results as a baseline copy, bit for bit.
//    It runs only where the instruction set exists: configure picks a level
//    only after a test program of that level ran on the build machine, and
//    VectorIndex checks the processor again (reading kInstructionSet, a
//    constant) before it creates a graph.
//  - With contraction off, the kernels below use fused multiply-adds
//    explicitly (intrinsics), and only where they mean to.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif
#include <cstdint>
// The library's prefetch hints read the slot one past a full neighbour list
// (inside the allocation's slack in practice, but out of bounds for the
// address sanitizer), so sanitised builds go without them.
#if defined(__SANITIZE_ADDRESS__) && !defined(NO_MANUAL_VECTORIZATION)
#define NO_MANUAL_VECTORIZATION
#endif
#define hnswlib kestravel_hnswlib
#define cpuid kestravel_hnswlib_cpuid
#define xgetbv kestravel_hnswlib_xgetbv
#define AVXCapable kestravel_hnswlib_AVXCapable
#define AVX512Capable kestravel_hnswlib_AVX512Capable
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <hnswlib/hnswlib.h>
#pragma GCC diagnostic pop
#undef cpuid
#undef xgetbv
#undef AVXCapable
#undef AVX512Capable

#if defined(__AVX512F__) || (defined(__AVX2__) && defined(__FMA__))
#include <immintrin.h>
#endif

namespace kestravel {

#if defined(__AVX512F__)
const HnswGraph::InstructionSet HnswGraph::kInstructionSet = HnswGraph::InstructionSet::AVX512;
#elif defined(__AVX2__) && defined(__FMA__)
const HnswGraph::InstructionSet HnswGraph::kInstructionSet = HnswGraph::InstructionSet::AVX2;
#else
const HnswGraph::InstructionSet HnswGraph::kInstructionSet = HnswGraph::InstructionSet::Baseline;
#endif

namespace {

// HnswGraph::points_looked_at().
thread_local uint64_t t_points_looked_at = 0;
inline void looked_at() { ++t_points_looked_at; }

// The distance kernels: sums of products or of squared differences, in four
// running sums of one vector register each.
#if defined(__AVX512F__)

// The n < 16 components at p, zeros after them.
inline __m512 load_part(const float* p, size_t n) {
  return _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << n) - 1), p);
}

// The sum of the lanes. (Halved with the compiler's vector extensions: GCC
// 12's intrinsics for this draw false "uninitialized" warnings.)
inline float hsum(__m512 v) {
  using v16f = float __attribute__((vector_size(64)));
  using v8f = float __attribute__((vector_size(32)));
  using v4f = float __attribute__((vector_size(16)));
  v16f x = v;
  v8f h8 = __builtin_shufflevector(x, x, 0, 1, 2, 3, 4, 5, 6, 7) +
           __builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15);
  v4f h4 = __builtin_shufflevector(h8, h8, 0, 1, 2, 3) + __builtin_shufflevector(h8, h8, 4, 5, 6, 7);
  return (h4[0] + h4[2]) + (h4[1] + h4[3]);
}

float dot(const float* a, const float* b, size_t n) {
  __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
    s1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16), s1);
    s2 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 32), _mm512_loadu_ps(b + i + 32), s2);
    s3 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 48), _mm512_loadu_ps(b + i + 48), s3);
  }
  for (; i + 16 <= n; i += 16) {
    s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
  }
  if (i < n) s1 = _mm512_fmadd_ps(load_part(a + i, n - i), load_part(b + i, n - i), s1);
  return hsum(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)));
}

float squared_l2(const float* a, const float* b, size_t n) {
  __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512 d0 = _mm512_sub_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i));
    __m512 d1 = _mm512_sub_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16));
    __m512 d2 = _mm512_sub_ps(_mm512_loadu_ps(a + i + 32), _mm512_loadu_ps(b + i + 32));
    __m512 d3 = _mm512_sub_ps(_mm512_loadu_ps(a + i + 48), _mm512_loadu_ps(b + i + 48));
    s0 = _mm512_fmadd_ps(d0, d0, s0);
    s1 = _mm512_fmadd_ps(d1, d1, s1);
    s2 = _mm512_fmadd_ps(d2, d2, s2);
    s3 = _mm512_fmadd_ps(d3, d3, s3);
  }
  for (; i + 16 <= n; i += 16) {
    __m512 d = _mm512_sub_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i));
    s0 = _mm512_fmadd_ps(d, d, s0);
  }
  if (i < n) {
    __m512 d = _mm512_sub_ps(load_part(a + i, n - i), load_part(b + i, n - i));
    s1 = _mm512_fmadd_ps(d, d, s1);
  }
  return hsum(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)));
}

#elif defined(__AVX2__) && defined(__FMA__)

inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

float dot(const float* a, const float* b, size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
    s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
  }
  for (; i + 8 <= n; i += 8) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
  }
  float sum = hsum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float squared_l2(const float* a, const float* b, size_t n) {
  __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16));
    __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24));
    s0 = _mm256_fmadd_ps(d0, d0, s0);
    s1 = _mm256_fmadd_ps(d1, d1, s1);
    s2 = _mm256_fmadd_ps(d2, d2, s2);
    s3 = _mm256_fmadd_ps(d3, d3, s3);
  }
  for (; i + 8 <= n; i += 8) {
    __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    s0 = _mm256_fmadd_ps(d, d, s0);
  }
  float sum = hsum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
  for (; i < n; ++i) {
    float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

#else

using v4f = float __attribute__((vector_size(16)));

inline v4f load4(const float* p) {
  v4f v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline float hsum(v4f v) { return (v[0] + v[1]) + (v[2] + v[3]); }

float dot(const float* a, const float* b, size_t n) {
  v4f s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 += load4(a + i) * load4(b + i);
    s1 += load4(a + i + 4) * load4(b + i + 4);
    s2 += load4(a + i + 8) * load4(b + i + 8);
    s3 += load4(a + i + 12) * load4(b + i + 12);
  }
  for (; i + 4 <= n; i += 4) s0 += load4(a + i) * load4(b + i);
  float sum = hsum((s0 + s1) + (s2 + s3));
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

float squared_l2(const float* a, const float* b, size_t n) {
  v4f s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0;
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    v4f d0 = load4(a + i) - load4(b + i);
    v4f d1 = load4(a + i + 4) - load4(b + i + 4);
    v4f d2 = load4(a + i + 8) - load4(b + i + 8);
    v4f d3 = load4(a + i + 12) - load4(b + i + 12);
    s0 += d0 * d0;
    s1 += d1 * d1;
    s2 += d2 * d2;
    s3 += d3 * d3;
  }
  for (; i + 4 <= n; i += 4) {
    v4f d = load4(a + i) - load4(b + i);
    s0 += d * d;
  }
  float sum = hsum((s0 + s1) + (s2 + s3));
  for (; i < n; ++i) {
    float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

#endif

float unit_cosine_distance(const float* a, const float* b, size_t n) {
  float d = 1.0f - dot(a, b, n);
  if (std::isnan(d)) return FLT_MAX;
  return std::clamp(d, 0.0f, 2.0f);
}

float inner_product_distance(const float* a, const float* b, size_t n) {
  float d = 1.0f - dot(a, b, n);
  if (std::isnan(d)) return FLT_MAX;
  if (std::isinf(d)) return d > 0 ? FLT_MAX : -FLT_MAX;
  return d;
}

float squared_l2_distance(const float* a, const float* b, size_t n) {
  float d = squared_l2(a, b, n);
  if (!std::isfinite(d)) return FLT_MAX;
  return d;
}

template <float (*F)(const float*, const float*, size_t)>
float hnsw_distance(const void* a, const void* b, const void* param) {
  return F(static_cast<const float*>(a), static_cast<const float*>(b),
           *static_cast<const size_t*>(param));
}

class Space final : public hnswlib::SpaceInterface<float> {
 public:
  Space(size_t dimensions, HnswGraph::Distance distance) : dimensions_(dimensions) {
    switch (distance) {
      case HnswGraph::Distance::UnitCosine:
        function_ = &hnsw_distance<unit_cosine_distance>;
        break;
      case HnswGraph::Distance::InnerProduct:
        function_ = &hnsw_distance<inner_product_distance>;
        break;
      case HnswGraph::Distance::SquaredL2:
        function_ = &hnsw_distance<squared_l2_distance>;
        break;
    }
  }
  size_t get_data_size() override { return dimensions_ * sizeof(float); }
  hnswlib::DISTFUNC<float> get_dist_func() override { return function_; }
  // The library reads the dimension count through this pointer.
  void* get_dist_func_param() override { return &dimensions_; }

 private:
  size_t dimensions_;
  hnswlib::DISTFUNC<float> function_ = nullptr;
};

std::string describe(const std::exception& e) { return e.what(); }

// The library's resizeIndex() as a step that fails whole: it lets its pool
// of visited lists go before making the new one (and leaks a list when the
// new pool cannot have its memory), so a failure there would leave the
// graph with a pool freed twice later. Here every allocation comes first,
// into locals (the new pool starts without lists: a search makes its own);
// the larger blocks the library reallocates are harmless when a later step
// fails; then the graph takes them, which cannot fail.
void grow_graph(hnswlib::HierarchicalNSW<float>& h, size_t vectors) {
  if (vectors < h.cur_element_count) throw std::runtime_error("cannot shrink the vector graph");
  auto pool = std::make_unique<hnswlib::VisitedListPool>(0, static_cast<int>(vectors));
  std::vector<int> levels;
  levels.reserve(vectors);
  levels.assign(h.element_levels_.begin(), h.element_levels_.end());
  levels.resize(vectors);
  std::vector<std::mutex> locks(vectors);
  char* level0 = static_cast<char*>(std::realloc(h.data_level0_memory_, vectors * h.size_data_per_element_));
  if (level0 == nullptr) throw std::bad_alloc();
  h.data_level0_memory_ = level0;
  char** link_lists = static_cast<char**>(std::realloc(h.linkLists_, sizeof(void*) * vectors));
  if (link_lists == nullptr) throw std::bad_alloc();
  h.linkLists_ = link_lists;
  delete h.visited_list_pool_;
  h.visited_list_pool_ = pool.release();
  h.element_levels_.swap(levels);
  h.link_list_locks_.swap(locks);
  h.max_elements_ = vectors;
}

// A new, empty library graph with room for `vectors` vectors, set up as the
// library's sizing constructor does, but without it: that one leaks what it
// allocated before a failing allocation (a constructor that throws runs no
// destructor; its pool of visited lists can lose its first list the same
// way). The library's bare constructor allocates nothing; the pointers its
// destructor frees are set before anything may fail, and the allocations
// are grow_graph()'s, which fails whole.
std::unique_ptr<hnswlib::HierarchicalNSW<float>> new_graph(hnswlib::SpaceInterface<float>& space, size_t m,
                                                           size_t ef_construction, size_t vectors) {
  using Graph = hnswlib::HierarchicalNSW<float>;
  auto graph = std::make_unique<Graph>(&space);
  Graph& h = *graph;
  h.data_level0_memory_ = nullptr;
  h.linkLists_ = nullptr;
  h.visited_list_pool_ = nullptr;
  h.cur_element_count = 0;
  h.max_elements_ = 0;
  h.num_deleted_ = 0;
  h.data_size_ = space.get_data_size();
  h.fstdistfunc_ = space.get_dist_func();
  h.dist_func_param_ = space.get_dist_func_param();
  h.M_ = std::min<size_t>(m, 10000);  // the library's own cap
  h.maxM_ = h.M_;
  h.maxM0_ = h.M_ * 2;
  h.ef_construction_ = std::max(ef_construction, h.M_);
  h.ef_ = 10;
  h.level_generator_.seed(100);
  h.update_probability_generator_.seed(101);
  h.size_links_level0_ = h.maxM0_ * sizeof(hnswlib::tableint) + sizeof(hnswlib::linklistsizeint);
  h.size_data_per_element_ = h.size_links_level0_ + h.data_size_ + sizeof(hnswlib::labeltype);
  h.offsetData_ = h.size_links_level0_;
  h.label_offset_ = h.size_links_level0_ + h.data_size_;
  h.offsetLevel0_ = 0;
  h.enterpoint_node_ = static_cast<hnswlib::tableint>(-1);
  h.maxlevel_ = -1;
  h.size_links_per_element_ = h.maxM_ * sizeof(hnswlib::tableint) + sizeof(hnswlib::linklistsizeint);
  h.mult_ = 1 / std::log(1.0 * h.M_);
  h.revSize_ = 1.0 / h.mult_;
  h.metric_distance_computations = 0;
  h.metric_hops = 0;
  h.link_list_update_locks_ = std::vector<std::mutex>(Graph::max_update_element_locks);
  grow_graph(h, vectors);
  return graph;
}

// An insertion (Impl::insert(), the library's addPoint() step for step) as
// a call that leaks nothing when memory runs out. Each of the library's
// searches takes the front list of the graph's pool of
// visited lists (making one when the pool has none) and gives it back at the
// end, but not when an allocation of the search (its candidate queues, or
// the pool's own slot for the list) fails: the list is then lost. So the
// pool gets a list at its front first (the one step here that may make a
// list), and after a failure this code looks whether that list came back:
// the pool hands out its newest list first, and writers run alone (searches
// take the pool only while no write runs), so the list taken out of the pool
// right after is that one exactly when it came back. A list that did not
// come back is freed here.
template <typename Insert>
void add_point(hnswlib::HierarchicalNSW<float>& h, Insert&& insert) {
  using hnswlib::VisitedList;
  hnswlib::VisitedListPool& pool = *h.visited_list_pool_;
  VisitedList* lent = pool.getFreeVisitedList();
  try {
    pool.releaseVisitedList(lent);
  } catch (...) {
    delete lent;
    throw;
  }
  try {
    insert();
  } catch (...) {
    VisitedList* front = nullptr;
    try {
      front = pool.getFreeVisitedList();  // makes a list only when the pool has none
    } catch (...) {
    }
    if (front != lent) delete lent;
    if (front != nullptr) {
      try {
        pool.releaseVisitedList(front);
      } catch (...) {
        delete front;
      }
    }
    throw;
  }
}

// The library reports the memory it cannot have as a runtime_error with
// this text at the front.
bool out_of_memory(const std::exception& e) {
  return std::string_view(e.what()).starts_with("Not enough memory");
}

}  // namespace

struct HnswGraph::Impl {
  Impl(size_t dimensions, Distance distance, size_t m_, size_t ef_construction_)
      : space(dimensions, distance), m(m_), ef_construction(ef_construction_) {}

  using Id = hnswlib::tableint;
  static constexpr uint64_t kNoLabel = std::numeric_limits<uint64_t>::max();

  // A point: the stored vector it has, whether it is deleted, and the next
  // point of the same vector (kNoLabel after the last). The library's label
  // of a stored vector is its first point, the newest.
  struct Point {
    Id vector = 0;
    bool deleted = false;
    uint64_t next = kNoLabel;
    uint64_t owner = 0;
  };

  Space space;
  size_t m;
  size_t ef_construction;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> hnsw;
  std::unordered_map<uint64_t, Point> points;  // by label
  size_t deleted_points = 0;
  // The live points of each stored vector; a vector with none is marked
  // deleted in the library's graph.
  std::vector<uint32_t> live_points;
  // Stored vectors by the hash of their components.
  std::unordered_multimap<uint64_t, Id> by_content;

  // What revert() needs (see mark()). A mark notes the graph's counts and
  // scalars; the links a vector had when the newest mark was made are saved
  // in `saved` (its lists, layer 0 first, in `saved_words`) before they
  // first change, which `saved_in` tells (the generation of the mark, or of
  // the revert, since which they are saved); the points added are listed
  // in `added`. All of it only while a mark stands.
  struct Mark {
    Id vectors;  // stored
    Id entry_point;
    int top_layer;
    std::default_random_engine layer_draw;
    size_t saved, saved_words, added;  // their lengths
  };
  struct Saved {
    Id vector;
    size_t at;  // in saved_words
  };
  std::vector<Mark> marks;
  std::vector<Saved> saved;
  std::vector<uint32_t> saved_words;
  std::vector<uint64_t> added;
  // By stored vector; grown by mark() to the vectors stored then, kept
  // afterwards (a new generation makes every entry stale at once).
  std::vector<uint32_t> saved_in;
  uint32_t generation = 0;

  size_t dimensions() const { return hnsw->data_size_ / sizeof(float); }
  // Live vectors: those with a live point.
  size_t live_vectors() const { return hnsw->cur_element_count - hnsw->num_deleted_; }

  // A stored vector lost its last live point: the library's graph marks it
  // deleted (its insertions link no new vector to it, and its searches
  // return it no more).
  void vector_emptied(Id id) { hnsw->markDeletedInternal(id); }
  // A stored vector without a live point has one again.
  void vector_refilled(Id id) { hnsw->unmarkDeletedInternal(id); }

  // A new generation of saves: every vector's links may be saved again.
  void next_generation() noexcept {
    if (++generation == 0) {
      std::fill(saved_in.begin(), saved_in.end(), 0);
      generation = 1;
    }
  }
  // The words of one vector's saved lists: layer 0's, then one list per
  // layer above it, each a count word and its room for links.
  size_t words_of(Id id) const {
    const auto& h = *hnsw;
    return 1 + h.maxM0_ + static_cast<size_t>(h.element_levels_[id]) * (1 + h.maxM_);
  }
  // Room to save the links of `vectors` more vectors, so that saving
  // allocates nothing. Throws std::bad_alloc.
  void reserve_saves(size_t vectors) {
    if (marks.empty()) return;
    const auto& h = *hnsw;
    const size_t words = vectors * (1 + h.maxM0_ + static_cast<size_t>(std::max(h.maxlevel_, 0)) * (1 + h.maxM_));
    if (saved.capacity() - saved.size() < vectors) saved.reserve(std::max(saved.size() + vectors, 2 * saved.capacity()));
    if (saved_words.capacity() - saved_words.size() < words) {
      saved_words.reserve(std::max(saved_words.size() + words, 2 * saved_words.capacity()));
    }
  }
  // Saves the vector's links before they change, when it was stored before
  // the newest mark and they are not saved since (within the room
  // reserve_saves() made).
  void save_links(Id id) noexcept {
    if (marks.empty() || id >= marks.back().vectors || saved_in[id] == generation) return;
    const auto& h = *hnsw;
    saved_in[id] = generation;
    assert(saved.size() < saved.capacity() && saved_words.capacity() - saved_words.size() >= words_of(id));
    saved.push_back({id, saved_words.size()});
    auto keep = [&](const hnswlib::linklistsizeint* list, size_t room) {
      saved_words.insert(saved_words.end(), list, list + 1 + room);
    };
    keep(h.get_linklist0(id), h.maxM0_);
    for (int layer = 1; layer <= h.element_levels_[id]; ++layer) keep(h.get_linklist(id, layer), h.maxM_);
  }
  // Puts the newest saved links back.
  void put_back_links() noexcept {
    auto& h = *hnsw;
    const Saved last = saved.back();
    saved.pop_back();
    const uint32_t* words = saved_words.data() + last.at;
    auto put = [&](hnswlib::linklistsizeint* list, size_t room) {
      // The count and the links; the deleted mark beside the count is the
      // point's own (mark_deleted(), unmark_deleted()).
      unsigned short count;
      std::memcpy(&count, words, sizeof(count));
      h.setListCount(list, count);
      std::memcpy(list + 1, words + 1, room * sizeof(uint32_t));
      words += 1 + room;
    };
    put(h.get_linklist0(last.vector), h.maxM0_);
    for (int layer = 1; layer <= h.element_levels_[last.vector]; ++layer) put(h.get_linklist(last.vector, layer), h.maxM_);
    saved_words.resize(last.at);
  }
  const float* data(Id id) const { return reinterpret_cast<const float*>(hnsw->getDataByInternalId(id)); }

  // Equal vectors hash alike (-0 as 0).
  uint64_t content_hash(const float* v) const {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0, n = dimensions(); i < n; ++i) {
      float x = v[i] == 0.0f ? 0.0f : v[i];
      uint32_t bits;
      std::memcpy(&bits, &x, sizeof(bits));
      h = (h ^ bits) * 1099511628211ull;
    }
    return h;
  }

  // The stored vector equal to v, if any.
  std::optional<Id> find_vector(const float* v, uint64_t hash) const {
    auto [from, to] = by_content.equal_range(hash);
    for (auto it = from; it != to; ++it) {
      looked_at();
      const float* stored = data(it->second);
      bool equal = true;
      for (size_t i = 0, n = dimensions(); i < n && equal; ++i) equal = stored[i] == v[i];
      if (equal) return it->second;
    }
    return std::nullopt;
  }

  using Candidates = std::priority_queue<std::pair<float, Id>, std::vector<std::pair<float, Id>>,
                                         hnswlib::HierarchicalNSW<float>::CompareByFirst>;

  // Stores the vector as a new one under `label`: the library's addPoint()
  // for a new label, step for step (the same layer draw, searches and
  // choice of links), but for two things: the links of a vector stored
  // before the newest mark are saved before they first change, in room
  // made first; and the library's map from labels to vectors, which
  // nothing here reads, is left out. Throws as the library does (the vector
  // is counted once its upper lists have their memory: after that, a
  // failure leaves it stored, linked in part).
  void insert(const float* vector, uint64_t label) {
    auto& h = *hnsw;
    // The vector links to at most M others on each layer below the top
    // one, and link_newest() may add one more link.
    reserve_saves(static_cast<size_t>(std::max(h.maxlevel_, 0) + 1) * h.M_ + 1);
    const int layer = h.getRandomLevel(h.mult_);
    char* upper = nullptr;
    if (layer > 0) {
      upper = static_cast<char*>(std::malloc(h.size_links_per_element_ * static_cast<size_t>(layer) + 1));
      if (upper == nullptr) throw std::bad_alloc();
      std::memset(upper, 0, h.size_links_per_element_ * static_cast<size_t>(layer) + 1);
    }
    const Id id = static_cast<Id>(h.cur_element_count);
    ++h.cur_element_count;
    h.element_levels_[id] = layer;
    h.linkLists_[id] = upper;
    std::memset(h.data_level0_memory_ + id * h.size_data_per_element_ + h.offsetLevel0_, 0, h.size_data_per_element_);
    std::memcpy(h.getExternalLabeLp(id), &label, sizeof(label));
    std::memcpy(h.getDataByInternalId(id), vector, h.data_size_);
    const int top = h.maxlevel_;
    const Id entry = h.enterpoint_node_;
    if (static_cast<int>(entry) != -1) {
      Id current = entry;
      if (layer < top) {
        // Greedy descent to the vector's top layer.
        float current_distance = h.fstdistfunc_(vector, h.getDataByInternalId(current), h.dist_func_param_);
        for (int l = top; l > layer; --l) {
          for (bool changed = true; changed;) {
            changed = false;
            auto* list = h.get_linklist(current, l);
            const Id* ids = reinterpret_cast<const Id*>(list + 1);
            for (size_t i = 0, n = h.getListCount(list); i < n; ++i) {
              if (ids[i] >= h.cur_element_count) throw std::runtime_error("corrupt HNSW link");
              const float d = h.fstdistfunc_(vector, h.getDataByInternalId(ids[i]), h.dist_func_param_);
              if (d < current_distance) {
                current_distance = d;
                current = ids[i];
                changed = true;
              }
            }
          }
        }
      }
      const bool entry_deleted = h.isMarkedDeleted(entry);
      for (int l = std::min(layer, top); l >= 0; --l) {
        Candidates candidates = h.searchBaseLayer(current, vector, l);
        if (entry_deleted) {
          candidates.emplace(h.fstdistfunc_(vector, h.getDataByInternalId(entry), h.dist_func_param_), entry);
          if (candidates.size() > h.ef_construction_) candidates.pop();
        }
        current = connect(id, candidates, l, current);
      }
    }
    if (layer > top) {
      h.enterpoint_node_ = id;
      h.maxlevel_ = layer;
    }
  }

  // The library's mutuallyConnectNewElement() for a new vector: links it to
  // the candidates its choice keeps, and each of them to it (choosing anew
  // among its links and the new one when its list is full), saving a list
  // before it changes. Returns the nearest of them (`searched_from` when
  // the layer's search found no live vector: the new one then has no links
  // there, and a search reads every vector when its walk falls short).
  Id connect(Id id, Candidates& candidates, int layer, Id searched_from) {
    auto& h = *hnsw;
    const size_t room = layer != 0 ? h.maxM_ : h.maxM0_;
    h.getNeighborsByHeuristic2(candidates, h.M_);
    if (candidates.size() > h.M_) throw std::runtime_error("the choice of links kept more than M vectors");
    std::vector<Id> chosen;
    chosen.reserve(candidates.size());
    for (; !candidates.empty(); candidates.pop()) chosen.push_back(candidates.top().second);
    if (chosen.empty()) return searched_from;
    auto* own = h.get_linklist_at_level(id, layer);
    h.setListCount(own, static_cast<unsigned short>(chosen.size()));
    std::copy(chosen.begin(), chosen.end(), reinterpret_cast<Id*>(own + 1));
    for (const Id other : chosen) {
      if (layer > h.element_levels_[other]) throw std::runtime_error("corrupt HNSW link");
      auto* list = h.get_linklist_at_level(other, layer);
      Id* links = reinterpret_cast<Id*>(list + 1);
      const size_t count = h.getListCount(list);
      if (count > room) throw std::runtime_error("corrupt HNSW link");
      if (count < room) {
        save_links(other);
        links[count] = id;
        h.setListCount(list, static_cast<unsigned short>(count + 1));
        continue;
      }
      const float* at = data(other);
      Candidates kept;
      kept.emplace(h.fstdistfunc_(data(id), at, h.dist_func_param_), id);
      for (size_t j = 0; j < count; ++j) kept.emplace(h.fstdistfunc_(data(links[j]), at, h.dist_func_param_), links[j]);
      h.getNeighborsByHeuristic2(kept, room);
      save_links(other);
      size_t n = 0;
      for (; !kept.empty(); kept.pop()) links[n++] = kept.top().second;
      h.setListCount(list, static_cast<unsigned short>(n));
    }
    return chosen.back();
  }

  // Makes sure the newest stored vector has an incoming link on the
  // bottom layer. The library links a new vector to its neighbours and
  // offers it to theirs, but a neighbour whose list is full keeps the
  // candidates its own choice prefers: a vector far from all others (an
  // outlier) can be refused by every one of them and then be reachable from
  // nowhere. It then goes into the list of its nearest neighbour with room.
  void link_newest() noexcept {
    auto& h = *hnsw;
    const Id id = static_cast<Id>(h.cur_element_count - 1);
    auto* own = h.get_linklist0(id);
    const size_t count = h.getListCount(own);
    const Id* neighbours = reinterpret_cast<const Id*>(own + 1);
    for (size_t i = 0; i < count; ++i) {
      auto* list = h.get_linklist0(neighbours[i]);
      const Id* ids = reinterpret_cast<const Id*>(list + 1);
      for (size_t j = 0, n = h.getListCount(list); j < n; ++j) {
        if (ids[j] == id) return;
      }
    }
    // The library orders the new vector's list farthest first.
    for (size_t i = count; i > 0; --i) {
      auto* list = h.get_linklist0(neighbours[i - 1]);
      const size_t n = h.getListCount(list);
      if (n >= h.maxM0_) continue;
      save_links(neighbours[i - 1]);
      reinterpret_cast<Id*>(list + 1)[n] = id;
      h.setListCount(list, static_cast<unsigned short>(n + 1));
      return;
    }
  }

  // The stored vectors nearest the query, (distance, id), nearest first:
  // the k nearest live ones by reading them all.
  std::vector<std::pair<float, Id>> scan(const float* query, size_t k) const {
    const auto& h = *hnsw;
    std::priority_queue<std::pair<float, Id>> top;  // the farthest on top
    for (Id id = 0; id < h.cur_element_count; ++id) {
      if (live_points[id] == 0) continue;
      float d = h.fstdistfunc_(query, data(id), h.dist_func_param_);
      if (top.size() < k) {
        top.emplace(d, id);
      } else if (d < top.top().first) {
        top.pop();
        top.emplace(d, id);
      }
    }
    std::vector<std::pair<float, Id>> out(top.size());
    for (size_t i = out.size(); i > 0; --i) {
      out[i - 1] = top.top();
      top.pop();
    }
    return out;
  }

  // The same through the graph (fewer when it reaches fewer live vectors).
  std::expected<std::vector<std::pair<float, Id>>, std::string> walk(const float* query, size_t k,
                                                                     size_t breadth) const {
    const auto& h = *hnsw;
    // Greedy descent through the upper layers, as the library does.
    Id current = h.enterpoint_node_;
    float current_distance = h.fstdistfunc_(query, data(current), h.dist_func_param_);
    for (int level = h.maxlevel_; level > 0; --level) {
      bool changed = true;
      while (changed) {
        changed = false;
        auto* links = reinterpret_cast<unsigned int*>(h.get_linklist(current, level));
        int size = h.getListCount(links);
        auto* ids = reinterpret_cast<Id*>(links + 1);
        for (int i = 0; i < size; ++i) {
          Id candidate = ids[i];
          if (candidate >= h.cur_element_count) return std::unexpected("corrupt HNSW link");
          float d = h.fstdistfunc_(query, data(candidate), h.dist_func_param_);
          if (d < current_distance) {
            current_distance = d;
            current = candidate;
            changed = true;
          }
        }
      }
    }
    auto top = h.num_deleted_ ? h.searchBaseLayerST<true>(current, query, breadth)
                              : h.searchBaseLayerST<false>(current, query, breadth);
    while (top.size() > k) top.pop();
    std::vector<std::pair<float, Id>> out(top.size());
    for (size_t i = out.size(); i > 0; --i) {
      out[i - 1] = top.top();
      top.pop();
    }
    return out;
  }
};

HnswGraph::HnswGraph(size_t dimensions, Distance distance, std::unique_ptr<Impl> impl)
    : dimensions_(dimensions), distance_(distance), impl_(std::move(impl)) {}

HnswGraph::~HnswGraph() = default;

std::expected<std::unique_ptr<HnswGraph>, std::string> HnswGraph::create(size_t dimensions,
                                                                          Distance distance,
                                                                          size_t m,
                                                                          size_t ef_construction) {
  // Keep the library's per-point size arithmetic far from overflow.
  if (dimensions > (size_t{1} << 32)) return std::unexpected("vector dimension too large");
  try {
    auto impl = std::make_unique<Impl>(dimensions, distance, m, ef_construction);
    impl->hnsw = new_graph(impl->space, m, ef_construction, kInitialCapacity);
    return std::unique_ptr<HnswGraph>(new HnswGraph(dimensions, distance, std::move(impl)));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (out_of_memory(e)) throw std::bad_alloc();
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

size_t HnswGraph::point_count() const { return impl_->points.size(); }
size_t HnswGraph::deleted_count() const { return impl_->deleted_points; }
size_t HnswGraph::vector_count() const { return impl_->hnsw->cur_element_count; }
size_t HnswGraph::capacity() const { return impl_->hnsw->max_elements_; }

bool HnswGraph::has_label(uint64_t label) const {
  looked_at();
  return impl_->points.contains(label);
}

uint64_t HnswGraph::points_looked_at() { return t_points_looked_at; }

std::expected<void, std::string> HnswGraph::reserve(size_t vectors) {
  constexpr size_t kMaxVectors = std::numeric_limits<hnswlib::tableint>::max() - 1;
  auto& h = *impl_->hnsw;
  if (vectors <= h.max_elements_) return {};
  if (vectors > kMaxVectors) return std::unexpected("vector index is full");
  try {
    grow_graph(h, vectors);
    impl_->live_points.reserve(vectors);
    return {};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (out_of_memory(e)) throw std::bad_alloc();
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

void HnswGraph::clear() noexcept {
  Impl& g = *impl_;
  auto& h = *g.hnsw;
  // As the library's destructor frees them.
  for (size_t id = 0; id < h.cur_element_count; ++id) {
    if (h.element_levels_[id] > 0) std::free(h.linkLists_[id]);
  }
  h.cur_element_count = 0;
  h.num_deleted_ = 0;
  h.enterpoint_node_ = static_cast<hnswlib::tableint>(-1);
  h.maxlevel_ = -1;
  g.points.clear();
  g.deleted_points = 0;
  g.live_points.clear();
  g.by_content.clear();
  assert(g.marks.empty());
}

namespace {
// Zero-dimensional vectors may come with no storage at all; the library
// copies from the pointer even when there is nothing to copy.
const float kNoComponents[1] = {0.0f};
}  // namespace

uint64_t HnswGraph::owner_of(uint64_t label) const {
  looked_at();
  auto found = impl_->points.find(label);
  return found == impl_->points.end() ? 0 : found->second.owner;
}

std::expected<size_t, std::string> HnswGraph::add(const float* vector, uint64_t label, uint64_t owner) {
  using Id = hnswlib::tableint;
  if (vector == nullptr) vector = kNoComponents;
  Impl& g = *impl_;
  auto& h = *g.hnsw;
  try {
    looked_at();
    if (g.points.contains(label) || label == Impl::kNoLabel) {
      return std::unexpected("point label already in use");
    }
    // Room to list the point for revert().
    if (!g.marks.empty() && g.added.size() == g.added.capacity()) g.added.reserve(2 * g.added.size() + 16);
    const uint64_t hash = g.content_hash(vector);
    if (std::optional<Id> same = g.find_vector(vector, hash)) {
      // The point joins the stored vector: nothing changes in the graph
      // but the vector's deleted mark, which goes.
      g.points.try_emplace(label, Impl::Point{*same, false, h.getExternalLabel(*same), owner});
      h.setExternalLabel(*same, label);
      if (g.live_points[*same]++ == 0) g.vector_refilled(*same);
      if (!g.marks.empty()) g.added.push_back(label);
      return size_t{*same};
    }
    if (h.cur_element_count >= h.max_elements_) {
      constexpr size_t kMaxVectors = std::numeric_limits<Id>::max() - 1;
      if (h.max_elements_ >= kMaxVectors) return std::unexpected("vector index is full");
      size_t grown = std::min(kMaxVectors, std::max<size_t>(h.max_elements_ * 2, kInitialCapacity));
      grow_graph(h, grown);
    }
    // Room for the bookkeeping first: once the vector is in the graph,
    // nothing may fail.
    if (g.live_points.size() == g.live_points.capacity()) g.live_points.reserve(h.max_elements_);
    const Id id = static_cast<Id>(h.cur_element_count);
    auto content = g.by_content.emplace(hash, id);
    bool named = false;
    try {
      g.points.try_emplace(label, Impl::Point{id, false, Impl::kNoLabel, owner});
      named = true;
      add_point(h, [&] { g.insert(vector, label); });
    } catch (...) {
      if (named) g.points.erase(label);
      g.by_content.erase(content);
      if (h.cur_element_count > id) {
        // The insertion counted the vector before it failed: it stays,
        // deleted, with no point, and its label is free again.
        h.setExternalLabel(id, Impl::kNoLabel);
        g.live_points.push_back(0);
        if (!h.isMarkedDeleted(id)) h.markDeletedInternal(id);
      }
      throw;
    }
    g.live_points.push_back(1);
    g.link_newest();
    if (!g.marks.empty()) g.added.push_back(label);
    return size_t{id};
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (out_of_memory(e)) throw std::bad_alloc();
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

bool HnswGraph::unmark_deleted(uint64_t label) noexcept {
  Impl& g = *impl_;
  looked_at();
  auto found = g.points.find(label);
  if (found == g.points.end() || !found->second.deleted) return false;
  found->second.deleted = false;
  --g.deleted_points;
  if (g.live_points[found->second.vector]++ == 0) g.vector_refilled(found->second.vector);
  return true;
}

std::vector<float> HnswGraph::vector_of(uint64_t label) const {
  looked_at();
  auto found = impl_->points.find(label);
  if (found == impl_->points.end()) return {};
  const float* data = impl_->data(found->second.vector);
  return std::vector<float>(data, data + dimensions_);
}

std::expected<void, std::string> HnswGraph::mark_deleted(uint64_t label) {
  Impl& g = *impl_;
  looked_at();
  auto found = g.points.find(label);
  if (found == g.points.end()) return std::unexpected("Label not found");
  if (found->second.deleted) return std::unexpected("The point is deleted already");
  found->second.deleted = true;
  ++g.deleted_points;
  if (--g.live_points[found->second.vector] == 0) g.vector_emptied(found->second.vector);
  return {};
}

std::expected<std::vector<std::pair<float, uint64_t>>, std::string> HnswGraph::search(
    const float* query, size_t k, size_t ef) const {
  if (query == nullptr) query = kNoComponents;
  const Impl& g = *impl_;
  const auto& h = *g.hnsw;
  std::vector<std::pair<float, uint64_t>> out;
  const size_t live_vectors = g.live_vectors();
  if (k == 0 || live_vectors == 0) return out;
  try {
    // k vectors hold k points at least: each live one holds one.
    const size_t breadth = std::max(ef, k);
    std::vector<std::pair<float, hnswlib::tableint>> nearest;
    if (h.cur_element_count > kExactScanPerBreadth * breadth) {
      auto walked = g.walk(query, k, breadth);
      if (!walked) return std::unexpected(walked.error());
      nearest = std::move(*walked);
    }
    if (nearest.size() < std::min(k, live_vectors)) nearest = g.scan(query, k);
    out.reserve(std::min(k, g.points.size() - g.deleted_points));
    for (const auto& [distance, id] : nearest) {
      for (uint64_t label = h.getExternalLabel(id); label != Impl::kNoLabel && out.size() < k;) {
        const Impl::Point& point = g.points.at(label);
        if (!point.deleted) out.emplace_back(distance, label);
        label = point.next;
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    if (out_of_memory(e)) throw std::bad_alloc();
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

std::expected<size_t, std::string> HnswGraph::copy_live_points(HnswGraph& target, size_t* cursor,
                                                                size_t max_copied,
                                                                size_t max_looked_at) const {
  if (&target == this || target.dimensions_ != dimensions_ || target.distance_ != distance_) {
    return std::unexpected("points can only be copied to another graph of the same kind");
  }
  const Impl& g = *impl_;
  const auto& h = *g.hnsw;
  size_t copied = 0;
  size_t end = std::min<size_t>(h.cur_element_count, *cursor + max_looked_at);
  try {
    for (; *cursor < end && copied < max_copied; ++*cursor) {
      auto id = static_cast<hnswlib::tableint>(*cursor);
      looked_at();
      if (h.isMarkedDeleted(id)) continue;
      // The vector's live points that the target lacks (a failed step may
      // have copied some).
      for (uint64_t label = h.getExternalLabel(id); label != Impl::kNoLabel;) {
        looked_at();
        const Impl::Point& point = g.points.at(label);
        if (!point.deleted && !target.has_label(label)) {
          auto added = target.add(g.data(id), label, point.owner);
          if (!added) return std::unexpected(added.error());
          ++copied;
        }
        label = point.next;
      }
    }
    return copied;
  } catch (const std::exception& e) {
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

void HnswGraph::mark() {
  Impl& g = *impl_;
  const auto& h = *g.hnsw;
  // Every allocation first.
  g.marks.reserve(g.marks.size() + 1);
  if (g.saved_in.size() < h.cur_element_count) g.saved_in.resize(h.cur_element_count, 0);
  g.marks.push_back({static_cast<Impl::Id>(h.cur_element_count), h.enterpoint_node_, h.maxlevel_, h.level_generator_,
                     g.saved.size(), g.saved_words.size(), g.added.size()});
  g.next_generation();
}

void HnswGraph::revert() noexcept {
  using Id = Impl::Id;
  Impl& g = *impl_;
  auto& h = *g.hnsw;
  assert(!g.marks.empty());
  if (g.marks.empty()) return;
  const Impl::Mark m = g.marks.back();
  g.marks.pop_back();
  // The points added since, newest first: a point that joined a vector
  // stored before is its newest point.
  while (g.added.size() > m.added) {
    const uint64_t label = g.added.back();
    g.added.pop_back();
    auto found = g.points.find(label);
    assert(found != g.points.end());
    if (found == g.points.end()) continue;
    const Impl::Point point = found->second;
    if (point.vector < m.vectors) {
      assert(h.getExternalLabel(point.vector) == label);
      h.setExternalLabel(point.vector, point.next);
      if (!point.deleted && --g.live_points[point.vector] == 0) g.vector_emptied(point.vector);
    }
    if (point.deleted) --g.deleted_points;
    g.points.erase(found);
  }
  // The links saved since, newest first, so that each vector ends with the
  // links it had at the mark (a vector stored since, saved for a nested
  // mark, goes next).
  while (g.saved.size() > m.saved) g.put_back_links();
  assert(g.saved_words.size() == m.saved_words);
  // The vectors stored since (their points are gone).
  for (Id id = static_cast<Id>(h.cur_element_count); id-- > m.vectors;) {
    if (h.element_levels_[id] > 0) std::free(h.linkLists_[id]);
    h.linkLists_[id] = nullptr;
    auto [from, to] = g.by_content.equal_range(g.content_hash(g.data(id)));
    for (auto it = from; it != to; ++it) {
      if (it->second == id) {
        g.by_content.erase(it);
        break;
      }
    }
    if (h.isMarkedDeleted(id)) --h.num_deleted_;
  }
  h.cur_element_count = m.vectors;
  g.live_points.resize(m.vectors);
  h.enterpoint_node_ = m.entry_point;
  h.maxlevel_ = m.top_layer;
  h.level_generator_ = m.layer_draw;
  // The saves since went with the links they held: a change from here on
  // saves again.
  g.next_generation();
}

void HnswGraph::forget_mark() noexcept {
  Impl& g = *impl_;
  assert(!g.marks.empty());
  if (g.marks.empty()) return;
  g.marks.pop_back();
  if (!g.marks.empty()) return;
  // Nothing to keep any more: the saves' room is let go of when it grew
  // large, kept for the next mark otherwise.
  constexpr size_t kKeptWords = size_t{1} << 16;
  g.saved.clear();
  g.added.clear();
  g.saved_words.clear();
  if (g.saved_words.capacity() > kKeptWords) {
    std::vector<uint32_t>().swap(g.saved_words);
    std::vector<Impl::Saved>().swap(g.saved);
    std::vector<uint64_t>().swap(g.added);
  }
}

size_t HnswGraph::marks() const { return impl_->marks.size(); }

float HnswGraph::distance_between(Distance distance, const float* a, const float* b, size_t n) {
  switch (distance) {
    case Distance::UnitCosine:
      return unit_cosine_distance(a, b, n);
    case Distance::InnerProduct:
      return inner_product_distance(a, b, n);
    case Distance::SquaredL2:
      return squared_l2_distance(a, b, n);
  }
  return FLT_MAX;
}

}  // namespace kestravel
