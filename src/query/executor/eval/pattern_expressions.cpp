// Existence subqueries and pattern comprehensions: matching path patterns
// against the store from the current row.
//
// A pattern is matched hop by hop along its whole path. The parts of a
// pattern are matched together (each later part sees the bindings of the
// earlier ones), and a relationship is used at most once in one match.
// Variables already bound in the row, or earlier in the pattern, fix their
// node or relationship. Every property map is tested: the constant entries,
// the evaluated entries and a parameter map. Variable-length relationships
// honour their hop range. Nodes bind as references, relationships as
// relationship references, a path variable as the path.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/list_expressions.h"

namespace kestravel {
namespace {

bool is_true(const Value& v) {
  return v.is_property() && v.as_property().is_boolean() && v.as_property().as_boolean();
}

std::unexpected<ExecutionError> unsupported(const std::string& what) {
  return runtime_error("Unsupported feature: " + what);
}

// Called for every complete match with the row that binds it; returns true
// to stop the search.
using MatchSink = std::function<EvalResult<bool>(const Record&)>;

class PatternMatcher {
 public:
  PatternMatcher(const std::vector<PatternPart>& parts, const GraphStore& store, MatchSink sink)
      : parts_(parts), store_(store), sink_(std::move(sink)) {}

  // Refuses what the matcher cannot honour before any matching starts.
  EvalResult<void> check() const {
    for (const PatternPart& part : parts_) {
      if (part.shortest_path != ShortestPathKind::None) {
        return unsupported("shortest paths in a pattern expression");
      }
      for (const PatternStep& step : part.chain) {
        if (step.relationship.range && step.relationship.variable) {
          return unsupported("a variable on a variable-length relationship in a pattern expression");
        }
      }
    }
    return {};
  }

  // Runs the search; true when the sink stopped it.
  EvalResult<bool> run(const Record& row) { return match_part(0, row); }

 private:
  struct PathState {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
  };

  EvalResult<bool> match_part(size_t index, const Record& row) {
    if (index == parts_.size()) return sink_(row);
    const PatternPart& part = parts_[index];
    auto candidates = start_candidates(part.start, row);
    if (!candidates) return std::unexpected(candidates.error());
    for (NodeId c : *candidates) {
      auto ok = node_matches(part.start, c, row);
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) continue;
      Record bound = row;
      if (part.start.variable) bound.insert(*part.start.variable, Value::node_ref(c));
      PathState path;
      path.nodes.push_back(c);
      auto stop = match_step(index, 0, c, bound, path);
      if (!stop) return stop;
      if (*stop) return true;
    }
    return false;
  }

  // Start candidates: the bound node; the nodes of the first label; every
  // node. Ascending id order.
  EvalResult<std::vector<NodeId>> start_candidates(const NodePattern& start, const Record& row) const {
    std::vector<NodeId> out;
    if (start.variable) {
      if (const Value* bound = row.get(*start.variable)) {
        if (bound->is_node()) out.push_back(bound->node_id());
        return out;
      }
    }
    if (!start.labels.empty()) {
      for (const Node* n : store_.nodes_by_label(start.labels.front())) out.push_back(n->id);
      std::sort(out.begin(), out.end());
      return out;
    }
    store_.for_each_node([&](const Node& n) { out.push_back(n.id); });
    return out;
  }

  // The property map tests of a node or relationship pattern against a
  // property reader.
  template <typename Read>
  EvalResult<bool> properties_match(const std::optional<PropertyMap>& constants,
                                    const PropertyExpressions& expressions,
                                    const ExprBox& parameter_map, const Record& row,
                                    Read read) const {
    auto equal = [&](std::string_view key, const PropertyValue& want) {
      PropertyValue got = read(key);
      // A missing property, or a null on either side, never matches.
      return !got.is_null() && !want.is_null() && PropertyValue::eq(got, want);
    };
    if (constants) {
      for (const auto& [key, want] : *constants) {
        if (!equal(key, want)) return false;
      }
    }
    for (const auto& [key, expression] : expressions) {
      auto v = evaluate_expression(expression, row, store_, EvalMode::plain());
      if (!v) return std::unexpected(v.error());
      if (!equal(key, v->to_property())) return false;
    }
    if (parameter_map) {
      auto v = evaluate_expression(*parameter_map, row, store_, EvalMode::plain());
      if (!v) return std::unexpected(v.error());
      if (v->is_null()) return false;
      if (!v->is_property() || !v->as_property().is_map()) {
        return type_error("Pattern properties must be a map");
      }
      for (const auto& [key, want] : v->as_property().as_map()) {
        if (!equal(key, want)) return false;
      }
    }
    return true;
  }

  EvalResult<bool> node_matches(const NodePattern& np, NodeId id, const Record& row) const {
    const Node* record = store_.get_node(id);
    if (record == nullptr) return false;
    for (const std::string& label : np.labels) {
      if (!record->has_label(Label(label))) return false;
    }
    if (!np.properties && np.property_expressions.empty() && !np.properties_expression) return true;
    Value node = Value::node_ref(id);
    return properties_match(np.properties, np.property_expressions, np.properties_expression, row,
                            [&](std::string_view key) { return node.get_property(key, store_); });
  }

  EvalResult<bool> edge_matches(const RelationshipPattern& rp, const Edge& edge, const Record& row) const {
    if (!rp.types.empty() &&
        std::find(rp.types.begin(), rp.types.end(), edge.edge_type.name()) == rp.types.end()) {
      return false;
    }
    if (!rp.properties && rp.property_expressions.empty() && !rp.properties_expression) return true;
    Value value = Value::edge_ref(edge.id, edge.source, edge.target, edge.edge_type);
    return properties_match(rp.properties, rp.property_expressions, rp.properties_expression, row,
                            [&](std::string_view key) { return value.get_property(key, store_); });
  }

  bool edge_used(EdgeId id, const PathState& path) const {
    if (std::find(path.edges.begin(), path.edges.end(), id) != path.edges.end()) return true;
    return std::find(used_.begin(), used_.end(), id) != used_.end();
  }

  // One relationship of `rp` leaving `from`, as (edge record, other end),
  // in adjacency order: outgoing, incoming, or outgoing then incoming.
  template <typename F>
  EvalResult<bool> for_each_hop(const RelationshipPattern& rp, NodeId from, F&& f) const {
    auto walk = [&](const AdjRange& entries) -> EvalResult<bool> {
      // Copied first: the adjacency is only read, but the callback may
      // search further from other nodes.
      std::vector<AdjEntry> list(entries.begin(), entries.end());
      for (const AdjEntry& entry : list) {
        const Edge* edge = store_.get_edge(entry.edge);
        if (edge == nullptr) continue;
        auto stop = f(*edge, entry.neighbour);
        if (!stop || *stop) return stop;
      }
      return false;
    };
    if (rp.direction != RelationshipDirection::Incoming) {
      auto stop = walk(store_.outgoing(from));
      if (!stop || *stop) return stop;
    }
    if (rp.direction != RelationshipDirection::Outgoing) return walk(store_.incoming(from));
    return false;
  }

  // The end node of a step: bound variables fix it, then labels and
  // properties. On success binds the node variable.
  EvalResult<bool> end_matches(const NodePattern& np, NodeId id, const Record& row) const {
    if (np.variable) {
      if (const Value* bound = row.get(*np.variable)) {
        if (!bound->is_node() || bound->node_id() != id) return false;
      }
    }
    return node_matches(np, id, row);
  }

  EvalResult<bool> match_step(size_t part_index, size_t step_index, NodeId current,
                              const Record& row, PathState& path) {
    const PatternPart& part = parts_[part_index];
    if (step_index == part.chain.size()) return finish_part(part_index, row, path);
    const PatternStep& step = part.chain[step_index];
    if (step.relationship.range) {
      return match_variable_length(part_index, step_index, current, row, path, 0);
    }
    return for_each_hop(step.relationship, current, [&](const Edge& edge, NodeId other) -> EvalResult<bool> {
      if (edge_used(edge.id, path)) return false;
      const RelationshipPattern& rp = step.relationship;
      if (rp.variable) {
        if (const Value* bound = row.get(*rp.variable)) {
          if (!bound->is_edge() || bound->edge_id() != edge.id) return false;
        }
      }
      auto ok = edge_matches(rp, edge, row);
      if (!ok || !*ok) return ok;
      auto end_ok = end_matches(step.node, other, row);
      if (!end_ok || !*end_ok) return end_ok;
      Record bound = row;
      if (step.node.variable) bound.insert(*step.node.variable, Value::node_ref(other));
      if (rp.variable) {
        bound.insert(*rp.variable, Value::edge_ref(edge.id, edge.source, edge.target, edge.edge_type));
      }
      path.nodes.push_back(other);
      path.edges.push_back(edge.id);
      auto stop = match_step(part_index, step_index + 1, other, bound, path);
      path.nodes.pop_back();
      path.edges.pop_back();
      return stop;
    });
  }

  // A variable-length relationship: paths of min to max hops (no upper
  // bound when max is absent) along distinct relationships, each passing
  // the relationship pattern; the end node must pass the node pattern.
  EvalResult<bool> match_variable_length(size_t part_index, size_t step_index, NodeId current,
                                         const Record& row, PathState& path, uint64_t hops) {
    const PatternStep& step = parts_[part_index].chain[step_index];
    const HopRange& range = *step.relationship.range;
    uint64_t min = range.min.value_or(1);
    if (range.max && *range.max < min) return false;
    if (hops >= min) {
      auto end_ok = end_matches(step.node, current, row);
      if (!end_ok) return end_ok;
      if (*end_ok) {
        Record bound = row;
        if (step.node.variable) bound.insert(*step.node.variable, Value::node_ref(current));
        auto stop = match_step(part_index, step_index + 1, current, bound, path);
        if (!stop || *stop) return stop;
      }
    }
    if (range.max && hops >= *range.max) return false;
    return for_each_hop(step.relationship, current, [&](const Edge& edge, NodeId other) -> EvalResult<bool> {
      if (edge_used(edge.id, path)) return false;
      auto ok = edge_matches(step.relationship, edge, row);
      if (!ok || !*ok) return ok;
      path.nodes.push_back(other);
      path.edges.push_back(edge.id);
      auto stop = match_variable_length(part_index, step_index, other, row, path, hops + 1);
      path.nodes.pop_back();
      path.edges.pop_back();
      return stop;
    });
  }

  // A part is complete: bind its path variable and go on with the next
  // part, whose relationships must differ from this part's.
  EvalResult<bool> finish_part(size_t part_index, const Record& row, const PathState& path) {
    const PatternPart& part = parts_[part_index];
    Record bound = row;
    if (part.variable) bound.insert(*part.variable, Value::path(path.nodes, path.edges));
    size_t used_before = used_.size();
    used_.insert(used_.end(), path.edges.begin(), path.edges.end());
    auto stop = match_part(part_index + 1, bound);
    used_.resize(used_before);
    return stop;
  }

  const std::vector<PatternPart>& parts_;
  const GraphStore& store_;
  MatchSink sink_;
  // Relationships of the parts already matched.
  std::vector<EdgeId> used_;
};

}  // namespace

EvalResult<Value> evaluate_pattern_exists(const Expression::PatternExists& e, const Record& row,
                                          const GraphStore& store) {
  if (e.patterns.empty()) return Value::boolean(false);
  PatternMatcher matcher(e.patterns, store, [&](const Record& bound) -> EvalResult<bool> {
    if (!e.filter) return true;
    auto keep = evaluate_expression(*e.filter, bound, store, EvalMode::plain());
    if (!keep) return std::unexpected(keep.error());
    return is_true(*keep);
  });
  if (auto ok = matcher.check(); !ok) return std::unexpected(ok.error());
  auto found = matcher.run(row);
  if (!found) return std::unexpected(found.error());
  return Value::boolean(*found);
}

EvalResult<Value> evaluate_pattern_comprehension(const Expression::PatternComprehension& e,
                                                 const Record& row, const GraphStore& store) {
  std::vector<Value> out;
  if (e.patterns.empty()) return Value::of(PropertyValue::Array{});
  PatternMatcher matcher(e.patterns, store, [&](const Record& bound) -> EvalResult<bool> {
    if (e.filter) {
      auto keep = evaluate_expression(*e.filter, bound, store, EvalMode::plain());
      if (!keep) return std::unexpected(keep.error());
      if (!is_true(*keep)) return false;
    }
    auto projected = evaluate_expression(*e.projection, bound, store, EvalMode::plain());
    if (!projected) return std::unexpected(projected.error());
    out.push_back(std::move(*projected));
    return false;
  });
  if (auto ok = matcher.check(); !ok) return std::unexpected(ok.error());
  auto r = matcher.run(row);
  if (!r) return std::unexpected(r.error());
  return Value::list(std::move(out));
}

}  // namespace kestravel
