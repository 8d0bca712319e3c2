#include "vector/hnsw.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

// The HNSW library's header defines plain (non-inline) functions and
// variables, in its namespace and at global scope. Renaming them here keeps
// this translation unit from clashing with any other one that includes the
// header unchanged (the benchmark compares with the library used directly).
// The namespace rename stays in force for the whole file.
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

namespace kestravel {

namespace {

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

}  // namespace

struct HnswGraph::Impl {
  Impl(size_t dimensions, Distance distance, size_t m_, size_t ef_construction_)
      : space(dimensions, distance), m(m_), ef_construction(ef_construction_) {}

  Space space;
  size_t m;
  size_t ef_construction;
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> hnsw;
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
    impl->hnsw = std::make_unique<hnswlib::HierarchicalNSW<float>>(&impl->space, kInitialCapacity,
                                                                   m, ef_construction);
    return std::unique_ptr<HnswGraph>(new HnswGraph(dimensions, distance, std::move(impl)));
  } catch (const std::exception& e) {
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

size_t HnswGraph::point_count() const { return impl_->hnsw->cur_element_count; }
size_t HnswGraph::deleted_count() const { return impl_->hnsw->num_deleted_; }
size_t HnswGraph::capacity() const { return impl_->hnsw->max_elements_; }

namespace {
// Zero-dimensional vectors may come with no storage at all; the library
// copies from the pointer even when there is nothing to copy.
const float kNoComponents[1] = {0.0f};
}  // namespace

std::expected<void, std::string> HnswGraph::add(const float* vector, uint64_t label) {
  if (vector == nullptr) vector = kNoComponents;
  auto& h = *impl_->hnsw;
  try {
    if (h.label_lookup_.contains(label)) return std::unexpected("point label already in use");
    if (h.cur_element_count >= h.max_elements_) {
      constexpr size_t kMaxPoints = std::numeric_limits<hnswlib::tableint>::max() - 1;
      if (h.max_elements_ >= kMaxPoints) return std::unexpected("vector index is full");
      size_t grown = std::min(kMaxPoints, std::max<size_t>(h.max_elements_ * 2, kInitialCapacity));
      h.resizeIndex(grown);
    }
    h.addPoint(vector, label);
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

std::expected<void, std::string> HnswGraph::mark_deleted(uint64_t label) {
  try {
    impl_->hnsw->markDelete(label);
    return {};
  } catch (const std::exception& e) {
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

std::expected<std::vector<std::pair<float, uint64_t>>, std::string> HnswGraph::search(
    const float* query, size_t k, size_t ef) const {
  using hnswlib::tableint;
  if (query == nullptr) query = kNoComponents;
  const auto& h = *impl_->hnsw;
  std::vector<std::pair<float, uint64_t>> out;
  if (k == 0 || h.cur_element_count == 0) return out;
  try {
    // Greedy descent through the upper layers, as the library does.
    tableint current = h.enterpoint_node_;
    float current_distance =
        h.fstdistfunc_(query, h.getDataByInternalId(current), h.dist_func_param_);
    for (int level = h.maxlevel_; level > 0; --level) {
      bool changed = true;
      while (changed) {
        changed = false;
        auto* links = reinterpret_cast<unsigned int*>(h.get_linklist(current, level));
        int size = h.getListCount(links);
        auto* ids = reinterpret_cast<tableint*>(links + 1);
        for (int i = 0; i < size; ++i) {
          tableint candidate = ids[i];
          if (candidate >= h.cur_element_count) return std::unexpected("corrupt HNSW link");
          float d = h.fstdistfunc_(query, h.getDataByInternalId(candidate), h.dist_func_param_);
          if (d < current_distance) {
            current_distance = d;
            current = candidate;
            changed = true;
          }
        }
      }
    }
    size_t breadth = std::max(ef, k);
    auto top = h.num_deleted_ ? h.searchBaseLayerST<true>(current, query, breadth)
                              : h.searchBaseLayerST<false>(current, query, breadth);
    while (top.size() > k) top.pop();
    out.resize(top.size());
    for (size_t i = out.size(); i > 0; --i) {
      out[i - 1] = {top.top().first, h.getExternalLabel(top.top().second)};
      top.pop();
    }
    return out;
  } catch (const std::exception& e) {
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

std::expected<std::unique_ptr<HnswGraph>, std::string> HnswGraph::compacted() const {
  auto fresh = create(dimensions_, distance_, impl_->m, impl_->ef_construction);
  if (!fresh) return fresh;
  const auto& h = *impl_->hnsw;
  try {
    std::vector<std::pair<uint64_t, hnswlib::tableint>> live;
    live.reserve(h.cur_element_count - h.num_deleted_);
    for (const auto& [label, internal] : h.label_lookup_) {
      if (!h.isMarkedDeleted(internal)) live.emplace_back(label, internal);
    }
    std::sort(live.begin(), live.end());
    auto& target = *(*fresh)->impl_->hnsw;
    target.resizeIndex(std::max(live.size(), kInitialCapacity));
    for (const auto& [label, internal] : live) {
      auto added = (*fresh)->add(reinterpret_cast<const float*>(h.getDataByInternalId(internal)),
                                 label);
      if (!added) return std::unexpected(added.error());
    }
    return fresh;
  } catch (const std::exception& e) {
    return std::unexpected(describe(e));
  } catch (...) {
    return std::unexpected("unknown failure of the HNSW index");
  }
}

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
