// A process-wide count of schema changes, for caches of work that depends
// on which indexes and constraints a store has (the query engine's plans).
//
// It moves forward whenever any store gains or loses a property index, a
// unique constraint or a vector index, and whenever a store is emptied
// (GraphStore::clear) or destroyed. Work done against a store while the
// count read n still fits that store's schema as long as the count reads n
// (a store made later at the same address is told apart too). Reading the
// count costs one relaxed atomic load.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestravel {

inline std::atomic<uint64_t> SCHEMA_EPOCH{1};

inline uint64_t schema_epoch() { return SCHEMA_EPOCH.load(std::memory_order_acquire); }
inline void advance_schema_epoch() { SCHEMA_EPOCH.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace kestravel
