#include "query/operators/merge.h"

#include <utility>

#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/eval/evaluator.h"

namespace kestravel {

namespace {

// The properties a pattern element must hold: the literal map, the map
// written as a parameter, and the expressions, evaluated per row.
struct MatchMap {
  PropertyMap literal;
  std::optional<Expression> map_expression;
  PropertyExpressions expressions;

  MatchMap(const std::optional<PropertyMap>& properties, const ExprBox& map, PropertyExpressions computed)
      : literal(properties.value_or(PropertyMap())), expressions(std::move(computed)) {
    if (map) map_expression = *map;
  }

  EvalResult<PropertyMap> evaluate(const Record& row, const GraphStore& store) const {
    PropertyMap out = literal;
    auto put = [&](const std::string& key, Value value) -> EvalResult<void> {
      auto stored = storable_value(std::move(value), key);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (stored->is_null()) {
        return runtime_error("MERGE does not support null property value for '" + key + "'");
      }
      out.insert_or_assign(key, std::move(*stored));
      return {};
    };
    if (map_expression) {
      auto value = evaluate_expression(*map_expression, row, store);
      if (!value) return std::unexpected(std::move(value.error()));
      PropertyValue map = value->to_property();
      if (map.is_map()) {
        for (auto& [key, v] : map.as_map()) {
          if (auto ok = put(key, Value::property(std::move(v))); !ok) return std::unexpected(ok.error());
        }
      }
    }
    for (const auto& [key, expression] : expressions) {
      auto value = evaluate_expression(expression, row, store);
      if (!value) return std::unexpected(std::move(value.error()));
      if (auto ok = put(key, std::move(*value)); !ok) return std::unexpected(ok.error());
    }
    for (const auto& [key, v] : out) {
      if (v.is_null()) return runtime_error("MERGE does not support null property value for '" + key + "'");
    }
    return out;
  }
};

// Every entry of the map is held with a value "=" finds equal.
template <typename Get>
bool holds_all(const PropertyMap& map, Get&& get) {
  for (const auto& [key, value] : map) {
    const PropertyValue* held = get(key);
    if (held == nullptr || !loose_eq(*held, value)) return false;
  }
  return true;
}

}  // namespace

struct PatternMerger::NodeMatch {
  std::optional<VariableSlot> variable;
  std::vector<Label> labels;
  MatchMap map;

  NodeMatch(const NodePattern& node, const std::shared_ptr<const SlotLayout>& layout)
      : map(node.properties, node.properties_expression, node.property_expressions) {
    if (node.variable) variable.emplace(*node.variable, layout);
    for (const std::string& l : node.labels) labels.emplace_back(l);
  }

  // The node the row binds to the variable, if a node.
  std::optional<NodeId> bound(const Record& row) const {
    if (!variable) return std::nullopt;
    const Value* v = variable->read(row);
    if (v == nullptr || !v->is_node()) return std::nullopt;
    return v->node_id();
  }

  bool fits(const Node& node, const PropertyMap& props) const {
    for (const Label& l : labels) {
      if (!node.has_label(l)) return false;
    }
    return holds_all(props, [&](const std::string& key) { return node.get_property(key); });
  }

  // The first fitting node: through a property index of a pattern label on
  // a map key when there is one (the smallest fitting id), else the first
  // label's nodes, else every node in id order.
  std::optional<NodeId> find(const GraphStore& store, const PropertyMap& props) const {
    const IndexManager& indexes = *store.property_indexes();
    for (const Label& l : labels) {
      for (const auto& [key, value] : props) {
        std::shared_ptr<PropertyIndex> index = indexes.get_index(l.name, key);
        if (index == nullptr) continue;
        std::optional<NodeId> best;
        for (NodeId id : index->lookup(value).value_or(std::vector<NodeId>())) {
          const Node* n = store.get_node(id);
          if (n != nullptr && fits(*n, props) && (!best || id < *best)) best = id;
        }
        return best;
      }
    }
    if (!labels.empty()) {
      for (const Node* n : store.nodes_by_label(labels.front().name)) {
        if (fits(*n, props)) return n->id;
      }
      return std::nullopt;
    }
    for (uint64_t i = 1; i < store.node_slot_count(); ++i) {
      const Node* n = store.get_node(NodeId{i});
      if (n != nullptr && fits(*n, props)) return n->id;
    }
    return std::nullopt;
  }
};

struct PatternMerger::Step {
  std::optional<VariableSlot> variable;
  EdgeType type;
  RelationshipDirection direction;
  MatchMap map;
  NodeMatch node;

  Step(const PatternStep& step, const std::shared_ptr<const SlotLayout>& layout)
      : type(step.relationship.types.empty() ? std::string() : step.relationship.types.front()),
        direction(step.relationship.direction),
        map(step.relationship.properties, step.relationship.properties_expression,
            step.relationship.property_expressions),
        node(step.node, layout) {
    if (step.relationship.variable) variable.emplace(*step.relationship.variable, layout);
  }

  bool edge_fits(const Edge& e, const PropertyMap& props) const {
    return e.edge_type.name() == type.name() &&
           holds_all(props, [&](const std::string& key) { return e.get_property(key); });
  }

  // A relationship of `from` in the step's direction whose other end is
  // `to` (any end fitting the node pattern when `to` is none), with the
  // end: the first in adjacency order, outgoing before incoming.
  std::optional<std::pair<EdgeId, NodeId>> find_edge(const GraphStore& store, NodeId from,
                                                     std::optional<NodeId> to,
                                                     const PropertyMap& edge_props,
                                                     const PropertyMap& node_props) const {
    const bool out = direction != RelationshipDirection::Incoming;
    const bool in = direction != RelationshipDirection::Outgoing;
    for (int pass = 0; pass < 2; ++pass) {
      if ((pass == 0 && !out) || (pass == 1 && !in)) continue;
      for (const AdjEntry& entry : pass == 0 ? store.outgoing(from) : store.incoming(from)) {
        if (to && entry.neighbour != *to) continue;
        const Edge* e = store.get_edge(entry.edge);
        if (e == nullptr || !edge_fits(*e, edge_props)) continue;
        if (!to) {
          const Node* n = store.get_node(entry.neighbour);
          if (n == nullptr || !node.fits(*n, node_props)) continue;
        }
        return std::pair(entry.edge, entry.neighbour);
      }
    }
    return std::nullopt;
  }
};

struct PatternMerger::Path {
  NodeMatch start;
  std::vector<Step> steps;
  std::optional<VariableSlot> variable;  // p = (...)
};

PatternMerger::PatternMerger(const PatternPart& pattern, std::vector<SetItem> on_create,
                             std::vector<SetItem> on_match, const std::shared_ptr<const SlotLayout>& layout)
    : path_(std::make_unique<Path>(Path{NodeMatch(pattern.start, layout), {}, std::nullopt})),
      on_create_(std::move(on_create), layout),
      on_match_(std::move(on_match), layout) {
  for (const PatternStep& step : pattern.chain) path_->steps.emplace_back(step, layout);
  if (pattern.variable) path_->variable.emplace(*pattern.variable, layout);
}

PatternMerger::PatternMerger(PatternMerger&&) noexcept = default;
PatternMerger::~PatternMerger() = default;

std::string PatternMerger::start_text() const {
  std::string out = path_->start.variable ? path_->start.variable->name() : "?";
  out += ":";
  for (size_t i = 0; i < path_->start.labels.size(); ++i) {
    if (i > 0) out += ":";
    out += path_->start.labels[i].name;
  }
  return out;
}

EvalResult<void> PatternMerger::merge(GraphStore& store, std::string_view graph, Record& row,
                                      RowUndo& undo) const {
  bool created = false;
  std::vector<NodeId> path_nodes;
  std::vector<EdgeId> path_edges;
  // A node of the pattern: the bound one, the first fitting one, or a new
  // one; bound in the row when named.
  auto merge_node = [&](const NodeMatch& node, const PropertyMap& props) -> EvalResult<NodeId> {
    std::optional<NodeId> id = node.find(store, props);
    if (!id) {
      auto made = store.create_node_with(graph, node.labels, props);
      if (!made) return std::unexpected(store_error(made.error()));
      undo.created_node(*made);
      created = true;
      id = *made;
    }
    return *id;
  };

  NodeId previous;
  if (std::optional<NodeId> bound = path_->start.bound(row)) {
    previous = *bound;
  } else {
    auto props = path_->start.map.evaluate(row, store);
    if (!props) return std::unexpected(std::move(props.error()));
    auto id = merge_node(path_->start, *props);
    if (!id) return std::unexpected(std::move(id.error()));
    previous = *id;
    if (path_->start.variable) path_->start.variable->bind(row, Value::node_ref(previous));
  }
  path_nodes.push_back(previous);

  for (const Step& step : path_->steps) {
    auto edge_props = step.map.evaluate(row, store);
    if (!edge_props) return std::unexpected(std::move(edge_props.error()));
    std::optional<NodeId> next = step.node.bound(row);
    PropertyMap node_props;
    if (!next) {
      auto props = step.node.map.evaluate(row, store);
      if (!props) return std::unexpected(std::move(props.error()));
      node_props = std::move(*props);
    }
    // A relationship already leading to a fitting (or the bound) node.
    std::optional<std::pair<EdgeId, NodeId>> found =
        step.find_edge(store, previous, next, *edge_props, node_props);
    if (!next) {
      if (found) {
        next = found->second;
      } else {
        auto id = merge_node(step.node, node_props);
        if (!id) return std::unexpected(std::move(id.error()));
        next = *id;
        found = step.find_edge(store, previous, next, *edge_props, node_props);
      }
      if (step.node.variable) step.node.variable->bind(row, Value::node_ref(*next));
    }
    EdgeId edge;
    if (found) {
      edge = found->first;
    } else {
      const bool incoming = step.direction == RelationshipDirection::Incoming;
      auto made = store.create_edge_with(incoming ? *next : previous, incoming ? previous : *next, step.type,
                                         *edge_props);
      if (!made) return std::unexpected(store_error(made.error()));
      undo.created_edge(*made);
      created = true;
      edge = *made;
    }
    if (step.variable) {
      const Edge* e = store.get_edge(edge);
      step.variable->bind(row, Value::edge_ref(edge, e->source, e->target, e->edge_type));
    }
    path_edges.push_back(edge);
    path_nodes.push_back(*next);
    previous = *next;
  }
  if (path_->variable) path_->variable->bind(row, Value::path(std::move(path_nodes), std::move(path_edges)));

  const SetItems& items = created ? on_create_ : on_match_;
  return items.apply(store, graph, row, &undo);
}

EvalResult<void> PatternMerger::apply_on_match(GraphStore& store, std::string_view graph, const Record& row,
                                               RowUndo& undo) const {
  return on_match_.apply(store, graph, row, &undo);
}

// ---------------------------------------------------------------------------
// MergeOperator

MergeOperator::MergeOperator(OperatorPtr input, OperatorPtr match, std::shared_ptr<ArgumentRow> argument,
                             const PatternPart& pattern, std::vector<SetItem> on_create,
                             std::vector<SetItem> on_match, std::shared_ptr<const SlotLayout> layout)
    : layout_(std::move(layout)),
      input_(read_before_writing(std::move(input))),
      match_(std::move(match)),
      argument_(std::move(argument)),
      merger_(pattern, std::move(on_create), std::move(on_match), layout_) {}

RowResult MergeOperator::next(const GraphStore&) {
  return runtime_error("MergeOperator requires mutable store access. Use next_mut instead.");
}

BatchResult MergeOperator::next_batch(const GraphStore&, size_t) { return end_of_batches(); }

EvalResult<void> MergeOperator::merge_row(GraphStore& store, std::string_view graph, Record row) {
  rows_.clear();
  position_ = 0;
  argument_->row = row;
  match_->reset();
  while (true) {
    RowResult found = match_->next(store);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->has_value()) break;
    rows_.push_back(std::move(**found));
  }
  undo_.clear();
  EvalResult<void> done;
  if (rows_.empty()) {
    done = merger_.merge(store, graph, row, undo_);
    if (done) rows_.push_back(std::move(row));
  } else {
    for (const Record& matched : rows_) {
      done = merger_.apply_on_match(store, graph, matched, undo_);
      if (!done) break;
    }
  }
  if (!done) {
    undo_.undo(store, graph);
    rows_.clear();
    return done;
  }
  if (auto injected = injected_write_failure(); !injected) {
    rows_.clear();
    return injected;
  }
  return done;
}

RowResult MergeOperator::next_mut(GraphStore& store, std::string_view graph) {
  while (position_ == rows_.size()) {
    if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
    RowResult input = input_->next_mut(store, graph);
    if (!input || !input->has_value()) return input;
    if (auto merged = merge_row(store, graph, std::move(**input)); !merged) {
      return std::unexpected(std::move(merged.error()));
    }
  }
  return std::optional<Record>(std::move(rows_[position_++]));
}

void MergeOperator::reset() {
  input_->reset();
  match_->reset();
  rows_.clear();
  position_ = 0;
}

PlanDescription MergeOperator::describe() const {
  return {"Merge", "(" + merger_.start_text() + ")", {input_->describe(), match_->describe()}};
}

}  // namespace kestravel
