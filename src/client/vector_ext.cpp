#include "client/vector_ext.h"

#include <algorithm>
#include <string>

#include "algo/arguments.h"
#include "client/graph_call.h"

namespace kestravel {

namespace {

// The index's error as the client's: memory that ran out as OutOfMemory
// (MemoryError in Python, "Out of memory: the vector index is unchanged"),
// any other as Vector.
std::unexpected<SdkError> vector_error(const VectorIndexError& error) {
  if (error.kind() == VectorIndexError::Kind::OutOfMemory) {
    return std::unexpected(SdkError::out_of_memory_in(SdkError::Kind::Vector));
  }
  return std::unexpected(SdkError::vector(error.to_string()));
}

// A node that exists and carries the label: a member of the label's
// vector indexes.
bool is_member(const GraphStore& store, NodeId id, std::string_view label) {
  const Node* node = store.get_node(id);
  return node != nullptr && node->has_label(label);
}

}  // namespace

SdkResult<void> VectorExt::create_vector_index(std::string_view label, std::string_view property,
                                               uint64_t dimensions, DistanceMetric metric) const {
  if (auto bounded = check_bounds("create_vector_index", ArgumentPlace::Argument, kVectorDimensions, dimensions);
      !bounded) {
    return std::unexpected(SdkError::vector(std::move(bounded.error())));
  }
  return read_call(*graph_, SdkError::Kind::Vector, [&](const GraphStore& store) -> SdkResult<void> {
    auto done = store.vector_indexes()->create_index(label, property, dimensions, metric);
    if (!done) return vector_error(done.error());
    return {};
  });
}

SdkResult<void> VectorExt::add_vector(std::string_view label, std::string_view property,
                                      NodeId node, std::span<const float> vector) const {
  return read_call(*graph_, SdkError::Kind::Vector, [&](const GraphStore& store) -> SdkResult<void> {
    const Node* record = store.get_node(node);
    if (record == nullptr) {
      return std::unexpected(SdkError::vector("Node " + std::to_string(node.value) + " not found"));
    }
    if (!record->has_label(label)) {
      return std::unexpected(SdkError::vector("Node " + std::to_string(node.value) +
                                              " does not have label " + std::string(label)));
    }
    auto done = store.vector_indexes()->add_vector(label, property, node, vector);
    if (!done) return vector_error(done.error());
    return {};
  });
}

SdkResult<VectorSearchResult> VectorExt::vector_search(std::string_view label,
                                                       std::string_view property,
                                                       std::span<const float> query,
                                                       uint64_t k) const {
  if (auto bounded = check_bounds("vector_search", ArgumentPlace::Argument, kNearestNeighbourCount, k); !bounded) {
    return std::unexpected(SdkError::vector(std::move(bounded.error())));
  }
  return read_call(*graph_, SdkError::Kind::Vector, [&](const GraphStore& store) -> SdkResult<VectorSearchResult> {
    // Asks for more neighbours while some found ones are not members and the
    // index may hold further ones: at most one doubling per bit of k's
    // growth, ending once the index returned fewer than asked.
    uint64_t asked = k;
    while (true) {
      auto found = store.vector_search(label, property, query, asked);
      if (!found) return vector_error(found.error());
      const bool exhausted = found->size() < asked;
      std::erase_if(*found, [&](const auto& hit) { return !is_member(store, hit.first, label); });
      if (found->size() >= k || exhausted || asked > UINT64_MAX / 2) {
        if (found->size() > k) found->resize(k);
        return std::move(*found);
      }
      asked *= 2;
    }
  });
}

}  // namespace kestravel
