// The small store the tests of failing write statements start from: a
// unique constraint, a property index, a vector index, a few labelled nodes
// (one holding a value that breaks arithmetic) and relationships, and
// freed ids on the free lists; and the property keys their snapshots cover.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/engine/engine.h"

namespace kestravel::testing {

inline const std::vector<std::string> kSeedKeys = {"k", "v", "d", "e", "f", "w", "z", "q", "name", "only", "created"};

// Seeds the store; the error of a statement that failed, if one did.
inline std::optional<std::string> seed_statement_store(GraphStore& store, const QueryEngine& engine) {
  for (const char* s : {
           "CREATE CONSTRAINT ON (u:U) ASSERT u.k IS UNIQUE",
           "CREATE INDEX ON :P(name)",
           "CREATE VECTOR INDEX vi FOR (n:V) ON (n.e) OPTIONS {dimensions: 2}",
           "CREATE (:U {k: 500})",
           "CREATE (:P {d: 1, name: 'a'}), (:P {d: 2, name: 'b'}), (:P {d: 'x', name: 'c'})",
           "CREATE (:V {e: [1.0, 2.0], d: 1}), (:V {e: [3.0, 4.0], d: 'x'})",
           "MATCH (a:P {name: 'a'}), (b:P {name: 'b'}) CREATE (a)-[:R {w: 1}]->(b), (b)-[:R {w: 2}]->(a), "
           "(a)-[:R]->(b)",
           "CREATE (:Gone), (:Gone)-[:G]->(:Gone)",
           "MATCH (g:Gone) DETACH DELETE g",
       }) {
    auto r = engine.execute_script_mut(s, store, "default", {});
    if (!r) return std::string(s) + ": " + r.error().to_string();
  }
  if (store.free_node_ids().empty() || store.free_edge_ids().empty()) return "no ids were freed";
  return std::nullopt;
}

}  // namespace kestravel::testing
