// VectorExt: an embedded client's vector indexes, one per (label, property),
// created, filled and searched directly. Every operation holds the store's
// lock shared; the vector index manager and each index carry their own
// locks, which order changes against searches of the same index.
//
// Failures come back as SdkError::Vector carrying the index error's text
// ("Dimension mismatch: expected 3, got 2", ...), the node check's text,
// the refusal of a k or dimensions out of bounds (algo/arguments.h), or the
// text of the stop that ended the operation's wait for the lock
// (client/graph_call.h); memory that ran out (while an index changed or
// was searched) comes back as SdkError::OutOfMemory, "Out of memory: the
// vector index is unchanged" (SdkError::out_of_memory_in).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "client/errors.h"
#include "client/shared_graph.h"
#include "graph/ids.h"
#include "vector/manager.h"

namespace kestravel {

class VectorExt {
 public:
  explicit VectorExt(std::shared_ptr<SharedGraph> graph) : graph_(std::move(graph)) {}

  // A new, empty index for the pair; vectors that nodes already hold are
  // not added. Dimensions below 1 are refused before the lock is taken
  // (kVectorDimensions): "create_vector_index: argument dimensions must be
  // an integer of 1 or more, got 0". A pair with an index keeps it, vectors and all, when the
  // dimensions and metric are the same, and is refused ("Vector index on
  // :{}({}) already exists with {} dimensions and metric {}") otherwise.
  SdkResult<void> create_vector_index(std::string_view label, std::string_view property,
                                      uint64_t dimensions, DistanceMetric metric) const;
  // Stores the node's vector in the pair's index, replacing the one it had
  // there; the node's properties are not changed. The node must exist
  // ("Node {} not found") and carry the label ("Node {} does not have label
  // {}"), checked before the index is looked at. A pair without an index:
  // success without effect.
  SdkResult<void> add_vector(std::string_view label, std::string_view property, NodeId node,
                             std::span<const float> vector) const;
  // At most k (node, distance) pairs, nearest first, of nodes that exist and
  // carry the label; empty for a pair without an index. k below 1 is
  // refused before the lock is taken, by the rule of the vector search
  // procedure's k (kNearestNeighbourCount, algo/arguments.h): "vector_search:
  // argument k must be an integer of 1 or more, got 0".
  SdkResult<VectorSearchResult> vector_search(std::string_view label, std::string_view property,
                                              std::span<const float> query, uint64_t k) const;

 private:
  std::shared_ptr<SharedGraph> graph_;
};

}  // namespace kestravel
