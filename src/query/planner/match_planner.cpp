#include "query/planner/match_planner.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
#include "query/eval/parameter_scope.h"
#include "query/operators/apply.h"
#include "query/operators/expand.h"
#include "query/operators/filter_project.h"
#include "query/operators/joins.h"
#include "query/operators/pattern_checks.h"
#include "query/operators/property_lookup.h"
#include "query/operators/scans.h"
#include "query/operators/var_length.h"
#include "query/planner/match_expand.h"
#include "query/planner/match_start.h"
#include "query/planner/plan_enumerator.h"

namespace kestravel {

namespace {

using E = Expression;

// A value an index scan can take before the first row: a literal, or a
// parameter whose value the running call supplies (parameter_scope.h).
bool known_before_run(const Expression& value) {
  if (value.is<E::Literal>()) return true;
  const auto* parameter = value.as<E::Parameter>();
  return parameter != nullptr && query_parameter(parameter->name) != nullptr;
}

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

RelationshipDirection turned(RelationshipDirection d) {
  switch (d) {
    case RelationshipDirection::Outgoing: return RelationshipDirection::Incoming;
    case RelationshipDirection::Incoming: return RelationshipDirection::Outgoing;
    case RelationshipDirection::Both: return RelationshipDirection::Both;
  }
  return d;
}

bool is_id_call(const Expression& e, const std::string& variable) {
  const auto* call = e.as<E::FunctionCall>();
  if (call == nullptr || call->distinct || call->args.size() != 1 || call->name.size() != 2) return false;
  if (std::tolower(static_cast<unsigned char>(call->name[0])) != 'i' ||
      std::tolower(static_cast<unsigned char>(call->name[1])) != 'd') {
    return false;
  }
  const auto* argument = call->args[0].as<E::Variable>();
  return argument != nullptr && argument->name == variable;
}

// The key of `variable.key`, or null.
const std::string* property_of(const Expression& e, const std::string& variable) {
  const auto* access = e.as<E::PropertyAccess>();
  if (access == nullptr || access->base || access->variable != variable) return nullptr;
  return &access->property;
}

struct NodeInfo {
  std::string name;
  // Every label written for the node, in order of first appearance.
  std::vector<std::string> labels;
  bool bound = false;
  // Within the part of the pattern being planned on its own.
  bool within = true;
};

struct RelInfo {
  // The name the plan binds: the variable as written, or a generated one.
  std::string name;
  // Bound by the plan (its name is read by a conjunct, a path, a
  // uniqueness check, or the user).
  bool binds = false;
  size_t left = 0;
  size_t right = 0;
  // Written from left to right.
  RelationshipDirection direction = RelationshipDirection::Outgoing;
  std::vector<std::string> types;
  std::optional<HopRange> range;
  ShortestPathKind shortest = ShortestPathKind::None;
  std::optional<std::string> written;  // the variable as written
  std::optional<std::string> path;     // a shortest path's path variable
  // A variable-length relationship whose variable the rows bind already:
  // the path follows that list of relationships (`name` is the variable).
  bool follows = false;
  bool done = false;
  // Its position in the clause's uniqueness list, when it takes part.
  std::optional<size_t> unique_at;
};

struct PathInfo {
  std::string name;
  size_t start = 0;
  std::vector<std::pair<size_t, size_t>> steps;  // (relationship, node)
  bool done = false;
};

// Where each written pattern's elements went.
struct PartInfo {
  size_t start = 0;
  std::vector<std::pair<size_t, size_t>> steps;  // (relationship, node)
};

struct Conjunct {
  Expression expression;
  VariableSet reads;
  bool placed = false;
  // Written in the WHERE (not made from a property map or labels).
  bool written = false;
};

// How a node can be found first.
struct Start {
  enum class Kind : uint8_t { Vector, IdLiteral, IndexScan, Seek, LabelScan, AllNodes };
  Kind kind = Kind::AllNodes;
  size_t node = 0;
  double cost = std::numeric_limits<double>::max();
  // The conjunct it uses (IdLiteral, IndexScan, Seek).
  size_t conjunct = 0;
  // The conjunct is tested by the start itself (not an IN seek).
  bool consumes = false;
  std::string label;
  NodeByPropertyOperator::Seek seek;
  const Expression* value = nullptr;
  bool correlated = false;
};

// One part of the plan being grown: its operator and the names it binds.
struct Side {
  OperatorPtr root;
  // The rows before the clause stand under a null root (the argument or
  // the state's rows): starts are then not leaves.
  bool has_rows = false;
  VariableSet bound;
};

class MatchPlanner {
 public:
  MatchPlanner(PlanState& state, const MatchClause& clause, const Expression* extra_where)
      : state_(state), clause_(clause), extra_where_(extra_where), context_{state.store, state.layout} {}

  EvalResult<void> build();
  // Grows the state's plan by the clause.
  EvalResult<void> plan_on_rows();
  // The clause planned with no rows; the conjuncts that read names of the
  // rows before it are moved to `cross`.
  EvalResult<OperatorPtr> plan_alone(std::vector<Expression>& cross);
  // Whether the clause shares a name with the rows or has a start that
  // reads them.
  bool correlated();

 private:
  // The first rows of a side without rows: the state's rows for the main
  // side, none otherwise.
  OperatorPtr take(Side& side) {
    if (side.root) return std::move(side.root);
    assert(side.has_rows);
    return state_.take();
  }

  size_t node_of(const NodePattern& node);
  EvalResult<void> add_conjuncts(std::vector<Expression> conjuncts, bool written);
  EvalResult<void> grow(Side& side, bool main);
  EvalResult<void> place(Side& side, bool final);
  Start best_start(const Side& side);
  void consider_conjuncts(const Side& side, size_t node, Start& best);
  EvalResult<void> start(Side& side, const Start& s);
  EvalResult<void> expand(Side& side, RelInfo& r, bool from_left);
  EvalResult<void> shortest(Side& side, RelInfo& r);
  EvalResult<void> plan_component(Side& side, size_t node);
  // Marks `within` the unbound nodes that `node` reaches over relationships
  // not yet planned, other than those that follow a list the rows bind
  // (which expand on the rows, once the component is joined to them).
  void mark_component(size_t node);
  // With the cost-based setting: the part of the pattern that `node`
  // reaches, planned by the enumerator as the side's first operator, when
  // it can plan it. False when it cannot (nothing changed).
  EvalResult<bool> try_enumerate(Side& side, size_t node);
  void join(Side& side, Side component);
  // Whether the relationship can be the same relationship as another of
  // the clause's.
  bool may_clash(const RelInfo& a, const RelInfo& b) const;

  PlanState& state_;
  const MatchClause& clause_;
  const Expression* extra_where_;
  MatchPlanContext context_;
  std::vector<NodeInfo> nodes_;
  std::vector<RelInfo> rels_;
  std::vector<PathInfo> paths_;
  std::vector<PartInfo> parts_;
  std::vector<Conjunct> conjuncts_;
  // The names the clause binds (nodes, relationships, paths, the score).
  VariableSet clause_names_;
  // The clause's relationships that take part in uniqueness, in the order
  // the plan binds them.
  std::shared_ptr<std::vector<VariableSlot>> unique_ = std::make_shared<std::vector<VariableSlot>>();
  std::optional<size_t> search_node_;
  // The names the search's query vector reads: names of the rows before
  // the clause (check_scopes refuses its own), so the search runs once per
  // row when there are any.
  VariableSet search_reads_;
};

size_t MatchPlanner::node_of(const NodePattern& node) {
  if (node.variable) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].name == *node.variable) {
        for (const std::string& label : node.labels) {
          if (std::find(nodes_[i].labels.begin(), nodes_[i].labels.end(), label) == nodes_[i].labels.end()) {
            nodes_[i].labels.push_back(label);
          }
        }
        return i;
      }
    }
  }
  NodeInfo info;
  info.name = node.variable ? *node.variable : state_.generate("_anon_");
  info.labels = node.labels;
  info.bound = state_.scope.contains(info.name);
  nodes_.push_back(std::move(info));
  clause_names_.insert(nodes_.back().name);
  return nodes_.size() - 1;
}

EvalResult<void> MatchPlanner::add_conjuncts(std::vector<Expression> conjuncts, bool written) {
  for (Expression& e : conjuncts) {
    Conjunct c;
    referenced_variables(e, c.reads);
    c.expression = std::move(e);
    c.written = written;
    conjuncts_.push_back(std::move(c));
  }
  return {};
}

EvalResult<void> MatchPlanner::build() {
  if (clause_.patterns.empty()) return refuse("Match pattern has no paths");
  std::vector<Expression> where;
  if (clause_.where_clause) where = split_conjuncts(*clause_.where_clause);
  if (extra_where_ != nullptr) {
    for (Expression& e : split_conjuncts(*extra_where_)) where.push_back(std::move(e));
  }
  add_conjuncts(std::move(where), true);
  // Labels of a node the rows bind already are tested; property maps are
  // tested wherever the node is found.
  auto node_conjuncts = [&](size_t at, const NodePattern& node) -> EvalResult<void> {
    auto properties = node_property_conjuncts(nodes_[at].name, node);
    if (!properties) return std::unexpected(std::move(properties.error()));
    if (state_.scope.contains(nodes_[at].name) && !node.labels.empty()) {
      properties->push_back(has_labels(nodes_[at].name, node.labels));
    }
    return add_conjuncts(std::move(*properties), false);
  };
  for (const PatternPart& part : clause_.patterns) {
    const bool shortest = part.shortest_path != ShortestPathKind::None && !part.chain.empty();
    if (shortest) {
      if (part.chain.size() > 1) return refuse("Unsupported feature: shortestPath over more than one relationship");
      if (!part.chain.back().node.variable) return refuse("shortestPath target must have a variable");
      const RelationshipPattern& r = part.chain.front().relationship;
      if ((r.properties && !r.properties->empty()) || !r.property_expressions.empty() || r.properties_expression) {
        return refuse("Unsupported feature: relationship properties in shortestPath");
      }
      if (r.range && r.range->min.value_or(kDefaultMinHops) > 1) {
        return refuse("Unsupported feature: shortestPath with a minimum length above 1");
      }
    }
    size_t previous = node_of(part.start);
    if (auto r = node_conjuncts(previous, part.start); !r) return r;
    PathInfo path;
    path.start = previous;
    for (const PatternStep& step : part.chain) {
      const size_t next = node_of(step.node);
      if (auto r = node_conjuncts(next, step.node); !r) return r;
      const RelationshipPattern& pattern = step.relationship;
      RelInfo rel;
      rel.left = previous;
      rel.right = next;
      rel.direction = pattern.direction;
      rel.types = pattern.types;
      rel.range = pattern.range;
      rel.written = pattern.variable;
      if (shortest) {
        rel.shortest = part.shortest_path;
        rel.path = part.variable;
        rel.name = pattern.variable.value_or("");
        if (rel.path) clause_names_.insert(*rel.path);
      } else if (pattern.variable && !state_.scope.contains(*pattern.variable)) {
        rel.name = *pattern.variable;
        rel.binds = true;
      } else if (pattern.variable && pattern.range) {
        // Bound by the rows already to a list of relationships: the path
        // found must take exactly those.
        rel.name = *pattern.variable;
        rel.follows = true;
      } else {
        rel.name = state_.generate("__anon_edge_");
        if (pattern.variable) {
          // Bound by the rows already: the relationship found must be it.
          rel.binds = true;
          std::vector<Expression> same;
          same.push_back(E::binary(E::variable(rel.name), BinaryOperator::Eq, E::variable(*pattern.variable)));
          add_conjuncts(std::move(same), false);
        }
      }
      if (pattern.variable) clause_names_.insert(*pattern.variable);
      if (!shortest) {
        auto properties = relationship_property_conjuncts(rel.name, pattern);
        if (!properties) return std::unexpected(std::move(properties.error()));
        rel.binds = rel.binds || !properties->empty();
        add_conjuncts(std::move(*properties), false);
      }
      path.steps.emplace_back(rels_.size(), next);
      rels_.push_back(std::move(rel));
      previous = next;
    }
    parts_.push_back({path.start, path.steps});
    if (part.variable && !shortest) {
      path.name = *part.variable;
      for (const auto& [r, n] : path.steps) rels_[r].binds = true;
      clause_names_.insert(path.name);
      paths_.push_back(std::move(path));
    }
  }
  // A node the rows bind that no relationship of the clause touches is
  // matched only when it is a node: a null one (from an OPTIONAL MATCH)
  // matches nothing. (An expansion from or into it already gives nothing
  // for null, and so do label and property tests.)
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i].bound) continue;
    const bool touched = std::any_of(rels_.begin(), rels_.end(), [&](const RelInfo& r) {
      return r.shortest == ShortestPathKind::None && (r.left == i || r.right == i);
    });
    if (touched) continue;
    std::vector<Expression> present;
    present.push_back(E::unary(UnaryOperator::IsNotNull, E::variable(nodes_[i].name)));
    add_conjuncts(std::move(present), false);
  }
  // Relationships that may be the same one are kept distinct.
  for (size_t i = 0; i < rels_.size(); ++i) {
    for (size_t j = 0; j < rels_.size(); ++j) {
      if (i != j && may_clash(rels_[i], rels_[j])) rels_[i].binds = true;
    }
  }
  if (clause_.search) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].name == clause_.search->variable && !nodes_[i].bound) search_node_ = i;
    }
    if (search_node_ && clause_.search->score_variable) clause_names_.insert(*clause_.search->score_variable);
    if (search_node_) referenced_variables(clause_.search->query_vector, search_reads_);
  }
  return {};
}

bool MatchPlanner::may_clash(const RelInfo& a, const RelInfo& b) const {
  if (a.shortest != ShortestPathKind::None || b.shortest != ShortestPathKind::None) return false;
  if (a.types.empty() || b.types.empty()) return true;
  return std::any_of(a.types.begin(), a.types.end(), [&](const std::string& t) {
    return std::find(b.types.begin(), b.types.end(), t) != b.types.end();
  });
}

EvalResult<void> MatchPlanner::place(Side& side, bool final) {
  // Paths whose nodes and relationships are all bound.
  for (PathInfo& path : paths_) {
    if (path.done || !nodes_[path.start].bound || !side.bound.contains(nodes_[path.start].name)) continue;
    bool ready = true;
    std::vector<BindPathOperator::Step> steps;
    for (const auto& [r, n] : path.steps) {
      ready = ready && rels_[r].done && side.bound.contains(rels_[r].name) && side.bound.contains(nodes_[n].name);
      steps.push_back({rels_[r].name, rels_[r].range.has_value(), nodes_[n].name});
    }
    if (!ready) continue;
    state_.declare(path.name);
    side.root = std::make_unique<BindPathOperator>(take(side), path.name, nodes_[path.start].name, std::move(steps),
                                                   state_.layout);
    side.bound.insert(path.name);
    path.done = true;
  }
  std::vector<Expression> ready;
  for (Conjunct& c : conjuncts_) {
    if (c.placed) continue;
    if (c.reads.empty() && side.root == nullptr && !side.has_rows) continue;
    // At the end of the clause every conjunct left is applied: one reading
    // a name nothing binds reports it when it runs.
    const bool all = final || std::all_of(c.reads.begin(), c.reads.end(),
                                          [&](const std::string& name) { return side.bound.contains(name); });
    if (!all) continue;
    ready.push_back(c.expression);
    c.placed = true;
  }
  if (auto predicate = combine_conjuncts(std::move(ready))) {
    side.root = std::make_unique<FilterOperator>(std::move(*predicate), take(side), state_.layout);
  }
  return {};
}

void MatchPlanner::consider_conjuncts(const Side& side, size_t at, Start& best) {
  const NodeInfo& node = nodes_[at];
  const IndexManager& indexes = *state_.store.property_indexes();
  auto value_ready = [&](const Expression& value) {
    VariableSet reads;
    referenced_variables(value, reads);
    if (reads.contains(node.name)) return std::optional<bool>();
    for (const std::string& name : reads) {
      if (!side.bound.contains(name)) return std::optional<bool>();
    }
    return std::optional<bool>(!reads.empty());
  };
  auto indexed_label = [&](const std::string& key) -> std::optional<std::string> {
    for (const std::string& label : node.labels) {
      if (indexes.has_index(label, key)) return label;
    }
    return std::nullopt;
  };
  auto list_length = [](const Expression& value) {
    const auto* literal = value.as<E::Literal>();
    if (literal != nullptr && literal->value.is_array()) return static_cast<double>(literal->value.as_array().size());
    return 10.0;
  };
  // A lookup never costs more than the scan it spares, and wins a tie.
  const double scan_cost = best.cost;
  auto offer = [&](Start s) {
    s.cost = std::min(s.cost, scan_cost);
    if (s.cost <= best.cost && (s.cost < best.cost || best.kind == Start::Kind::LabelScan ||
                                best.kind == Start::Kind::AllNodes)) {
      best = std::move(s);
    }
  };
  for (size_t i = 0; i < conjuncts_.size(); ++i) {
    const Conjunct& c = conjuncts_[i];
    if (c.placed) continue;
    const auto* op = c.expression.as<E::BinaryOp>();
    if (op == nullptr) continue;
    const bool eq = op->op == BinaryOperator::Eq;
    const bool in = op->op == BinaryOperator::In;
    for (int side_index = 0; side_index < 2; ++side_index) {
      const Expression& key = side_index == 0 ? *op->left : *op->right;
      const Expression& value = side_index == 0 ? *op->right : *op->left;
      if (in && side_index == 1) break;  // x IN list: the list is on the right
      if (!eq && !in) break;
      auto ready = value_ready(value);
      if (!ready) continue;
      Start s;
      s.node = at;
      s.conjunct = i;
      s.value = &value;
      s.correlated = *ready;
      if (is_id_call(key, node.name)) {
        const auto* literal = value.as<E::Literal>();
        if (eq && literal != nullptr && literal->value.is_integer() && literal->value.as_integer() >= 0) {
          s.kind = Start::Kind::IdLiteral;
        } else {
          s.kind = Start::Kind::Seek;
          s.seek.by = NodeByPropertyOperator::Seek::By::Id;
          s.seek.in_list = in;
          if (!node.labels.empty()) s.label = node.labels.front();
        }
        s.consumes = eq;
        s.cost = in ? list_length(value) : 1.0;
        offer(std::move(s));
        continue;
      }
      const std::string* property = property_of(key, node.name);
      if (property == nullptr) continue;
      auto label = indexed_label(*property);
      if (!label) continue;
      s.label = *label;
      s.seek.property = *property;
      s.seek.in_list = in;
      s.consumes = eq;
      s.kind = eq && known_before_run(value) ? Start::Kind::IndexScan : Start::Kind::Seek;
      s.cost = index_rows_per_key(indexes, *label, *property).value_or(1.0) * (in ? list_length(value) : 1.0);
      offer(std::move(s));
    }
    // An index range scan: `node.key <op> literal`.
    if (is_ordering_comparison(op->op)) {
      const std::string* property = property_of(*op->left, node.name);
      if (property == nullptr || !known_before_run(*op->right)) continue;
      auto label = indexed_label(*property);
      if (!label) continue;
      Start s;
      s.kind = Start::Kind::IndexScan;
      s.node = at;
      s.conjunct = i;
      s.consumes = true;
      s.label = *label;
      s.seek.property = *property;
      s.cost = static_cast<double>(state_.store.label_node_count(*label)) / 3.0;
      offer(std::move(s));
    }
  }
}

Start MatchPlanner::best_start(const Side& side) {
  Start best;
  bool found = false;
  for (size_t at = 0; at < nodes_.size(); ++at) {
    const NodeInfo& node = nodes_[at];
    if (node.bound || !node.within) continue;
    Start candidate;
    candidate.node = at;
    if (search_node_ == at) {
      candidate.kind = Start::Kind::Vector;
      candidate.cost = -1.0;
      candidate.correlated = !search_reads_.empty();
    } else {
      if (node.labels.empty()) {
        candidate.kind = Start::Kind::AllNodes;
        candidate.cost = static_cast<double>(state_.store.node_count());
      } else {
        candidate.kind = Start::Kind::LabelScan;
        candidate.cost = std::numeric_limits<double>::max();
        for (const std::string& label : node.labels) {
          candidate.cost = std::min(candidate.cost, static_cast<double>(state_.store.label_node_count(label)));
        }
      }
      consider_conjuncts(side, at, candidate);
    }
    if (!found || candidate.cost < best.cost) best = std::move(candidate);
    found = true;
  }
  if (!found) best.node = nodes_.size();
  return best;
}

EvalResult<void> MatchPlanner::start(Side& side, const Start& s) {
  NodeInfo& node = nodes_[s.node];
  state_.declare(node.name);
  std::vector<Expression> extra;
  OperatorPtr op;
  auto other = [&](const std::string& checked) {
    if (auto rest = other_labels(node.name, node.labels, checked)) extra.push_back(std::move(*rest));
  };
  switch (s.kind) {
    case Start::Kind::Vector: {
      NodePattern pattern;
      pattern.labels = node.labels;
      // A query that reads the rows: the search runs once per row.
      std::shared_ptr<ArgumentRow> argument = s.correlated ? std::make_shared<ArgumentRow>() : nullptr;
      auto searched = plan_vector_search(*clause_.search, node.name, pattern, extra, context_, argument);
      if (!searched) return std::unexpected(std::move(searched.error()));
      op = std::move(*searched);
      if (argument != nullptr) {
        CallApplyOperator::Spec spec;
        spec.input = side.has_rows || side.root ? take(side) : std::make_unique<SingleRowOperator>(state_.layout);
        spec.inner = std::move(op);
        spec.argument = std::move(argument);
        spec.procedure = "SEARCH " + node.name;
        op = std::make_unique<CallApplyOperator>(std::move(spec), state_.layout);
      }
      if (clause_.search->score_variable) side.bound.insert(*clause_.search->score_variable);
      break;
    }
    case Start::Kind::IdLiteral: {
      const auto* literal = s.value->as<E::Literal>();
      op = NodeScanOperator::by_id(node.name, node.labels, static_cast<uint64_t>(literal->value.as_integer()),
                                   state_.layout);
      break;
    }
    case Start::Kind::IndexScan: {
      const auto* b = conjuncts_[s.conjunct].expression.as<E::BinaryOp>();
      const Expression& value = property_of(*b->left, node.name) != nullptr ? *b->right : *b->left;
      if (const auto* parameter = value.as<E::Parameter>()) {
        op = IndexScanOperator::with_parameter(node.name, s.label, s.seek.property, static_cast<uint8_t>(b->op),
                                               parameter->name, state_.layout);
      } else {
        op = std::make_unique<IndexScanOperator>(node.name, s.label, s.seek.property, static_cast<uint8_t>(b->op),
                                                 value.as<E::Literal>()->value, state_.layout);
      }
      other(s.label);
      break;
    }
    case Start::Kind::Seek: {
      OperatorPtr input = side.has_rows || side.root ? take(side) : std::make_unique<SingleRowOperator>(state_.layout);
      std::optional<std::string> label;
      if (!s.label.empty()) label = s.label;
      op = std::make_unique<NodeByPropertyOperator>(std::move(input), node.name, std::move(label), s.seek, *s.value,
                                                    state_.layout);
      if (s.label.empty()) {
        if (!node.labels.empty()) extra.push_back(has_labels(node.name, node.labels));
      } else {
        other(s.label);
      }
      break;
    }
    case Start::Kind::LabelScan:
    case Start::Kind::AllNodes:
      op = std::make_unique<NodeScanOperator>(node.name, node.labels, state_.layout);
      break;
  }
  if (s.kind != Start::Kind::LabelScan && s.kind != Start::Kind::AllNodes && s.kind != Start::Kind::Vector &&
      s.consumes) {
    conjuncts_[s.conjunct].placed = true;
  }
  side.root = std::move(op);
  node.bound = true;
  side.bound.insert(node.name);
  add_conjuncts(std::move(extra), false);
  return {};
}

EvalResult<void> MatchPlanner::expand(Side& side, RelInfo& r, bool from_left) {
  const NodeInfo& from = nodes_[from_left ? r.left : r.right];
  NodeInfo& to = nodes_[from_left ? r.right : r.left];
  const bool into = to.bound;
  const RelationshipDirection direction = from_left ? r.direction : turned(r.direction);
  state_.declare(to.name);
  if (r.binds) state_.declare(r.name);
  std::vector<std::string> target_labels;
  if (!into) target_labels = to.labels;
  if (r.range) {
    VarLengthExpandOperator::Spec spec;
    spec.source_variable = from.name;
    spec.target_variable = to.name;
    spec.direction = direction;
    spec.types = r.types;
    spec.target_labels = std::move(target_labels);
    spec.min_hops = r.range->min.value_or(kDefaultMinHops);
    spec.max_hops = r.range->max.value_or(VAR_LENGTH_UNBOUNDED);
    if (r.follows) {
      spec.follow_variable = r.name;
    } else if (r.binds) {
      spec.edge_variable = r.name;
    }
    spec.reverse_list = !from_left;
    spec.input = take(side);
    side.root = std::make_unique<VarLengthExpandOperator>(std::move(spec), state_.layout);
  } else {
    ExpandOperator::Spec spec;
    spec.source_variable = from.name;
    spec.target_variable = to.name;
    spec.direction = direction;
    spec.types = r.types;
    spec.target_labels = std::move(target_labels);
    if (r.binds) spec.edge_variable = r.name;
    spec.into = into;
    spec.input = take(side);
    side.root = std::make_unique<ExpandOperator>(std::move(spec), state_.layout);
  }
  r.done = true;
  to.bound = true;
  side.bound.insert(to.name);
  if (r.binds) side.bound.insert(r.name);
  // A relationship that may be another of the clause's joins the
  // uniqueness list, and is checked against those bound before it.
  const bool listed = std::any_of(rels_.begin(), rels_.end(), [&](const RelInfo& o) { return &o != &r && may_clash(o, r); });
  const bool check = std::any_of(rels_.begin(), rels_.end(), [&](const RelInfo& o) {
    return &o != &r && o.unique_at && side.bound.contains(o.name) && may_clash(o, r);
  });
  if (listed) {
    r.unique_at = unique_->size();
    unique_->emplace_back(r.name, state_.layout);
    if (check) side.root = std::make_unique<DistinctRelationshipsOperator>(take(side), unique_, *r.unique_at);
  }
  return {};
}

EvalResult<void> MatchPlanner::shortest(Side& side, RelInfo& r) {
  const uint64_t min_hops = r.range ? r.range->min.value_or(kDefaultMinHops) : 1;
  const std::optional<uint64_t> max_hops = r.range ? r.range->max : std::optional<uint64_t>(1);
  std::string path = r.path ? *r.path : state_.generate("_anon_path_");
  state_.declare(path);
  ShortestPathOperator::Spec spec;
  spec.source_variable = nodes_[r.left].name;
  spec.target_variable = nodes_[r.right].name;
  spec.direction = r.direction;
  spec.types = r.types;
  spec.all_paths = r.shortest == ShortestPathKind::AllShortest;
  spec.path_variable = path;
  if (r.written) {
    state_.declare(*r.written);
    spec.edge_variable = *r.written;
    side.bound.insert(*r.written);
  }
  spec.input = take(side);
  side.root = std::make_unique<ShortestPathOperator>(std::move(spec), state_.layout);
  side.bound.insert(path);
  // Every path found has the shortest length, so a path outside the bounds
  // means no path within them.
  auto length = [&](BinaryOperator op, uint64_t bound) {
    std::vector<Expression> args;
    args.push_back(E::variable(path));
    return E::binary(E::call("length", std::move(args)), op,
                     E::literal(PropertyValue(static_cast<int64_t>(bound))));
  };
  std::vector<Expression> bounds;
  if (min_hops > 0) bounds.push_back(length(BinaryOperator::Ge, min_hops));
  if (max_hops) bounds.push_back(length(BinaryOperator::Le, *max_hops));
  if (auto predicate = combine_conjuncts(std::move(bounds))) {
    side.root = std::make_unique<FilterOperator>(std::move(*predicate), take(side), state_.layout);
  }
  r.done = true;
  return {};
}

// A hash join on every equality between what the side binds and what the
// component binds, else a product. The one row an apply hands in (the side
// is the argument alone) joins by a product: a table of the component per
// row would cost more than testing it, which the placing of the conjuncts
// then does.
void MatchPlanner::join(Side& side, Side component) {
  const bool argument_alone = !side.root && side.has_rows && state_.root == nullptr && state_.argument != nullptr;
  std::vector<Expression> left_keys;
  std::vector<Expression> right_keys;
  std::vector<Expression> tests;
  auto only = [](const Expression& e, const VariableSet& names) {
    VariableSet reads;
    referenced_variables(e, reads);
    return !reads.empty() && std::all_of(reads.begin(), reads.end(), [&](const auto& n) { return names.contains(n); });
  };
  for (Conjunct& c : conjuncts_) {
    const auto* op = c.expression.as<E::BinaryOp>();
    if (argument_alone || c.placed || op == nullptr || op->op != BinaryOperator::Eq) continue;
    if (only(*op->left, side.bound) && only(*op->right, component.bound)) {
      left_keys.push_back(*op->left);
      right_keys.push_back(*op->right);
    } else if (only(*op->right, side.bound) && only(*op->left, component.bound)) {
      left_keys.push_back(*op->right);
      right_keys.push_back(*op->left);
    } else {
      continue;
    }
    tests.push_back(c.expression);
    c.placed = true;
  }
  // The component's relationships that may be one of the side's are
  // checked again once the rows meet.
  std::vector<size_t> recheck;
  for (const RelInfo& r : rels_) {
    if (r.unique_at && component.bound.contains(r.name)) recheck.push_back(*r.unique_at);
  }
  OperatorPtr left = take(side);
  if (left_keys.empty()) {
    side.root = std::make_unique<CartesianProductOperator>(std::move(left), std::move(component.root));
  } else {
    ValueHashJoinOperator::Spec spec;
    spec.left = std::move(left);
    spec.right = std::move(component.root);
    spec.left_keys = std::move(left_keys);
    spec.right_keys = std::move(right_keys);
    spec.condition = combine_conjuncts(std::move(tests));
    side.root = std::make_unique<ValueHashJoinOperator>(std::move(spec), state_.layout);
  }
  side.bound.merge(component.bound);
  for (size_t at : recheck) {
    if (at > 0) side.root = std::make_unique<DistinctRelationshipsOperator>(take(side), unique_, at);
  }
}

// The part of the pattern that `node` reaches over the unbound nodes,
// planned on its own and joined to the side.
void MatchPlanner::mark_component(size_t node) {
  for (NodeInfo& n : nodes_) n.within = false;
  std::vector<size_t> stack{node};
  nodes_[node].within = true;
  while (!stack.empty()) {
    const size_t at = stack.back();
    stack.pop_back();
    for (const RelInfo& r : rels_) {
      if (r.done || r.shortest != ShortestPathKind::None || r.follows) continue;
      for (const auto& [a, b] : {std::pair{r.left, r.right}, std::pair{r.right, r.left}}) {
        if (a == at && !nodes_[b].within && !nodes_[b].bound) {
          nodes_[b].within = true;
          stack.push_back(b);
        }
      }
    }
  }
}

// The part of the pattern that `node` reaches over the unbound nodes,
// planned on its own and joined to the side.
EvalResult<void> MatchPlanner::plan_component(Side& side, size_t node) {
  mark_component(node);
  Side component;
  auto grown = grow(component, false);
  for (NodeInfo& n : nodes_) n.within = true;
  if (!grown) return grown;
  join(side, std::move(component));
  return {};
}

EvalResult<bool> MatchPlanner::try_enumerate(Side& side, size_t node) {
  const bool restricted = std::any_of(nodes_.begin(), nodes_.end(), [](const NodeInfo& n) { return !n.within; });
  if (!restricted) mark_component(node);
  auto restore = [&] {
    if (!restricted) {
      for (NodeInfo& n : nodes_) n.within = true;
    }
  };
  // The written patterns of the component, every element named by the name
  // it has here, so that the enumerator's plan binds the names the rest of
  // the clause reads.
  MatchClause sub;
  VariableSet names;
  std::vector<size_t> rels;
  const auto* match_parts = &clause_.patterns;
  for (size_t i = 0; i < parts_.size(); ++i) {
    const PartInfo& info = parts_[i];
    if (!nodes_[info.start].within || nodes_[info.start].bound) continue;
    PatternPart part = (*match_parts)[i];
    if (part.variable || part.shortest_path != ShortestPathKind::None) {
      restore();
      return false;
    }
    if (search_node_ && nodes_[*search_node_].within) {
      restore();
      return false;
    }
    part.start.variable = nodes_[info.start].name;
    names.insert(nodes_[info.start].name);
    for (size_t k = 0; k < info.steps.size(); ++k) {
      const auto& [r, n] = info.steps[k];
      const RelInfo& rel = rels_[r];
      if ((rel.written && rel.name != *rel.written) || rel.follows) {
        restore();
        return false;
      }
      part.chain[k].relationship.variable = rel.name;
      part.chain[k].node.variable = nodes_[n].name;
      names.insert(rel.name);
      names.insert(nodes_[n].name);
      rels.push_back(r);
    }
    sub.patterns.push_back(std::move(part));
  }
  if (sub.patterns.empty() || !enumerable(sub)) {
    restore();
    return false;
  }
  // The WHERE conjuncts that read the component alone go with it; the
  // enumerator makes those of the property maps and labels itself.
  std::vector<Expression> where;
  std::vector<size_t> taken;
  for (size_t i = 0; i < conjuncts_.size(); ++i) {
    const Conjunct& c = conjuncts_[i];
    if (c.placed || c.reads.empty()) continue;
    if (!std::all_of(c.reads.begin(), c.reads.end(), [&](const std::string& n) { return names.contains(n); })) {
      continue;
    }
    if (c.written) where.push_back(c.expression);
    taken.push_back(i);
  }
  std::optional<Expression> predicate = combine_conjuncts(std::move(where));
  MatchPlanContext context{state_.store, state_.layout, *state_.generated};
  auto planned = plan_enumerated(state_.settings, sub, predicate ? &*predicate : nullptr, context);
  *state_.generated = context.anonymous_count;
  restore();
  if (!planned) return std::unexpected(std::move(planned.error()));
  for (size_t i : taken) conjuncts_[i].placed = true;
  side.root = std::move(*planned);
  for (const std::string& name : names) side.bound.insert(name);
  for (NodeInfo& n : nodes_) {
    if (names.contains(n.name)) n.bound = true;
  }
  for (size_t r : rels) {
    RelInfo& rel = rels_[r];
    rel.done = true;
    if (std::any_of(rels_.begin(), rels_.end(), [&](const RelInfo& o) { return &o != &rel && may_clash(o, rel); })) {
      rel.unique_at = unique_->size();
      unique_->emplace_back(rel.name, state_.layout);
    }
  }
  return true;
}

EvalResult<void> MatchPlanner::grow(Side& side, bool main) {
  auto within = [&](const RelInfo& r) { return nodes_[r.left].within && nodes_[r.right].within; };
  while (true) {
    if (auto placed = place(side, false); !placed) return placed;
    RelInfo* next = nullptr;
    bool from_left = true;
    // A relationship between two bound nodes.
    for (RelInfo& r : rels_) {
      if (r.done || !within(r) || !nodes_[r.left].bound || !nodes_[r.right].bound) continue;
      if (r.shortest != ShortestPathKind::None) {
        if (auto s = shortest(side, r); !s) return s;
      } else if (auto e = expand(side, r, true); !e) {
        return e;
      }
      next = &r;
      break;
    }
    if (next != nullptr) continue;
    // A relationship with one bound end: single hops first.
    for (const bool variable_length : {false, true}) {
      for (RelInfo& r : rels_) {
        if (r.done || r.shortest != ShortestPathKind::None || !within(r) || r.range.has_value() != variable_length) {
          continue;
        }
        // The searched node is found by its search, not reached.
        if (search_node_ && !nodes_[*search_node_].bound && (r.left == *search_node_ || r.right == *search_node_)) {
          continue;
        }
        if (nodes_[r.left].bound != nodes_[r.right].bound) {
          next = &r;
          from_left = nodes_[r.left].bound;
          break;
        }
      }
      if (next != nullptr) break;
    }
    if (next != nullptr) {
      if (auto e = expand(side, *next, from_left); !e) return e;
      continue;
    }
    // A new start.
    Start s = best_start(side);
    if (s.node == nodes_.size()) break;
    const bool leaf = side.root == nullptr && !side.has_rows;
    if (main && !leaf && !s.correlated) {
      if (auto c = plan_component(side, s.node); !c) return c;
      continue;
    }
    if (leaf && state_.settings.cost_based) {
      auto enumerated = try_enumerate(side, s.node);
      if (!enumerated) return std::unexpected(std::move(enumerated.error()));
      if (*enumerated) continue;
    }
    if (auto st = start(side, s); !st) return st;
  }
  return place(side, main);
}

EvalResult<void> MatchPlanner::plan_on_rows() {
  Side side;
  side.root = std::move(state_.root);
  side.has_rows = state_.argument != nullptr;
  for (const std::string& name : state_.scope) side.bound.insert(name);
  if (auto grown = grow(side, true); !grown) return grown;
  state_.root = side.root ? std::move(side.root) : nullptr;
  for (const std::string& name : match_bound_variables(clause_)) {
    state_.scope.insert(name);
    state_.relationships.erase(name);
  }
  for (const RelInfo& r : rels_) {
    if (r.written) state_.relationships.insert(*r.written);
  }
  return {};
}

EvalResult<OperatorPtr> MatchPlanner::plan_alone(std::vector<Expression>& cross) {
  // The conjuncts that read the rows' names wait for the join.
  for (Conjunct& c : conjuncts_) {
    if (std::any_of(c.reads.begin(), c.reads.end(), [&](const std::string& n) { return state_.scope.contains(n); })) {
      cross.push_back(c.expression);
      c.placed = true;
    }
  }
  Side side;
  if (auto grown = grow(side, true); !grown) return std::unexpected(grown.error());
  return std::move(side.root);
}

bool MatchPlanner::correlated() {
  if (!search_reads_.empty()) return true;
  for (const NodeInfo& node : nodes_) {
    if (node.bound) return true;
  }
  for (const RelInfo& r : rels_) {
    if (r.written && state_.scope.contains(*r.written)) return true;
  }
  Side rows;
  for (const std::string& name : state_.scope) rows.bound.insert(name);
  for (size_t at = 0; at < nodes_.size(); ++at) {
    Start s;
    consider_conjuncts(rows, at, s);
    if (s.correlated) return true;
  }
  return false;
}

// The equalities between the rows' names and the clause's own, as join
// keys; their tests stay in `cross`.
void value_keys(const std::vector<Expression>& cross, const PlanScope& scope, const VariableSet& own,
                std::vector<Expression>& left, std::vector<Expression>& right) {
  auto reads_only = [](const Expression& e, auto&& in) {
    VariableSet reads;
    referenced_variables(e, reads);
    return !reads.empty() && std::all_of(reads.begin(), reads.end(), in);
  };
  auto outer = [&](const std::string& n) { return scope.contains(n) && !own.contains(n); };
  auto inner = [&](const std::string& n) { return own.contains(n); };
  for (const Expression& c : cross) {
    const auto* op = c.as<E::BinaryOp>();
    if (op == nullptr || op->op != BinaryOperator::Eq) continue;
    if (reads_only(*op->left, outer) && reads_only(*op->right, inner)) {
      left.push_back(*op->left);
      right.push_back(*op->right);
    } else if (reads_only(*op->right, outer) && reads_only(*op->left, inner)) {
      left.push_back(*op->right);
      right.push_back(*op->left);
    }
  }
}

EvalResult<void> plan_optional_match(PlanState& state, const MatchClause& clause) {
  std::vector<std::string> fresh;
  const VariableSet names = match_bound_variables(clause);
  for (const std::string& name : names) {
    if (!state.scope.contains(name)) fresh.push_back(name);
  }
  MatchClause plain = clause;
  plain.optional = false;
  const bool rows = state.root != nullptr || state.argument != nullptr;
  {
    MatchPlanner probe(state, plain, nullptr);
    // Generated names are drawn again below; the probe only reads.
    const uint64_t generated = *state.generated;
    if (auto built = probe.build(); !built) return built;
    const bool correlated = probe.correlated();
    *state.generated = generated;
    if (rows && correlated) {
      auto argument = std::make_shared<ArgumentRow>();
      PlanState inner = state.inner(argument);
      if (auto planned = plan_match_clause(inner, plain); !planned) return planned;
      for (const std::string& name : fresh) state.declare(name);
      state.root = std::make_unique<OptionalApplyOperator>(state.take(), inner.take(), std::move(argument),
                                                           std::move(fresh), state.layout);
      for (const std::string& name : names) state.scope.insert(name);
      state.relationships = inner.relationships;
      return {};
    }
  }
  MatchPlanner planner(state, plain, nullptr);
  if (auto built = planner.build(); !built) return built;
  std::vector<Expression> cross;
  auto alone = planner.plan_alone(cross);
  if (!alone) return std::unexpected(std::move(alone.error()));
  std::vector<Expression> left_keys;
  std::vector<Expression> right_keys;
  value_keys(cross, state.scope, names, left_keys, right_keys);
  for (const std::string& name : fresh) state.declare(name);
  if (!left_keys.empty()) {
    ValueHashJoinOperator::Spec spec;
    spec.left = state.take();
    spec.right = std::move(*alone);
    spec.left_keys = std::move(left_keys);
    spec.right_keys = std::move(right_keys);
    spec.condition = combine_conjuncts(std::move(cross));
    spec.optional = true;
    spec.null_variables = std::move(fresh);
    state.root = std::make_unique<ValueHashJoinOperator>(std::move(spec), state.layout);
  } else {
    state.root = std::make_unique<LeftOuterJoinOperator>(state.take(), std::move(*alone), std::vector<std::string>{},
                                                         std::move(fresh), state.layout,
                                                         combine_conjuncts(std::move(cross)));
  }
  for (const std::string& name : names) state.scope.insert(name);
  for (const PatternPart& part : clause.patterns) {
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) state.relationships.insert(*step.relationship.variable);
    }
  }
  return {};
}

}  // namespace

EvalResult<void> plan_match_clause(PlanState& state, const MatchClause& clause) {
  if (clause.optional) return plan_optional_match(state, clause);
  MatchPlanner planner(state, clause, nullptr);
  if (auto built = planner.build(); !built) return built;
  return planner.plan_on_rows();
}

EvalResult<OperatorPtr> plan_match(const Planner& settings, const MatchClause& clause, const Expression* where,
                                   const GraphStore& store, const std::shared_ptr<SlotLayout>& layout) {
  PlanState state(settings, store, layout != nullptr ? layout : std::make_shared<SlotLayout>());
  MatchPlanner planner(state, clause, where);
  if (auto built = planner.build(); !built) return std::unexpected(built.error());
  if (auto planned = planner.plan_on_rows(); !planned) return std::unexpected(planned.error());
  return state.take();
}

VariableSet match_bound_variables(const MatchClause& clause) {
  VariableSet out;
  for (const PatternPart& part : clause.patterns) {
    const bool shortest = part.shortest_path != ShortestPathKind::None && !part.chain.empty();
    if (shortest) {
      if (part.start.variable) out.insert(*part.start.variable);
      const PatternStep& last = part.chain.back();
      if (last.node.variable) out.insert(*last.node.variable);
      if (last.relationship.variable) out.insert(*last.relationship.variable);
    } else {
      out.merge(pattern_variables(std::span<const PatternPart>(&part, 1)));
    }
    if (part.variable) out.insert(*part.variable);
  }
  if (clause.search && clause.search->score_variable) {
    for (const PatternPart& part : clause.patterns) {
      bool has = part.start.variable == clause.search->variable;
      for (const PatternStep& step : part.chain) has = has || step.node.variable == clause.search->variable;
      if (has) out.insert(*clause.search->score_variable);
    }
  }
  return out;
}

EvalResult<OperatorPtr> plan_match_cost_based(const Planner& planner, const MatchClause& clause,
                                              const Expression* where, const GraphStore& store,
                                              const std::shared_ptr<SlotLayout>& layout) {
  if (clause.patterns.empty()) return std::unexpected(ExecutionError::planning("Match pattern has no paths"));
  if (!enumerable(clause)) return plan_match(Planner{}, clause, where, store, layout);
  MatchPlanContext context{store, layout};
  return plan_enumerated(planner, clause, where, context);
}

}  // namespace kestravel
