// Existence subqueries and pattern comprehensions: matching path patterns
// against the store from the current row.
//
// A pattern is matched hop by hop along its whole path. The parts of a
// pattern are matched together (each later part sees the bindings of the
// earlier ones), and a relationship is used at most once in one match.
// Variables already bound in the row, or earlier in the pattern, fix their
// node or relationship; one the row binds is read first by the rule of
// pattern_binding.h (null matches nothing, a value of another kind is an
// error). Every property map is tested: the constant entries,
// the evaluated entries and a parameter map. Variable-length relationships
// honour their hop range. Nodes bind as references, relationships as
// relationship references, a path variable as the path.
//
// The search is depth-first on an explicit stack of frames, one per start
// candidate list, hop or variable-length position, so a path of any length
// costs heap, not native stack. Frames walk the store's adjacency ranges in
// place: the evaluator only reads the store, so the ranges stay valid for
// the whole search. The relationships of the current match are kept in a
// hash set beside the path (added on push, removed on pop), so the "used at
// most once" test costs the same at any path length. Variables bind in the
// scope as the search advances and unbind as it backs out. Every
// DEADLINE_CHECK_INTERVAL search states (start candidates and adjacency
// entries looked at) the query deadline is checked.
//
// A pattern expression inside another one's projection or filter runs once
// per match of the outer one, so nesting multiplies the work (a hundred
// nested comprehensions over a node with two relationships take 2^100
// searches). The steps of all the pattern expressions of one evaluation
// count together, against a budget that follows the store's size; past it
// the evaluation fails with an error that says so. The deadline is checked
// on the same count, so that many small nested searches see it too.
#include <algorithm>
#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/list_expressions.h"
#include "query/eval/pattern_binding.h"

namespace kestravel {
namespace {

// Search steps allowed to the pattern expressions of one evaluation: a
// fixed allowance, and sixteen walks over every node and relationship.
uint64_t pattern_step_budget(const GraphStore& store) {
  return kPatternStepsPerEvaluation + 16 * (store.node_count() + store.edge_count());
}

bool is_true(const Value& v) {
  return v.is_property() && v.as_property().is_boolean() && v.as_property().as_boolean();
}

std::unexpected<ExecutionError> unsupported(const std::string& what) {
  return runtime_error("Unsupported feature: " + what);
}

// Called for every complete match, with its variables bound in the scope;
// returns true to stop the search.
using MatchSink = absl::FunctionRef<EvalResult<bool>()>;

class PatternMatcher {
 public:
  PatternMatcher(const std::vector<PatternPart>& parts, EvalScope& scope, MatchSink sink)
      : parts_(parts), scope_(scope), store_(scope.store), sink_(sink) {}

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

  // The variables the scope binds before the search, each read in its
  // pattern position (read_pattern_binding): true when each is of its
  // position's kind, false when one is null (nothing matches).
  EvalResult<bool> read_bindings() const {
    bool all = true;
    auto read = [&](const std::optional<std::string>& variable, PatternPosition position) -> EvalResult<void> {
      if (!variable) return {};
      const Value* bound = scope_.get(*variable);
      if (bound == nullptr) return {};
      auto fits = read_pattern_binding(*bound, *variable, position);
      if (!fits) return std::unexpected(std::move(fits.error()));
      all = all && *fits;
      return {};
    };
    for (const PatternPart& part : parts_) {
      if (auto r = read(part.start.variable, PatternPosition::Node); !r) return std::unexpected(r.error());
      for (const PatternStep& step : part.chain) {
        const PatternPosition position =
            step.relationship.range ? PatternPosition::Relationships : PatternPosition::Relationship;
        if (auto r = read(step.relationship.variable, position); !r) return std::unexpected(r.error());
        if (auto r = read(step.node.variable, PatternPosition::Node); !r) return std::unexpected(r.error());
      }
    }
    return all;
  }

  // Runs the search; true when the sink stopped it. The scope's bindings
  // are as before when it returns.
  EvalResult<bool> run() {
    if (parts_.empty()) return false;
    auto bound = read_bindings();
    if (!bound || !*bound) return bound;
    ScopedBindings bindings(scope_);
    part_begin_.assign(parts_.size(), {});
    candidates_.assign(parts_.size(), {});
    push_start(0);
    const uint64_t budget = pattern_step_budget(store_);
    while (!frames_.empty()) {
      if (++scope_.pattern_steps % DEADLINE_CHECK_INTERVAL == 0) {
        if (auto ok = check_query_deadline(); !ok) return std::unexpected(std::move(ok.error()));
      }
      if (scope_.pattern_steps > budget) {
        return runtime_error("Pattern expressions too costly: more than " + std::to_string(budget) +
                             " search steps for one row (nested pattern expressions multiply their work)");
      }
      auto stop = advance();
      if (!stop || *stop) return stop;
    }
    return false;
  }

 private:
  enum class FrameKind : uint8_t {
    Start,   // the start candidates of a part
    Hop,     // the relationships of a single-hop step leaving a node
    Extend,  // a variable-length step at a node reached after `hops` hops
  };

  struct Frame {
    FrameKind kind;
    bool incoming = false;  // Hop, Extend: walking the incoming list
    bool end_tried = false;  // Extend: the step's end was tried at this node
    bool scan_all = false;  // Start: candidates are every node (by slot id)
    uint32_t part = 0;
    uint32_t step = 0;
    NodeId node;         // Hop, Extend: the node the relationships leave
    uint64_t hops = 0;   // Extend: relationships walked in this step so far
    uint64_t next = 0;   // Start: next position in the part's list, or next slot id
    // What the search had bound when the frame began: each try of the
    // frame starts from there again.
    size_t binding_mark = 0;
    size_t node_mark = 0;
    size_t edge_mark = 0;
    AdjRange::iterator at, end;  // Hop, Extend: the adjacency walk
  };

  // Where a part's path begins in nodes_ and edges_.
  struct PartBegin {
    size_t nodes = 0;
    size_t edges = 0;
  };

  Frame new_frame(FrameKind kind, uint32_t part, uint32_t step) const {
    Frame f;
    f.kind = kind;
    f.part = part;
    f.step = step;
    f.binding_mark = scope_.bindings();
    f.node_mark = nodes_.size();
    f.edge_mark = edges_.size();
    return f;
  }

  // Back to what the frame began with.
  void restore(const Frame& f) {
    scope_.unbind_to(f.binding_mark);
    nodes_.resize(f.node_mark);
    while (edges_.size() > f.edge_mark) {
      used_.erase(edges_.back());
      edges_.pop_back();
    }
    assert(used_.size() == edges_.size());
  }

  // A relationship joins the match; it is not in it yet.
  void push_edge(EdgeId id) {
    edges_.push_back(id);
    [[maybe_unused]] bool added = used_.insert(id).second;
    assert(added);
  }

  // Start candidates: the bound node; the nodes of the first label in
  // ascending id order; every node (walked by slot id, not copied).
  void push_start(uint32_t part_index) {
    const NodePattern& start = parts_[part_index].start;
    Frame f = new_frame(FrameKind::Start, part_index, 0);
    part_begin_[part_index] = {nodes_.size(), edges_.size()};
    std::vector<NodeId>& out = candidates_[part_index];
    out.clear();
    const Value* bound = start.variable ? scope_.get(*start.variable) : nullptr;
    if (bound != nullptr) {
      if (bound->is_node()) out.push_back(bound->node_id());
    } else if (!start.labels.empty()) {
      for (const Node* n : store_.nodes_by_label(start.labels.front())) out.push_back(n->id);
      std::sort(out.begin(), out.end());
    } else {
      f.scan_all = true;
      f.next = 1;
    }
    frames_.push_back(f);
  }

  // One step of the search on the top frame: one candidate or adjacency
  // entry looked at, or the frame ended. True when the sink stopped the
  // search.
  EvalResult<bool> advance() {
    Frame& f = frames_.back();
    restore(f);
    switch (f.kind) {
      case FrameKind::Start: return advance_start(f);
      case FrameKind::Hop: return advance_hop(f);
      case FrameKind::Extend: return advance_extend(f);
    }
    return false;
  }

  EvalResult<bool> advance_start(Frame& f) {
    NodeId candidate;
    if (f.scan_all) {
      while (f.next < store_.node_slot_count() && store_.get_node(NodeId{f.next}) == nullptr) ++f.next;
      if (f.next >= store_.node_slot_count()) return end_frame();
      candidate = NodeId{f.next++};
    } else {
      const std::vector<NodeId>& list = candidates_[f.part];
      if (f.next >= list.size()) return end_frame();
      candidate = list[f.next++];
    }
    const PatternPart& part = parts_[f.part];
    auto ok = node_matches(part.start, candidate);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (!*ok) return false;
    uint32_t part_index = f.part;
    if (part.start.variable) scope_.bind(*part.start.variable, Value::node_ref(candidate));
    nodes_.push_back(candidate);
    return enter(part_index, 0, candidate);
  }

  EvalResult<bool> advance_hop(Frame& f) {
    const PatternStep& step = parts_[f.part].chain[f.step];
    const RelationshipPattern& rp = step.relationship;
    const Edge* edge = nullptr;
    NodeId other;
    if (!next_hop(f, rp, edge, other)) return end_frame();
    if (edge == nullptr || used_.contains(edge->id)) return false;
    if (rp.variable) {
      if (const Value* bound = scope_.get(*rp.variable)) {
        if (!bound->is_edge() || bound->edge_id() != edge->id) return false;
      }
    }
    auto ok = edge_matches(rp, *edge);
    if (!ok || !*ok) return ok;
    auto end_ok = end_matches(step.node, other);
    if (!end_ok || !*end_ok) return end_ok;
    uint32_t part_index = f.part, step_index = f.step;
    if (step.node.variable) scope_.bind(*step.node.variable, Value::node_ref(other));
    if (rp.variable) {
      scope_.bind(*rp.variable, Value::edge_ref(edge->id, edge->source, edge->target, edge->edge_type));
    }
    nodes_.push_back(other);
    push_edge(edge->id);
    return enter(part_index, step_index + 1, other);  // invalidates `f`
  }

  // A variable-length relationship: paths of min to max hops (no upper
  // bound when max is absent) along distinct relationships, each passing
  // the relationship pattern; the end node must pass the node pattern. At
  // each node the step's end is tried first, then each longer path in
  // adjacency order.
  EvalResult<bool> advance_extend(Frame& f) {
    const PatternStep& step = parts_[f.part].chain[f.step];
    const HopRange& range = *step.relationship.range;
    if (!f.end_tried) {
      f.end_tried = true;
      if (f.hops < range.min.value_or(1)) return false;
      auto end_ok = end_matches(step.node, f.node);
      if (!end_ok || !*end_ok) return end_ok;
      uint32_t part_index = f.part, step_index = f.step;
      NodeId node = f.node;
      if (step.node.variable) scope_.bind(*step.node.variable, Value::node_ref(node));
      return enter(part_index, step_index + 1, node);  // invalidates `f`
    }
    if (range.max && f.hops >= *range.max) return end_frame();
    const Edge* edge = nullptr;
    NodeId other;
    if (!next_hop(f, step.relationship, edge, other)) return end_frame();
    if (edge == nullptr || used_.contains(edge->id)) return false;
    auto ok = edge_matches(step.relationship, *edge);
    if (!ok || !*ok) return ok;
    nodes_.push_back(other);
    push_edge(edge->id);
    push_walk(FrameKind::Extend, f.part, f.step, other, f.hops + 1);  // invalidates `f`
    return false;
  }

  EvalResult<bool> end_frame() {
    frames_.pop_back();
    return false;
  }

  // The search reached `node` (bound and on the path) and goes on with the
  // step `step_index` of the part: a frame for the step, or, when the part
  // is complete, its path variable and the next part, or the sink after
  // the last part.
  EvalResult<bool> enter(uint32_t part_index, uint32_t step_index, NodeId node) {
    const PatternPart& part = parts_[part_index];
    if (step_index == part.chain.size()) {
      if (part.variable) {
        const PartBegin& begin = part_begin_[part_index];
        scope_.bind(*part.variable,
                    Value::path(std::vector<NodeId>(nodes_.begin() + static_cast<ptrdiff_t>(begin.nodes), nodes_.end()),
                                std::vector<EdgeId>(edges_.begin() + static_cast<ptrdiff_t>(begin.edges), edges_.end())));
      }
      if (part_index + 1 == parts_.size()) return sink_();
      push_start(part_index + 1);
      return false;
    }
    const RelationshipPattern& rp = part.chain[step_index].relationship;
    if (!rp.range) {
      push_walk(FrameKind::Hop, part_index, step_index, node, 0);
    } else if (!rp.range->max || *rp.range->max >= rp.range->min.value_or(1)) {
      push_walk(FrameKind::Extend, part_index, step_index, node, 0);
    }
    return false;
  }

  void push_walk(FrameKind kind, uint32_t part_index, uint32_t step_index, NodeId node, uint64_t hops) {
    Frame f = new_frame(kind, part_index, step_index);
    f.node = node;
    f.hops = hops;
    const RelationshipPattern& rp = parts_[part_index].chain[step_index].relationship;
    f.incoming = rp.direction == RelationshipDirection::Incoming;
    AdjRange range = f.incoming ? store_.incoming(node) : store_.outgoing(node);
    f.at = range.begin();
    f.end = range.end();
    frames_.push_back(f);
  }

  // The next relationship of the frame's walk, in adjacency order
  // (outgoing, incoming, or outgoing then incoming), as its record (nullptr
  // when not visible) and its other end; false when the walk is over. Both
  // ways, a self-loop comes once: from the outgoing list, as in MATCH.
  bool next_hop(Frame& f, const RelationshipPattern& rp, const Edge*& edge, NodeId& other) const {
    const bool both = rp.direction == RelationshipDirection::Both;
    while (true) {
      while (f.at == f.end) {
        if (f.incoming || !both) return false;
        f.incoming = true;
        AdjRange range = store_.incoming(f.node);
        f.at = range.begin();
        f.end = range.end();
      }
      AdjEntry entry = *f.at;
      ++f.at;
      if (both && f.incoming && entry.neighbour == f.node) continue;
      edge = store_.get_edge(entry.edge);
      other = entry.neighbour;
      return true;
    }
  }

  // The property map tests of a node or relationship pattern against a
  // property reader.
  template <typename Read>
  EvalResult<bool> properties_match(const std::optional<PropertyMap>& constants,
                                    const PropertyExpressions& expressions,
                                    const ExprBox& parameter_map, Read read) const {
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
      auto v = evaluate_nested(expression, scope_);
      if (!v) return std::unexpected(v.error());
      if (!equal(key, v->to_property())) return false;
    }
    if (parameter_map) {
      auto v = evaluate_nested(*parameter_map, scope_);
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

  EvalResult<bool> node_matches(const NodePattern& np, NodeId id) const {
    const Node* record = store_.get_node(id);
    if (record == nullptr) return false;
    for (const std::string& label : np.labels) {
      if (!record->has_label(Label(label))) return false;
    }
    if (!np.properties && np.property_expressions.empty() && !np.properties_expression) return true;
    Value node = Value::node_ref(id);
    return properties_match(np.properties, np.property_expressions, np.properties_expression,
                            [&](std::string_view key) { return node.get_property(key, store_); });
  }

  EvalResult<bool> edge_matches(const RelationshipPattern& rp, const Edge& edge) const {
    if (!rp.types.empty() &&
        std::find(rp.types.begin(), rp.types.end(), edge.edge_type.name()) == rp.types.end()) {
      return false;
    }
    if (!rp.properties && rp.property_expressions.empty() && !rp.properties_expression) return true;
    Value value = Value::edge_ref(edge.id, edge.source, edge.target, edge.edge_type);
    return properties_match(rp.properties, rp.property_expressions, rp.properties_expression,
                            [&](std::string_view key) { return value.get_property(key, store_); });
  }

  // The end node of a step: bound variables fix it, then labels and
  // properties.
  EvalResult<bool> end_matches(const NodePattern& np, NodeId id) const {
    if (np.variable) {
      if (const Value* bound = scope_.get(*np.variable)) {
        if (!bound->is_node() || bound->node_id() != id) return false;
      }
    }
    return node_matches(np, id);
  }

  const std::vector<PatternPart>& parts_;
  EvalScope& scope_;
  const GraphStore& store_;
  MatchSink sink_;
  std::vector<Frame> frames_;
  // The nodes and relationships of the current (partial) match, all parts
  // in order; part_begin_ says where each part's path begins.
  std::vector<NodeId> nodes_;
  std::vector<EdgeId> edges_;
  std::vector<PartBegin> part_begin_;
  // The relationships in edges_, for the "used at most once" test.
  EdgeIdSet used_;
  // Per part: the listed start candidates of its Start frame (at most one
  // Start frame of a part is on the stack at a time).
  std::vector<std::vector<NodeId>> candidates_;
};

}  // namespace

EvalResult<Value> evaluate_pattern_exists(const Expression::PatternExists& e, EvalScope& scope) {
  if (e.patterns.empty()) return Value::boolean(false);
  auto found_one = [&]() -> EvalResult<bool> {
    if (!e.filter) return true;
    auto keep = evaluate_nested(*e.filter, scope);
    if (!keep) return std::unexpected(std::move(keep.error()));
    return is_true(*keep);
  };
  PatternMatcher matcher(e.patterns, scope, found_one);
  if (auto ok = matcher.check(); !ok) return std::unexpected(ok.error());
  auto found = matcher.run();
  if (!found) return std::unexpected(found.error());
  return Value::boolean(*found);
}

EvalResult<Value> evaluate_pattern_comprehension(const Expression::PatternComprehension& e,
                                                 EvalScope& scope) {
  std::vector<Value> out;
  if (e.patterns.empty()) return Value::of(PropertyValue::Array{});
  auto collect = [&]() -> EvalResult<bool> {
    if (e.filter) {
      auto keep = evaluate_nested(*e.filter, scope);
      if (!keep) return std::unexpected(keep.error());
      if (!is_true(*keep)) return false;
    }
    auto projected = evaluate_nested(*e.projection, scope);
    if (!projected) return std::unexpected(projected.error());
    out.push_back(std::move(*projected));
    return false;
  };
  PatternMatcher matcher(e.patterns, scope, collect);
  if (auto ok = matcher.check(); !ok) return std::unexpected(ok.error());
  auto r = matcher.run();
  if (!r) return std::unexpected(r.error());
  return within_nesting(Value::list(std::move(out)));
}

}  // namespace kestravel
