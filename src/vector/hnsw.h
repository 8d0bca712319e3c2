// HnswGraph: a thin layer over the HNSW library used by VectorIndex.
//
// Points carry a caller-chosen 64-bit label (VectorIndex uses a running
// point number, never reused, so the library never replaces a point).
// Points with equal vectors share one vector in the library's graph, which
// holds each distinct vector once: copies of one vector are at distance 0
// from each other, and the library's choice of links keeps every such copy
// it meets, so a vector stored more times than a point has links made a
// group that linked only within itself and that searches could not reach.
// The graph reserves a little room and doubles it when full. A search takes
// its breadth as an argument instead of the library's shared setting, so
// several searches may run side by side. Failures come back as text, except memory
// that cannot be had: create(), reserve(), add(), mark() and search() then
// throw std::bad_alloc (also for the library's own out-of-memory failures),
// so that the caller can tell it apart.
//
// A graph can be brought back exactly to what it was (mark(), revert()):
// the same vectors with the same links, so that every search answers as it
// did then. Insertions are the library's, step for step, except that they
// save the links of a stored vector before they first change them after a
// mark (the library has no place to do that from outside).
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
  // Distinct vectors stored (points with equal vectors share one), deleted
  // ones included, and the room for them.
  size_t vector_count() const;
  size_t capacity() const;

  // Whether a point (deleted or not) carries the label.
  bool has_label(uint64_t label) const;

  // Takes every point out, leaving an empty graph with the room it had (so
  // that it can be filled again without a new graph's setup). Allocates
  // nothing; costs in proportion to the points it held. Not while marked.
  void clear() noexcept;
  // Makes room for `vectors` distinct vectors in all, so that adding up to
  // that many takes no growth step.
  std::expected<void, std::string> reserve(size_t vectors);
  // Inserts a point (dimensions() floats) under a label not used before,
  // with a caller's value (`owner`, e.g. what the point stands for) that
  // owner_of() reads back and copies keep.
  // A vector equal to a stored one (component by component) joins it;
  // another is inserted into the graph, growing the reservation when it is
  // full. Returns the stored vector's position (0 to vector_count() - 1).
  std::expected<size_t, std::string> add(const float* vector, uint64_t label, uint64_t owner = 0);
  // The owner given with the label's point (deleted or not); 0 when the
  // label has none.
  uint64_t owner_of(uint64_t label) const;
  // Marks the label's point deleted: searches no longer return it. An error
  // when the label has no point or it is deleted already. Allocates nothing.
  std::expected<void, std::string> mark_deleted(uint64_t label);
  // Takes the mark off a point marked deleted: searches find it again where
  // it was (its links were kept). False when the label has no deleted
  // point. Allocates nothing.
  bool unmark_deleted(uint64_t label) noexcept;
  // The stored vector of the label's point (deleted or not); empty when the
  // label has none.
  std::vector<float> vector_of(uint64_t label) const;
  // The k nearest live points as (distance, label), nearest first (points
  // of one vector side by side, in no defined order), searching the graph
  // for the k nearest live vectors with a candidate list of max(ef, k).
  // When the graph stores no more than kExactScanPerBreadth times that
  // breadth of vectors, or when its search brings fewer than k vectors
  // while more are live (a part of the graph it could not reach), the
  // search compares the query with every stored vector instead. So a
  // search returns min(k, live points) points.
  std::expected<std::vector<std::pair<float, uint64_t>>, std::string> search(const float* query,
                                                                            size_t k,
                                                                            size_t ef) const;
  // Reading every stored vector costs no more than a graph search of
  // breadth b up to about this many times b vectors (a graph search reads
  // the vectors linked from each of the b it keeps, a few dozen each; see
  // the vector benchmark).
  static constexpr size_t kExactScanPerBreadth = 8;
  // A bounded step of copying the live points into another graph of the same
  // dimensions and distance, under the same labels and owners, in the order their
  // vectors were stored. Starting at stored vector `*cursor`, looks at no
  // more than `max_looked_at` stored vectors and copies the live points of
  // each until `max_copied` or more are copied (the points of one vector go
  // together: past the first, they join its copy without a graph insertion);
  // moves the cursor past what it looked at and returns the number copied.
  // The copy is complete once `*cursor == vector_count()`. Vectors added to
  // this graph later come after the cursor, so they are copied too; a point
  // that joins a vector before the cursor (see add()'s position) is the
  // caller's to copy. On failure the cursor stays at the first vector not
  // copied whole.
  std::expected<size_t, std::string> copy_live_points(HnswGraph& target, size_t* cursor,
                                                      size_t max_copied, size_t max_looked_at) const;

  // Marks what the graph is now, so that revert() can bring it back. Marks
  // nest: revert() and forget_mark() end the newest. While a mark stands,
  // the graph keeps what it needs for that: the links of a vector stored
  // before the newest mark are saved before they first change after it
  // (once per vector and mark, a copy of its lists: so at most one copy of
  // the links of the vectors stored then), and the points added are
  // listed. Throws std::bad_alloc when memory cannot be had (the graph is
  // then unmarked as before).
  void mark();
  // Brings the graph back to what it was at the newest mark, which ends:
  // the points added since go, and so do the vectors stored since, the
  // links of the vectors stored before are those they had, and so are the
  // entry point, the top layer and the draw of the next vector's layer.
  // Which of the points stored before are deleted is the caller's
  // (mark_deleted(), unmark_deleted()); once they are as they were at the
  // mark, the graph is the one it was, and every search answers as it did
  // then. Allocates nothing.
  void revert() noexcept;
  // Ends the newest mark and keeps the changes since (an older mark, if
  // any, still covers them). Allocates nothing.
  void forget_mark() noexcept;
  size_t marks() const;

  // The distance function itself, for tests and exact comparisons.
  static float distance_between(Distance distance, const float* a, const float* b, size_t n);

  // How many stored points and vectors the calls above made on this thread
  // have looked at, in every graph, since the thread started: a running
  // count, read before and after a piece of work to learn what it looked
  // at. Each look at a point (by its label: has_label(), owner_of(),
  // vector_of(), mark_deleted(), unmark_deleted(), add()'s own, each point
  // a copy passes) or at a stored vector (one add() compares with, one a
  // copy passes) counts one. A search's graph walk is not counted.
  static uint64_t points_looked_at();

 private:
  struct Impl;
  HnswGraph(size_t dimensions, Distance distance, std::unique_ptr<Impl> impl);

  size_t dimensions_;
  Distance distance_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestravel
