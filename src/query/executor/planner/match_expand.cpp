#include "query/executor/planner/match_expand.h"

#include <algorithm>
#include <utility>

#include "graph/store.h"
#include "query/executor/operators/expand.h"
#include "query/executor/operators/filter_project.h"
#include "query/executor/operators/joins.h"
#include "query/executor/operators/scans.h"
#include "query/executor/operators/var_length.h"

namespace kestravel {

namespace {

// The lower hop bound of a variable-length step without one; without an
// upper bound there is none (VAR_LENGTH_UNBOUNDED).
constexpr uint64_t kDefaultMinHops = 1;

// The iteration variable of the predicates generated over relationship
// lists; local to those predicates.
constexpr std::string_view kListElement = "__anon_edge_x";

std::unexpected<ExecutionError> planning_error(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

Expression binary(Expression l, BinaryOperator op, Expression r) {
  return Expression::binary(std::move(l), op, std::move(r));
}

Expression variable(std::string_view name) { return Expression::variable(std::string(name)); }

// kind(x IN list WHERE predicate).
Expression list_predicate(std::string kind, std::string_view list, Expression predicate) {
  return Expression(Expression::ListPredicate{std::move(kind), std::string(kListElement),
                                               ExprBox(variable(list)), ExprBox(std::move(predicate))});
}

// Binds the path variable of a pattern of several steps: each expansion
// binds the path of its own step under a generated name, and the pattern's
// path is their concatenation, in step order. A row whose step paths are
// not all bound (never the case for rows of the chain below) binds null.
// Streams; passes the child's rows and errors on.
// EXPLAIN: "BindPath" with "{path} = {step} + {step} ...".
class BindPathOperator final : public PhysicalOperator {
 public:
  BindPathOperator(std::vector<std::string> steps, std::string path, OperatorPtr input,
                   const std::shared_ptr<SlotLayout>& layout)
      : path_(std::move(path), layout), input_(std::move(input)), layout_(layout) {
    for (std::string& step : steps) steps_.emplace_back(std::move(step), layout);
  }

  RowResult next(const GraphStore& store) override {
    RowResult row = input_->next(store);
    if (row && row->has_value()) bind(**row);
    return row;
  }
  BatchResult next_batch(const GraphStore& store, size_t n) override {
    BatchResult batch = input_->next_batch(store, n);
    if (batch && batch->has_value()) {
      for (Record& row : (*batch)->rows) bind(row);
    }
    return batch;
  }
  void reset() override { input_->reset(); }
  bool is_mutating() const override { return false; }
  PlanDescription describe() const override {
    std::string details = path_.name() + " =";
    for (size_t i = 0; i < steps_.size(); ++i) details += (i ? " + " : " ") + steps_[i].name();
    return {"BindPath", std::move(details), {input_->describe()}};
  }

 private:
  void bind(Record& row) const {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    for (const VariableSlot& step : steps_) {
      const Value* v = step.read(row);
      if (v == nullptr || !v->is_path() || v->as_path().nodes.empty()) {
        path_.bind(row, Value::null());
        return;
      }
      const Value::PathPayload& p = v->as_path();
      // Each step starts where the one before ended.
      nodes.insert(nodes.end(), p.nodes.begin() + (nodes.empty() ? 0 : 1), p.nodes.end());
      edges.insert(edges.end(), p.edges.begin(), p.edges.end());
    }
    path_.bind(row, Value::path(std::move(nodes), std::move(edges)));
  }

  std::vector<VariableSlot> steps_;
  VariableSlot path_;
  OperatorPtr input_;
  std::shared_ptr<const SlotLayout> layout_;
};

// Puts a filter of the conjuncts over `op` when there are any.
OperatorPtr with_filter(OperatorPtr op, std::vector<Expression> conjuncts, const MatchPlanContext& context) {
  if (auto predicate = combine_conjuncts(std::move(conjuncts))) {
    return std::make_unique<FilterOperator>(std::move(*predicate), std::move(op), context.layout);
  }
  return op;
}

// The expansion chain of an ordinary pattern.
EvalResult<OperatorPtr> plan_chain(const PatternPart& pattern, PatternStart& start, MatchPlanContext& context) {
  OperatorPtr current = std::move(start.op);
  std::string from = start.variable;
  VariableSet bound_here{start.variable};
  std::vector<RelationshipBinding> relationships;
  // With several steps, each step binds its own path and the pattern's
  // path is bound from them at the end.
  const bool step_paths = pattern.variable && pattern.chain.size() > 1;
  std::vector<std::string> steps;
  for (size_t i = 0; i < pattern.chain.size(); ++i) {
    const RelationshipPattern& r = pattern.chain[i].relationship;
    const NodePattern& node = pattern.chain[i].node;
    std::string to = node.variable ? *node.variable : context.anonymous_name();
    std::string edge = r.variable ? *r.variable : "__anon_edge_" + std::to_string(i);
    auto edge_conjuncts = relationship_property_conjuncts(edge, r);
    if (!edge_conjuncts) return std::unexpected(std::move(edge_conjuncts.error()));
    auto node_conjuncts = node_property_conjuncts(to, node);
    if (!node_conjuncts) return std::unexpected(std::move(node_conjuncts.error()));

    // A single hop to a node this pattern has bound already lands on a
    // fresh name that must equal it.
    std::string target = to;
    if (!r.range && bound_here.contains(to)) target = context.anonymous_name();
    std::optional<std::string> path = pattern.variable;
    if (step_paths) path = steps.emplace_back("_anon_path_" + std::to_string(i));
    context.declare(target);
    context.declare(edge);
    if (path) context.declare(*path);
    // The inputs both expansions take.
    auto fill = [&](auto& spec) {
      spec.source_variable = from;
      spec.target_variable = target;
      spec.direction = r.direction;
      spec.types = r.types;
      spec.target_labels = node.labels;
      spec.edge_variable = edge;
      spec.path_variable = path;
      spec.input = std::move(current);
    };
    if (r.range) {
      VarLengthExpandOperator::Spec spec;
      fill(spec);
      spec.min_hops = r.range->min.value_or(kDefaultMinHops);
      spec.max_hops = r.range->max.value_or(VAR_LENGTH_UNBOUNDED);
      current = std::make_unique<VarLengthExpandOperator>(std::move(spec), context.layout);
    } else {
      ExpandOperator::Spec spec;
      fill(spec);
      current = std::make_unique<ExpandOperator>(std::move(spec), context.layout);
    }
    if (target != to) {
      std::vector<Expression> same;
      same.push_back(binary(variable(target), BinaryOperator::Eq, variable(to)));
      current = with_filter(std::move(current), std::move(same), context);
    }
    current = with_filter(std::move(current), std::move(*edge_conjuncts), context);
    current = with_filter(std::move(current), std::move(*node_conjuncts), context);
    bound_here.insert(to);
    relationships.push_back({edge, r.range.has_value()});
    from = std::move(to);
  }
  if (step_paths) {
    context.declare(*pattern.variable);
    current = std::make_unique<BindPathOperator>(std::move(steps), *pattern.variable, std::move(current),
                                                 context.layout);
  }
  current = with_filter(std::move(current), std::move(start.later_conjuncts), context);
  current = with_filter(std::move(current), uniqueness_conjuncts(relationships), context);
  if (pattern.chain.empty() && pattern.variable) {
    std::vector<ProjectOperator::Item> items;
    items.push_back({variable(start.variable), start.variable});
    if (start.score_variable) items.push_back({variable(*start.score_variable), *start.score_variable});
    std::vector<Expression> args;
    args.push_back(variable(start.variable));
    items.push_back({Expression::call("$singleNodePath", std::move(args)), *pattern.variable});
    context.declare(*pattern.variable);
    current = std::make_unique<ProjectOperator>(std::move(items), std::move(current), context.layout);
  }
  return current;
}

// length(path) <op> bound.
Expression path_length(const std::string& path, BinaryOperator op, uint64_t bound) {
  std::vector<Expression> args;
  args.push_back(variable(path));
  return binary(Expression::call("length", std::move(args)), op,
                Expression::literal(PropertyValue(static_cast<int64_t>(bound))));
}

// A shortestPath or allShortestPaths pattern.
EvalResult<OperatorPtr> plan_shortest_path(const PatternPart& pattern, PatternStart& start,
                                           MatchPlanContext& context) {
  const NodePattern& target_node = pattern.chain.back().node;
  if (!target_node.variable) return planning_error("shortestPath target must have a variable");
  if (pattern.chain.size() > 1) {
    return planning_error("Unsupported feature: shortestPath over more than one relationship");
  }
  const RelationshipPattern& r = pattern.chain.front().relationship;
  if ((r.properties && !r.properties->empty()) || !r.property_expressions.empty() || r.properties_expression) {
    return planning_error("Unsupported feature: relationship properties in shortestPath");
  }
  // A single hop written without a range is a path of exactly one hop.
  uint64_t min_hops = r.range ? r.range->min.value_or(kDefaultMinHops) : 1;
  std::optional<uint64_t> max_hops = r.range ? r.range->max : std::optional<uint64_t>(1);
  if (min_hops > 1) return planning_error("Unsupported feature: shortestPath with a minimum length above 1");

  const std::string& target = *target_node.variable;
  // The target scan binds a name of its own when the start already binds
  // the target's, and the rows keep the pairs where they agree.
  std::string scanned = target == start.variable ? context.anonymous_name() : target;
  auto target_conjuncts = node_property_conjuncts(scanned, target_node);
  if (!target_conjuncts) return std::unexpected(std::move(target_conjuncts.error()));
  // Each pair of ends is searched once: the conjuncts that read nothing but
  // the target pick the targets before the search, and those that read
  // nothing but the two ends pick the pairs; the others read the path.
  std::vector<Expression> on_pairs;
  std::vector<Expression> on_paths;
  for (Expression& conjunct : start.later_conjuncts) {
    if (scanned == target && reads_only(conjunct, VariableSet{target})) {
      target_conjuncts->push_back(std::move(conjunct));
    } else if (reads_only(conjunct, VariableSet{start.variable, target})) {
      on_pairs.push_back(std::move(conjunct));
    } else {
      on_paths.push_back(std::move(conjunct));
    }
  }
  start.later_conjuncts = std::move(on_paths);
  context.declare(scanned);
  std::string index_label;
  OperatorPtr scan;
  if (auto id = take_id_lookup(*target_conjuncts, scanned)) {
    scan = NodeScanOperator::by_id(scanned, target_node.labels, *id, context.layout);
  } else if (!target_node.labels.empty()) {
    scan = choose_index_scan(*target_conjuncts, scanned, target_node.labels, *context.store.property_indexes(),
                             index_label, context.layout);
    if (scan != nullptr && target_node.labels.size() > 1) {
      target_conjuncts->push_back(has_labels(scanned, target_node.labels));
    }
  }
  if (scan == nullptr) {
    scan = std::make_unique<NodeScanOperator>(scanned, target_node.labels, context.layout);
  }
  scan = with_filter(std::move(scan), std::move(*target_conjuncts), context);
  OperatorPtr current = std::make_unique<CartesianProductOperator>(std::move(start.op), std::move(scan));
  if (scanned != target) {
    on_pairs.insert(on_pairs.begin(), binary(variable(scanned), BinaryOperator::Eq, variable(target)));
  }
  current = with_filter(std::move(current), std::move(on_pairs), context);

  std::string path = pattern.variable ? *pattern.variable : context.anonymous_name();
  context.declare(path);
  ShortestPathOperator::Spec spec;
  spec.source_variable = start.variable;
  spec.target_variable = target;
  spec.direction = r.direction;
  spec.types = r.types;
  spec.all_paths = pattern.shortest_path == ShortestPathKind::AllShortest;
  spec.path_variable = path;
  spec.input = std::move(current);
  current = std::make_unique<ShortestPathOperator>(std::move(spec), context.layout);

  // Every path found has the shortest length, so a path outside the bounds
  // means no path within them.
  std::vector<Expression> bounds;
  if (min_hops > 0) bounds.push_back(path_length(path, BinaryOperator::Ge, min_hops));
  if (max_hops) bounds.push_back(path_length(path, BinaryOperator::Le, *max_hops));
  current = with_filter(std::move(current), std::move(bounds), context);

  if (r.variable) {
    std::vector<ProjectOperator::Item> items;
    for (const std::string& name : VariableSet{start.variable, target, path}) items.push_back({variable(name), name});
    if (start.score_variable) items.push_back({variable(*start.score_variable), *start.score_variable});
    std::vector<Expression> args;
    args.push_back(variable(path));
    items.push_back({Expression::call("relationships", std::move(args)), *r.variable});
    context.declare(*r.variable);
    current = std::make_unique<ProjectOperator>(std::move(items), std::move(current), context.layout);
  }
  return with_filter(std::move(current), std::move(start.later_conjuncts), context);
}

}  // namespace

EvalResult<std::vector<Expression>> relationship_property_conjuncts(const std::string& name,
                                                                    const RelationshipPattern& r) {
  if (r.properties_expression) {
    return planning_error("Unsupported feature: a parameter as the property map of a MATCH relationship");
  }
  NodePattern as_node;
  as_node.properties = r.properties;
  as_node.property_expressions = r.property_expressions;
  const std::string target = r.range ? std::string(kListElement) : name;
  auto conjuncts = node_property_conjuncts(target, as_node);
  if (!conjuncts || !r.range || conjuncts->empty()) return conjuncts;
  std::vector<Expression> out;
  out.push_back(list_predicate("all", name, *combine_conjuncts(std::move(*conjuncts))));
  return out;
}

std::vector<Expression> uniqueness_conjuncts(const std::vector<RelationshipBinding>& relationships) {
  std::vector<Expression> out;
  for (size_t i = 0; i < relationships.size(); ++i) {
    for (size_t j = i + 1; j < relationships.size(); ++j) {
      const RelationshipBinding& a = relationships[i];
      const RelationshipBinding& b = relationships[j];
      if (!a.list && !b.list) {
        out.push_back(binary(variable(a.name), BinaryOperator::Neq, variable(b.name)));
      } else if (a.list && b.list) {
        out.push_back(list_predicate("none", a.name, binary(variable(kListElement), BinaryOperator::In,
                                                             variable(b.name))));
      } else {
        const RelationshipBinding& one = a.list ? b : a;
        const RelationshipBinding& many = a.list ? a : b;
        out.push_back(Expression::unary(UnaryOperator::Not, binary(variable(one.name), BinaryOperator::In,
                                                                   variable(many.name))));
      }
    }
  }
  return out;
}

EvalResult<PlannedPattern> plan_pattern_expansion(const PatternPart& pattern, PatternStart start,
                                                  MatchPlanContext& context) {
  bool shortest = pattern.shortest_path != ShortestPathKind::None && !pattern.chain.empty();
  auto op = shortest ? plan_shortest_path(pattern, start, context) : plan_chain(pattern, start, context);
  if (!op) return std::unexpected(std::move(op.error()));
  PlannedPattern out;
  out.op = std::move(*op);
  out.bound = pattern_variables(std::span<const PatternPart>(&pattern, 1));
  if (shortest) {
    // Only the ends and the relationship list are bound.
    out.bound.clear();
    if (pattern.start.variable) out.bound.insert(*pattern.start.variable);
    out.bound.insert(*pattern.chain.back().node.variable);
    if (pattern.chain.back().relationship.variable) out.bound.insert(*pattern.chain.back().relationship.variable);
  }
  if (pattern.variable) out.bound.insert(*pattern.variable);
  if (start.score_variable) out.bound.insert(*start.score_variable);
  return out;
}

}  // namespace kestravel
