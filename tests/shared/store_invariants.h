// The store's derived data against its records, for tests and fuzz targets
// alike (no test framework needed): the label index and the catalog's label
// counts, the relationship type index, every property index and unique
// constraint, every vector index (its members and a search for each
// member's own vector), and the node and relationship columns.
// store_problems lists every disagreement found, each as a line naming the
// entity and key concerned; empty when the store is consistent.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"

namespace kestravel::testing {

// A value a vector index holds for a node: a Vector, or an Array of numbers.
inline std::optional<size_t> vector_dimensions(const PropertyValue& v) {
  if (v.is_vector()) return v.as_vector().size();
  if (!v.is_array() || v.as_array().empty()) return std::nullopt;
  for (const PropertyValue& e : v.as_array()) {
    if (!e.is_integer() && !e.is_float()) return std::nullopt;
  }
  return v.as_array().size();
}

// The vector CREATE VECTOR INDEX takes from a stored value: a Vector as it
// is, the Integer and Float elements of an Array (others left out).
inline std::optional<std::vector<float>> lenient_vector(const PropertyValue& v) {
  if (v.is_vector()) return v.as_vector();
  if (!v.is_array()) return std::nullopt;
  std::vector<float> out;
  for (const PropertyValue& e : v.as_array()) {
    if (e.is_integer()) out.push_back(static_cast<float>(e.as_integer()));
    if (e.is_float()) out.push_back(static_cast<float>(e.as_float()));
  }
  return out;
}

// `keys`: property keys whose columns are checked also on entities that do
// not hold them (keys written and later removed), besides every key held.
inline std::vector<std::string> store_problems(const GraphStore& store,
                                               const std::vector<std::string>& keys = {}) {
  std::vector<std::string> problems;
  auto problem = [&](std::string text) { problems.push_back(std::move(text)); };
  auto ids_text = [](const std::set<uint64_t>& ids) {
    std::string s = "{";
    for (uint64_t id : ids) s += (s.size() > 1 ? ", " : "") + std::to_string(id);
    return s + "}";
  };

  // Labels: the index and the catalog against the records.
  std::map<std::string, std::set<uint64_t>> labelled;
  store.for_each_node([&](const Node& n) {
    for (const std::string& l : n.labels()) labelled[l].insert(n.id.value);
  });
  for (const auto& [label, ids] : store.label_index()) {
    std::set<uint64_t> got;
    ids.for_each([&](NodeId id) { got.insert(id.value); });
    if (got != labelled[label]) {
      problem("label index of " + label + " holds " + ids_text(got) + ", the records " +
              ids_text(labelled[label]));
    }
    const uint64_t counted = store.catalog().label_count(label).value_or(0);
    if (counted != labelled[label].size()) {
      problem("catalog of " + label + " counts " + std::to_string(counted) + ", the records " +
              std::to_string(labelled[label].size()));
    }
  }
  for (const auto& [label, ids] : labelled) {
    if (!store.label_index().contains(label)) problem("label index misses " + label);
  }

  // Relationship types.
  std::map<std::string, uint64_t> typed;
  store.for_each_edge([&](const Edge& e) { ++typed[e.edge_type.name()]; });
  for (const auto& [type, entry] : store.edge_type_index()) {
    if (entry.ids.size() != typed[type]) {
      problem("type index of " + type + " holds " + std::to_string(entry.ids.size()) +
              ", the records " + std::to_string(typed[type]));
    }
  }

  // Property indexes and unique constraints: exactly the (value, node)
  // pairs of the label's nodes holding the key.
  const IndexManager& indexes = *store.property_indexes();
  auto expected_entries = [&](const std::string& label, const std::string& key) {
    std::set<std::pair<std::string, uint64_t>> out;
    for (const Node* n : store.nodes_by_label(label)) {
      const PropertyValue* v = n->get_property(key);
      if (v != nullptr && !v->is_null()) out.emplace(v->fmt_debug(), n->id.value);
    }
    return out;
  };
  auto entries_of = [&](const PropertyIndex& index) {
    std::set<std::pair<std::string, uint64_t>> out;
    for (const auto& [value, ids] : index.entries()) {
      for (NodeId id : ids) out.emplace(value.fmt_debug(), id.value);
    }
    return out;
  };
  auto entries_text = [](const std::set<std::pair<std::string, uint64_t>>& entries) {
    std::string s = "{";
    for (const auto& [value, id] : entries) {
      s += (s.size() > 1 ? ", " : "") + value + "@" + std::to_string(id);
    }
    return s + "}";
  };
  for (const auto& [label, key] : indexes.list_indexes()) {
    const auto got = entries_of(*indexes.get_index(label, key));
    const auto expected = expected_entries(label, key);
    if (got != expected) {
      problem("property index " + label + "." + key + " holds " + entries_text(got) +
              ", the records " + entries_text(expected));
    }
  }
  for (const auto& [label, key] : indexes.list_unique_constraints()) {
    const auto got = entries_of(*indexes.get_unique_index(label, key));
    const auto expected = expected_entries(label, key);
    if (got != expected) {
      problem("unique constraint " + label + "." + key + " holds " + entries_text(got) +
              ", the records " + entries_text(expected));
    }
    std::vector<PropertyValue> values;
    for (const Node* n : store.nodes_by_label(label)) {
      if (const PropertyValue* v = n->get_property(key); v != nullptr && !v->is_null()) {
        values.push_back(*v);
      }
    }
    for (size_t i = 0; i < values.size(); ++i) {
      for (size_t j = i + 1; j < values.size(); ++j) {
        if (PropertyValue::eq(values[i], values[j])) {
          problem("unique constraint " + label + "." + key + " broken by " +
                  values[i].fmt_debug());
        }
      }
    }
  }

  // Vector indexes: the label's nodes holding a vector of the index's
  // dimensions, and no others. An Array with elements other than numbers
  // may be held or not (CREATE VECTOR INDEX takes its numbers, later writes
  // take only Arrays of numbers), but only when its numbers fit. A node
  // without a value under the key may be held: a client gave it a vector
  // (add_vector).
  const VectorIndexManager& vectors = *store.vector_indexes();
  for (const auto& [label, key] : vectors.list_indexes()) {
    std::shared_ptr<VectorIndex> index = vectors.get_index(label, key);
    size_t held = 0;
    store.for_each_node([&](const Node& n) {
      const PropertyValue* v = n.get_property(key);
      const bool has = n.has_label(label) && v != nullptr;
      // Vectors with a component that is not finite (as a float) are
      // refused.
      std::optional<std::vector<float>> taken = has ? lenient_vector(*v) : std::nullopt;
      const bool fits = taken && taken->size() == index->dimensions() &&
                        std::ranges::all_of(*taken, [](float f) { return std::isfinite(f); });
      const bool should = fits && vector_dimensions(*v) == index->dimensions();
      const bool may = fits || v == nullptr;
      const bool holds = index->contains(n.id);
      held += holds;
      if (holds ? !may : should) {
        problem("vector index " + label + "." + key + (should ? " misses" : " holds") + " node " +
                std::to_string(n.id.value));
      }
    });
    if (index->size() != held) {
      problem("vector index " + label + "." + key + " size " + std::to_string(index->size()) +
              ", the nodes held " + std::to_string(held));
    }
    // A search with a held node's own vector finds it.
    store.for_each_node([&](const Node& n) {
      if (!index->contains(n.id)) return;
      const PropertyValue* v = n.get_property(key);
      std::optional<std::vector<float>> query = v ? lenient_vector(*v) : std::nullopt;
      if (!query || query->size() != index->dimensions()) return;  // reported above
      auto hits = vectors.search(label, key, *query, held);
      if (!hits) {
        problem("vector search " + label + "." + key + " fails: " + hits.error().to_string());
        return;
      }
      bool found = false;
      for (const auto& [id, distance] : *hits) found = found || id == n.id;
      if (!found) {
        problem("vector search " + label + "." + key + " misses node " +
                std::to_string(n.id.value));
      }
    });
  }

  // Columns: a key's cell is empty or holds the record's value.
  auto check_columns = [&](const ColumnStore& columns, uint64_t row, auto&& get,
                           const std::set<std::string>& held, const char* what) {
    std::set<std::string> all(keys.begin(), keys.end());
    all.insert(held.begin(), held.end());
    for (const std::string& key : all) {
      const PropertyValue cell = columns.get(row, key);
      if (cell.is_null()) continue;
      const PropertyValue* v = get(key);
      // The same value: equal, or both NaN (which equals nothing).
      if (v == nullptr || (!PropertyValue::eq(*v, cell) && v->fmt_debug() != cell.fmt_debug())) {
        problem(std::string(what) + " " + std::to_string(row) + " column " + key + " holds " +
                cell.fmt_debug());
      }
    }
  };
  store.for_each_node([&](const Node& n) {
    std::set<std::string> held;
    for (const auto& entry : n.properties()) held.insert(entry.key);
    check_columns(
        store.node_columns(), n.id.value, [&](const std::string& k) { return n.get_property(k); },
        held, "node");
  });
  store.for_each_edge([&](const Edge& e) {
    std::set<std::string> held;
    for (const auto& [k, v] : e.properties) held.insert(k);
    check_columns(
        store.edge_columns(), e.id.value, [&](const std::string& k) { return e.get_property(k); },
        held, "relationship");
  });
  return problems;
}

// The catalog's relationship triples against a catalog recording every
// stored relationship afresh, with its ends' labels now: each triple's
// count and distinct sources and targets; one line per disagreement.
inline std::vector<std::string> catalog_triple_problems(const GraphStore& store) {
  std::vector<std::string> problems;
  GraphCatalog fresh;
  store.for_each_edge([&](const Edge& e) {
    const Node* source = store.get_node(e.source);
    const Node* target = store.get_node(e.target);
    if (source == nullptr || target == nullptr) {
      problems.push_back("relationship " + std::to_string(e.id.value) + " has a missing end");
      return;
    }
    fresh.record_edge_created(e.source, source->labels(), e.edge_type.name(), e.target, target->labels());
  });
  auto live = [](const GraphCatalog& c) {
    size_t n = 0;
    for (const auto& [triple, stats] : c.all_triple_stats()) n += stats->count != 0 ? 1 : 0;
    return n;
  };
  if (live(fresh) != live(store.catalog())) {
    problems.push_back("catalog holds " + std::to_string(live(store.catalog())) + " triples, the records " +
                       std::to_string(live(fresh)));
  }
  for (const auto& [triple, stats] : fresh.all_triple_stats()) {
    const TripleStats& want = *stats;
    if (want.count == 0) continue;
    const std::string name = "(" + triple.source_label + ", " + triple.edge_type + ", " + triple.target_label + ")";
    const std::optional<TripleStats> got =
        store.catalog().triple_stats(triple.source_label, triple.edge_type, triple.target_label);
    if (!got) {
      problems.push_back("catalog misses " + name);
    } else if (got->count != want.count || got->distinct_sources != want.distinct_sources ||
               got->distinct_targets != want.distinct_targets) {
      problems.push_back("catalog of " + name + " counts " + std::to_string(got->count) + " from " +
                         std::to_string(got->distinct_sources) + " to " + std::to_string(got->distinct_targets) +
                         ", the records " + std::to_string(want.count) + " from " +
                         std::to_string(want.distinct_sources) + " to " + std::to_string(want.distinct_targets));
    }
  }
  return problems;
}

}  // namespace kestravel::testing
