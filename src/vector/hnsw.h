// HnswGraph: a thin layer over the HNSW library used by VectorIndex.
//
// Points carry a caller-chosen 64-bit label (VectorIndex uses a running
// point number, never reused, so the library never replaces a point). The
// graph reserves a little room and doubles it when full. A search takes its
// breadth as an argument instead of the library's shared setting, so several
// searches may run side by side. Failures come back as text, except memory
// that cannot be had: reserve() and add() then throw std::bad_alloc (also
// for the library's own out-of-memory failures), so that the caller can
// tell it apart.
//
// hnsw.cpp, the only file that includes the library, may be compiled for a
// newer instruction set than the rest of the program (cmake/VectorIsa.cmake).
// So this header keeps to declarations: no inline function here does more
// than return a member, and it includes nothing of the project's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestravel {

class HnswGraph {
 public:
  // How two stored vectors are compared. Every distance is finite: NaN maps
  // to the largest float and infinities to the largest finite magnitude.
  enum class Distance : uint8_t {
    // 1 - dot product of unit vectors, clamped to [0, 2] (rounding noise
    // below 0 goes).
    UnitCosine,
    // 1 - dot product.
    InnerProduct,
    // Squared Euclidean distance.
    SquaredL2,
  };

  // The instruction set hnsw.cpp was compiled for.
  enum class InstructionSet : uint8_t { Baseline, AVX2, AVX512 };
  // A constant in memory (not a function): code built for the baseline can
  // read it, and check the processor, before any of the graph's code runs.
  static const InstructionSet kInstructionSet;

  static constexpr size_t kInitialCapacity = 64;

  // A new, empty graph over vectors of `dimensions` floats.
  static std::expected<std::unique_ptr<HnswGraph>, std::string> create(size_t dimensions,
                                                                        Distance distance, size_t m,
                                                                        size_t ef_construction);
  ~HnswGraph();
  HnswGraph(const HnswGraph&) = delete;
  HnswGraph& operator=(const HnswGraph&) = delete;

  size_t dimensions() const { return dimensions_; }
  Distance distance() const { return distance_; }
  // Points stored, deleted ones included.
  size_t point_count() const;
  size_t deleted_count() const;
  size_t capacity() const;

  // Whether a point (deleted or not) carries the label.
  bool has_label(uint64_t label) const;

  // Makes room for `points` points in all, so that adding up to that many
  // takes no growth step.
  std::expected<void, std::string> reserve(size_t points);
  // Inserts a point (dimensions() floats) under a label not used before.
  // Grows the reservation when it is full.
  std::expected<void, std::string> add(const float* vector, uint64_t label);
  // Marks the label's point deleted: searches no longer return it.
  std::expected<void, std::string> mark_deleted(uint64_t label);
  // Takes the mark off a point marked deleted: searches find it again where
  // it was (its links were kept). False when the label has no deleted
  // point. Allocates nothing.
  bool unmark_deleted(uint64_t label) noexcept;
  // The stored vector of the label's point (deleted or not); empty when the
  // label has none.
  std::vector<float> vector_of(uint64_t label) const;
  // The k nearest live points as (distance, label), nearest first, searching
  // with a candidate list of max(ef, k).
  std::expected<std::vector<std::pair<float, uint64_t>>, std::string> search(const float* query,
                                                                            size_t k,
                                                                            size_t ef) const;
  // A bounded step of copying the live points into another graph of the same
  // dimensions and distance, under the same labels, in the order they were
  // stored. Starting at stored point `*cursor`, looks at no more than
  // `max_looked_at` stored points and copies no more than `max_copied` live
  // ones; moves the cursor past what it looked at and returns the number
  // copied. The copy is complete once `*cursor == point_count()`. Points
  // added to this graph later come after the cursor, so they are copied too.
  // On failure the cursor stays at the first point not copied.
  std::expected<size_t, std::string> copy_live_points(HnswGraph& target, size_t* cursor,
                                                      size_t max_copied,
                                                      size_t max_looked_at) const;

  // The distance function itself, for tests and exact comparisons.
  static float distance_between(Distance distance, const float* a, const float* b, size_t n);

 private:
  struct Impl;
  HnswGraph(size_t dimensions, Distance distance, std::unique_ptr<Impl> impl);

  size_t dimensions_;
  Distance distance_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestravel
