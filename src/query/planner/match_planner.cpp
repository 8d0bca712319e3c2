#include "query/planner/match_planner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/firm_hash_map.h"
#include "graph/store.h"
#include "index/manager.h"
#include "query/eval/deadline.h"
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
  // Its relationships in the clause (a self-loop once per end).
  std::vector<size_t> relationships;
  // A start of it may use a conjunct (an id or indexed property test) or the
  // SEARCH: its best start is worked out anew each time; otherwise it is a
  // label scan or a scan of all nodes at `scan_cost`.
  bool dynamic = false;
  double scan_cost = 0;
  // The rows its scan is estimated to give once its equalities are tested
  // (kEqualityGuess each).
  double filtered_rows = 0;
  // Its part of the pattern (PartGroup), unless the rows bind it.
  size_t group = SIZE_MAX;
  // The conjuncts that test it so, in written order.
  std::vector<size_t> keyed;
  // Set to the planner's epoch while it plans the part of the pattern that
  // holds the node on its own.
  uint64_t within_epoch = 0;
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
  // It may be the same relationship as another of the clause's, so it
  // takes part in uniqueness.
  bool clashes = false;
  // Its position in the clause's uniqueness list, once listed.
  std::optional<size_t> unique_at;
};

// A part of the pattern: unbound nodes joined by relationships (other than
// shortest paths and those following a list the rows bind), which the plan
// binds together from one start. Parts are planned in order of the rows
// they are estimated to give, the fewest first (the first written among
// equals), so that the product of parts starts with the one most likely to
// be empty and ends there when it is.
struct PartGroup {
  // The rows one start row is estimated to become: the product of the
  // expansions of its relationships.
  double factor = 1.0;
  // Its node with the cheapest scan (the first written among equals), and
  // the fewest rows a scan of one of its nodes is estimated to give.
  size_t scan_start = SIZE_MAX;
  double scan_rows = std::numeric_limits<double>::max();
  // Its nodes whose start is worked out anew (NodeInfo::dynamic).
  std::vector<size_t> dynamic;
};

// The estimates that order the parts: an equality on a node's property
// keeps this share of its nodes; an unbounded variable-length relationship
// branches at least this much at each hop, for as many hops as the graph
// has relationships; every estimate stays below kEstimateCap.
constexpr double kEqualityGuess = 0.1;
constexpr double kUnboundedBranching = 2.0;
constexpr double kEstimateCap = 1e300;
// The hops of a bounded range summed at most (the terms after them change
// nothing an order could see).
constexpr uint64_t kCountedHops = 64;

// rows * factor, kept finite: at most kEstimateCap, 0 when either is 0. A
// negative `rows` (a start that comes first whatever it finds: the vector
// search) is kept.
double scaled_estimate(double rows, double factor) {
  if (rows < 0) return rows;
  if (rows == 0 || factor <= 0) return 0;
  return std::min(rows * factor, kEstimateCap);
}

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

// What waits for names to be bound: a conjunct (placed once every name it
// reads is bound) or a path variable (bound once its nodes and
// relationships are).
struct Waiting {
  enum class Kind : uint8_t { Conjunct, Path };
  Kind kind;
  uint32_t index;
  friend bool operator==(const Waiting&, const Waiting&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const Waiting& w) {
    return H::combine(std::move(h), w.kind, w.index);
  }
};

// One part of the plan being grown: its operator and the names it binds.
class Side {
 public:
  OperatorPtr root;
  // The rows before the clause stand under a null root (the argument or
  // the state's rows): starts are then not leaves.
  bool has_rows = false;
  // The names the rows before the clause bind, when this side is on them.
  const PlanScope* rows = nullptr;
  // The names the side binds besides those of `rows`.
  VariableSet own;

  bool contains(const std::string& name) const {
    return own.contains(name) || (rows != nullptr && rows->contains(name));
  }

  // Of the conjuncts and paths waiting for names: how many of its names
  // each has bound here (those not yet counted: none), and those with
  // all of them, by written order.
  FirmHashMap<Waiting, uint32_t> have;
  std::set<size_t> ready_conjuncts;
  std::set<size_t> ready_paths;
  // The listed relationships (see RelInfo::unique_at) bound here: all of
  // them, those without a type, and per type those that may have it.
  size_t listed = 0;
  size_t listed_untyped = 0;
  FirmHashMap<std::string, size_t> listed_types;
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
  // Adds the conjuncts, a query step each (a WHERE of very many can be
  // stopped).
  EvalResult<void> add_conjuncts(std::vector<Expression> conjuncts, bool written);
  // Counts the names of the waiting item that `side` binds.
  void count_waiting(Side& side, Waiting item, const VariableSet& names);
  // Binds the name in the side: the conjuncts and paths that read it, and
  // the uniqueness counts, follow.
  void bind(Side& side, const std::string& name);
  // Counts a listed relationship as bound in the side.
  void count_listed(Side& side, const RelInfo& r);
  // The nodes' costs as scans and the parts of the pattern, once the
  // clause is built.
  void prepare_starts();
  // Groups the unbound nodes into the parts of the pattern (PartGroup).
  void group_parts();
  // The node's start is worked out anew from now on: so is its part's.
  void note_dynamic(size_t node);
  // The rows one row is estimated to become along the relationship.
  double expansion_rows(const RelInfo& r) const;
  // Notes the nodes the conjunct may start (NodeInfo::keyed).
  void key_conjunct(size_t index);
  // The node is bound now: its relationships may be expanded.
  void node_bound(size_t node);
  void classify(size_t r);
  bool within(size_t node) const { return !restricted_ || nodes_[node].within_epoch == epoch_; }
  bool within(const RelInfo& r) const { return within(r.left) && within(r.right); }
  EvalResult<void> grow(Side& side, bool main);
  // The next relationship to plan: one with both ends bound (expanded into,
  // or its shortest path searched), else a single hop, else a variable
  // length one with one end bound; nullptr when none. `from_left` tells
  // which end is bound.
  RelInfo* next_relationship(bool& both, bool& from_left);
  EvalResult<void> place(Side& side, bool final);
  // The start of lowest estimate; the starts it worked out (start_of) are
  // steps of the statement, and the call's stop ends it.
  EvalResult<Start> best_start(const Side& side);
  // A node's start; counts its work (itself and each conjunct that may
  // start it) in start_steps_.
  Start start_of(const Side& side, size_t node);
  void consider_conjuncts(const Side& side, size_t node, Start& best);
  EvalResult<void> start(Side& side, const Start& s);
  EvalResult<void> expand(Side& side, RelInfo& r, bool from_left);
  EvalResult<void> shortest(Side& side, RelInfo& r);
  EvalResult<void> plan_component(Side& side, size_t node);
  // Restricts planning to the unbound nodes that `node` reaches over
  // relationships not yet planned (component_), until unrestricted, other
  // than those that follow a list the rows bind (which expand on the rows,
  // once the component is joined to them).
  void mark_component(size_t node);
  // With the cost-based setting: the part of the pattern that `node`
  // reaches, planned by the enumerator as the side's first operator, when
  // it can plan it. False when it cannot (nothing changed).
  EvalResult<bool> try_enumerate(Side& side, size_t node);
  // Joins the component to the side; the relationships it listed are
  // unique_[listed_from, end).
  void join(Side& side, Side component, size_t listed_from);
  // Lists the relationship for uniqueness (RelInfo::unique_at).
  void list(RelInfo& r) {
    r.unique_at = unique_->size();
    unique_->emplace_back(r.name, state_.layout);
  }

  PlanState& state_;
  const MatchClause& clause_;
  const Expression* extra_where_;
  MatchPlanContext context_;
  std::vector<NodeInfo> nodes_;
  FirmHashMap<std::string, size_t> node_names_;
  std::vector<RelInfo> rels_;
  FirmHashMap<std::string, size_t> rel_names_;
  std::vector<PathInfo> paths_;
  std::vector<PartInfo> parts_;
  std::vector<Conjunct> conjuncts_;
  // The conjuncts and paths that read each name.
  FirmHashMap<std::string, std::vector<Waiting>> readers_;
  // The names each path waits for.
  std::vector<VariableSet> path_names_;
  // Unplaced conjuncts that read no name.
  std::set<size_t> constant_conjuncts_;
  // The sides being grown (the main one, and a component being planned on
  // its own), whose counts follow a conjunct added while they grow.
  std::vector<Side*> sides_;
  // The relationships not yet planned whose two ends are bound; those with
  // one end bound (single hops, then variable-length ones). Entries that
  // no longer apply are dropped when met.
  std::set<size_t> both_bound_;
  std::set<size_t> one_bound_[2];
  // The parts of the pattern; those whose estimate is fixed, by (estimated
  // rows, start, part), and those with a start worked out anew (their
  // estimate too).
  std::vector<PartGroup> groups_;
  std::set<std::tuple<double, size_t, size_t>> part_order_;
  std::vector<size_t> dynamic_groups_;
  bool starts_prepared_ = false;
  // The steps of the starts worked out since best_start last counted them.
  uint64_t start_steps_ = 0;
  // Planning a component: only its nodes (component_) are within.
  bool restricted_ = false;
  uint64_t epoch_ = 0;
  std::vector<size_t> component_;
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

// Keeps a side registered with the planner while it grows.
class SideScope {
 public:
  SideScope(std::vector<Side*>& sides, Side& side) : sides_(sides) { sides_.push_back(&side); }
  ~SideScope() { sides_.pop_back(); }
  SideScope(const SideScope&) = delete;
  SideScope& operator=(const SideScope&) = delete;

 private:
  std::vector<Side*>& sides_;
};

size_t MatchPlanner::node_of(const NodePattern& node) {
  if (node.variable) {
    if (auto it = node_names_.find(*node.variable); it != node_names_.end()) {
      NodeInfo& info = nodes_[it->second];
      for (const std::string& label : node.labels) {
        if (std::find(info.labels.begin(), info.labels.end(), label) == info.labels.end()) {
          info.labels.push_back(label);
        }
      }
      return it->second;
    }
  }
  NodeInfo info;
  info.name = node.variable ? *node.variable : state_.generate("_anon_");
  info.labels = node.labels;
  info.bound = state_.scope.contains(info.name);
  node_names_.emplace(info.name, nodes_.size());
  nodes_.push_back(std::move(info));
  clause_names_.insert(nodes_.back().name);
  return nodes_.size() - 1;
}

void MatchPlanner::count_waiting(Side& side, Waiting item, const VariableSet& names) {
  uint32_t have = 0;
  for (const std::string& name : names) have += side.contains(name);
  if (have == 0) return;
  side.have[item] = have;
  if (have < names.size()) return;
  if (item.kind == Waiting::Kind::Conjunct) {
    side.ready_conjuncts.insert(item.index);
  } else {
    side.ready_paths.insert(item.index);
  }
}

EvalResult<void> MatchPlanner::add_conjuncts(std::vector<Expression> conjuncts, bool written) {
  for (Expression& e : conjuncts) {
    if (auto going = count_query_step(); !going) return going;
    Conjunct c;
    referenced_variables(e, c.reads);
    c.expression = std::move(e);
    c.written = written;
    const Waiting item{Waiting::Kind::Conjunct, static_cast<uint32_t>(conjuncts_.size())};
    if (c.reads.empty()) constant_conjuncts_.insert(item.index);
    for (const std::string& name : c.reads) readers_[name].push_back(item);
    for (Side* side : sides_) count_waiting(*side, item, c.reads);
    conjuncts_.push_back(std::move(c));
    if (starts_prepared_) key_conjunct(item.index);
  }
  return {};
}

void MatchPlanner::count_listed(Side& side, const RelInfo& r) {
  ++side.listed;
  if (r.types.empty()) {
    ++side.listed_untyped;
    return;
  }
  for (size_t i = 0; i < r.types.size(); ++i) {
    if (std::find(r.types.begin(), r.types.begin() + i, r.types[i]) == r.types.begin() + i) {
      ++side.listed_types[r.types[i]];
    }
  }
}

void MatchPlanner::bind(Side& side, const std::string& name) {
  if (side.contains(name)) return;
  side.own.insert(name);
  if (auto readers = readers_.find(name); readers != readers_.end()) {
    for (const Waiting& item : readers->second) {
      const uint32_t have = ++side.have[item];
      if (item.kind == Waiting::Kind::Conjunct) {
        if (have == conjuncts_[item.index].reads.size()) side.ready_conjuncts.insert(item.index);
      } else {
        // A path's names: its start, then a relationship and a node per
        // step, each name counted once.
        if (have == path_names_[item.index].size()) side.ready_paths.insert(item.index);
      }
    }
  }
  if (auto rel = rel_names_.find(name); rel != rel_names_.end() && rels_[rel->second].unique_at) {
    count_listed(side, rels_[rel->second]);
  }
}

EvalResult<void> MatchPlanner::build() {
  if (clause_.patterns.empty()) return refuse("Match pattern has no paths");
  std::vector<Expression> where;
  if (clause_.where_clause) where = split_conjuncts(*clause_.where_clause);
  if (extra_where_ != nullptr) {
    for (Expression& e : split_conjuncts(*extra_where_)) where.push_back(std::move(e));
  }
  if (auto added = add_conjuncts(std::move(where), true); !added) return added;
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
      if (auto going = count_query_step(); !going) return going;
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
          if (auto added = add_conjuncts(std::move(same), false); !added) return added;
        }
      }
      if (pattern.variable) clause_names_.insert(*pattern.variable);
      if (!shortest) {
        auto properties = relationship_property_conjuncts(rel.name, pattern);
        if (!properties) return std::unexpected(std::move(properties.error()));
        rel.binds = rel.binds || !properties->empty();
        if (auto added = add_conjuncts(std::move(*properties), false); !added) return added;
      }
      path.steps.emplace_back(rels_.size(), next);
      nodes_[previous].relationships.push_back(rels_.size());
      if (next != previous) nodes_[next].relationships.push_back(rels_.size());
      if (!rel.name.empty()) rel_names_.emplace(rel.name, rels_.size());
      rels_.push_back(std::move(rel));
      previous = next;
    }
    parts_.push_back({path.start, path.steps});
    if (part.variable && !shortest) {
      path.name = *part.variable;
      for (const auto& [r, n] : path.steps) rels_[r].binds = true;
      clause_names_.insert(path.name);
      // The path waits for its start and each step's relationship and node.
      VariableSet names{nodes_[path.start].name};
      for (const auto& [r, n] : path.steps) {
        names.insert(rels_[r].name);
        names.insert(nodes_[n].name);
      }
      const Waiting item{Waiting::Kind::Path, static_cast<uint32_t>(paths_.size())};
      for (const std::string& name : names) readers_[name].push_back(item);
      path_names_.push_back(std::move(names));
      paths_.push_back(std::move(path));
    }
  }
  // A node the rows bind that no relationship of the clause touches is
  // matched only when it is a node: a null one (from an OPTIONAL MATCH)
  // matches nothing. (An expansion from or into it already gives nothing
  // for null, and so do label and property tests.)
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (!nodes_[i].bound) continue;
    const bool touched = std::any_of(nodes_[i].relationships.begin(), nodes_[i].relationships.end(),
                                     [&](size_t r) { return rels_[r].shortest == ShortestPathKind::None; });
    if (touched) continue;
    std::vector<Expression> present;
    present.push_back(E::unary(UnaryOperator::IsNotNull, E::variable(nodes_[i].name)));
    if (auto added = add_conjuncts(std::move(present), false); !added) return added;
  }
  // Relationships that may be the same one are kept distinct: one without
  // a type may be any other, one with types any other without a type or
  // sharing one of them.
  size_t plain = 0;
  size_t untyped = 0;
  FirmHashMap<std::string_view, size_t> typed;
  auto distinct_types = [](const RelInfo& r, auto&& f) {
    for (size_t i = 0; i < r.types.size(); ++i) {
      if (std::find(r.types.begin(), r.types.begin() + i, r.types[i]) == r.types.begin() + i) f(r.types[i]);
    }
  };
  for (const RelInfo& r : rels_) {
    if (r.shortest != ShortestPathKind::None) continue;
    ++plain;
    if (r.types.empty()) ++untyped;
    distinct_types(r, [&](const std::string& t) { ++typed[t]; });
  }
  for (RelInfo& r : rels_) {
    if (r.shortest != ShortestPathKind::None) continue;
    if (r.types.empty()) {
      r.clashes = plain > 1;
    } else {
      r.clashes = untyped > 0;
      distinct_types(r, [&](const std::string& t) { r.clashes = r.clashes || typed[t] > 1; });
    }
    r.binds = r.binds || r.clashes;
  }
  if (clause_.search) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].name == clause_.search->variable && !nodes_[i].bound) search_node_ = i;
    }
    if (search_node_ && clause_.search->score_variable) clause_names_.insert(*clause_.search->score_variable);
    if (search_node_) referenced_variables(clause_.search->query_vector, search_reads_);
  }
  prepare_starts();
  for (size_t r = 0; r < rels_.size(); ++r) classify(r);
  return {};
}

void MatchPlanner::key_conjunct(size_t index) {
  // A node that a conjunct tests by id, or by a property an index of one of
  // its labels holds, may start there: its start is worked out anew.
  const IndexManager& indexes = *state_.store.property_indexes();
  auto keyed = [&](const Expression& key) -> std::optional<size_t> {
    std::string_view name;
    std::optional<std::string_view> property;
    if (const auto* call = key.as<E::FunctionCall>(); call != nullptr && call->args.size() == 1) {
      const auto* argument = call->args[0].as<E::Variable>();
      if (argument == nullptr || !is_id_call(key, argument->name)) return std::nullopt;
      name = argument->name;
    } else if (const auto* access = key.as<E::PropertyAccess>(); access != nullptr && !access->base) {
      name = access->variable;
      property = access->property;
    } else {
      return std::nullopt;
    }
    auto it = node_names_.find(std::string(name));
    if (it == node_names_.end()) return std::nullopt;
    if (!property) return it->second;
    for (const std::string& label : nodes_[it->second].labels) {
      if (indexes.has_index(label, *property)) return it->second;
    }
    return std::nullopt;
  };
  const auto* op = conjuncts_[index].expression.as<E::BinaryOp>();
  if (op == nullptr) return;
  std::optional<size_t> previous;
  for (const Expression* key : {op->left.get(), op->right.get()}) {
    auto at = keyed(*key);
    if (!at || at == previous) continue;
    previous = at;
    NodeInfo& node = nodes_[*at];
    node.keyed.push_back(index);
    const bool was_dynamic = node.dynamic;
    node.dynamic = true;
    if (!was_dynamic && starts_prepared_ && !node.bound) note_dynamic(*at);
  }
}

void MatchPlanner::prepare_starts() {
  for (size_t i = 0; i < conjuncts_.size(); ++i) key_conjunct(i);
  if (search_node_) nodes_[*search_node_].dynamic = true;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    NodeInfo& node = nodes_[i];
    if (node.labels.empty()) {
      node.scan_cost = static_cast<double>(state_.store.node_count());
    } else {
      node.scan_cost = std::numeric_limits<double>::max();
      for (const std::string& label : node.labels) {
        node.scan_cost = std::min(node.scan_cost, static_cast<double>(state_.store.label_node_count(label)));
      }
    }
    node.filtered_rows = node.scan_cost;
  }
  // Each equality that tests a property of one node alone keeps a share of
  // its rows; one that an index of the node's labels answers is estimated
  // by that index instead (the node's start, start_of).
  const IndexManager& indexes = *state_.store.property_indexes();
  for (const Conjunct& c : conjuncts_) {
    if (c.reads.size() != 1) continue;
    const auto* op = c.expression.as<E::BinaryOp>();
    if (op == nullptr || op->op != BinaryOperator::Eq) continue;
    auto it = node_names_.find(*c.reads.begin());
    if (it == node_names_.end()) continue;
    NodeInfo& node = nodes_[it->second];
    const std::string* key = property_of(*op->left, node.name);
    if (key == nullptr) key = property_of(*op->right, node.name);
    if (key == nullptr) continue;
    const bool indexed = std::any_of(node.labels.begin(), node.labels.end(),
                                     [&](const std::string& label) { return indexes.has_index(label, *key); });
    if (!indexed) node.filtered_rows *= kEqualityGuess;
  }
  group_parts();
  starts_prepared_ = true;
}

void MatchPlanner::group_parts() {
  // The parts are the sets of a union-find over the unbound nodes.
  std::vector<size_t> parent(nodes_.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto find = [&](size_t at) {
    while (parent[at] != at) {
      parent[at] = parent[parent[at]];
      at = parent[at];
    }
    return at;
  };
  auto joins = [&](const RelInfo& r) {
    return r.shortest == ShortestPathKind::None && !r.follows && !nodes_[r.left].bound && !nodes_[r.right].bound;
  };
  // A relationship that joins two parts expands from one into the other;
  // one within a part closes a cycle and keeps the rows that reach the
  // bound end (one node of the graph in node_count).
  std::vector<double> factors(rels_.size(), 1.0);
  const double node_count = std::max(1.0, static_cast<double>(state_.store.node_count()));
  for (size_t i = 0; i < rels_.size(); ++i) {
    const RelInfo& r = rels_[i];
    if (!joins(r)) continue;
    const size_t a = find(r.left);
    const size_t b = find(r.right);
    const double rows = expansion_rows(r);
    if (a != b) {
      parent[a] = b;
      factors[i] = rows;
    } else {
      factors[i] = r.range ? rows : std::min(1.0, rows / node_count);
    }
  }
  std::vector<size_t> group_of_root(nodes_.size(), SIZE_MAX);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    NodeInfo& node = nodes_[i];
    if (node.bound) continue;
    size_t& group = group_of_root[find(i)];
    if (group == SIZE_MAX) {
      group = groups_.size();
      groups_.emplace_back();
    }
    node.group = group;
    PartGroup& part = groups_[group];
    if (part.scan_start == SIZE_MAX || node.scan_cost < nodes_[part.scan_start].scan_cost) part.scan_start = i;
    part.scan_rows = std::min(part.scan_rows, node.filtered_rows);
  }
  for (size_t i = 0; i < rels_.size(); ++i) {
    if (!joins(rels_[i])) continue;
    PartGroup& part = groups_[nodes_[rels_[i].left].group];
    part.factor = scaled_estimate(1.0, part.factor * factors[i]);
  }
  for (size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].dynamic && !nodes_[i].bound) note_dynamic(i);
  }
  for (size_t g = 0; g < groups_.size(); ++g) {
    const PartGroup& part = groups_[g];
    if (part.dynamic.empty()) {
      part_order_.emplace(scaled_estimate(part.scan_rows, part.factor), part.scan_start, g);
    }
  }
}

void MatchPlanner::note_dynamic(size_t node) {
  const size_t group = nodes_[node].group;
  if (group == SIZE_MAX) return;
  PartGroup& part = groups_[group];
  // A part listed by its fixed estimate leaves that list (its entry is
  // dropped when met).
  if (part.dynamic.empty()) dynamic_groups_.push_back(group);
  part.dynamic.push_back(node);
}

double MatchPlanner::expansion_rows(const RelInfo& r) const {
  const GraphStore& store = state_.store;
  double relationships = 0;
  if (r.types.empty()) {
    relationships = static_cast<double>(store.edge_count());
  } else {
    for (size_t i = 0; i < r.types.size(); ++i) {
      if (std::find(r.types.begin(), r.types.begin() + i, r.types[i]) == r.types.begin() + i) {
        relationships += static_cast<double>(store.type_edge_count(r.types[i]));
      }
    }
  }
  const double per_node = relationships / std::max(1.0, static_cast<double>(store.node_count()));
  const double per_hop = r.direction == RelationshipDirection::Both ? 2 * per_node : per_node;
  if (!r.range) return per_hop;
  const uint64_t min_hops = r.range->min.value_or(kDefaultMinHops);
  if (per_hop == 0) return min_hops == 0 ? 1.0 : 0.0;
  double branching = per_hop;
  uint64_t max_hops = 0;
  if (r.range->max) {
    max_hops = *r.range->max;
  } else {
    // Unbounded: paths may go on while relationships are left.
    branching = std::max(per_hop, kUnboundedBranching);
    max_hops = std::max(min_hops, store.edge_count());
  }
  if (max_hops < min_hops) return 0;
  // The sum of branching^k over the hops, kept finite. The first term is
  // worked out at once, whatever the lower bound (a loop over its hops would
  // take time in proportion to a number written in the statement).
  double term = scaled_estimate(1.0, std::pow(branching, static_cast<double>(min_hops)));
  double total = 0;
  for (uint64_t k = min_hops; k <= max_hops && k - min_hops < kCountedHops && total < kEstimateCap; ++k) {
    total = std::min(total + term, kEstimateCap);
    term = scaled_estimate(term, branching);
  }
  return total;
}

void MatchPlanner::classify(size_t at) {
  const RelInfo& r = rels_[at];
  if (r.done) return;
  const int ends = nodes_[r.left].bound + nodes_[r.right].bound;
  if (ends == 2) {
    both_bound_.insert(at);
  } else if (ends == 1 && r.shortest == ShortestPathKind::None) {
    one_bound_[r.range.has_value() ? 1 : 0].insert(at);
  }
}

void MatchPlanner::node_bound(size_t node) {
  nodes_[node].bound = true;
  for (size_t r : nodes_[node].relationships) classify(r);
}

EvalResult<void> MatchPlanner::place(Side& side, bool final) {
  // Paths whose nodes and relationships are all bound, in written order.
  while (!side.ready_paths.empty()) {
    PathInfo& path = paths_[*side.ready_paths.begin()];
    side.ready_paths.erase(side.ready_paths.begin());
    if (path.done) continue;
    std::vector<BindPathOperator::Step> steps;
    steps.reserve(path.steps.size());
    for (const auto& [r, n] : path.steps) {
      assert(rels_[r].done && side.contains(rels_[r].name) && side.contains(nodes_[n].name));
      steps.push_back({rels_[r].name, rels_[r].range.has_value(), nodes_[n].name});
    }
    state_.declare(path.name);
    side.root = std::make_unique<BindPathOperator>(take(side), path.name, nodes_[path.start].name, std::move(steps),
                                                   state_.layout);
    bind(side, path.name);
    path.done = true;
  }
  // The conjuncts whose names are all bound, in written order (one reading
  // no name once there is a plan). At the end of the clause every
  // conjunct left is applied: one reading a name nothing binds reports it
  // when it runs.
  std::vector<size_t> ready;
  if (final) {
    for (size_t i = 0; i < conjuncts_.size(); ++i) {
      const Conjunct& c = conjuncts_[i];
      if (c.placed || (c.reads.empty() && side.root == nullptr && !side.has_rows)) continue;
      ready.push_back(i);
    }
    side.ready_conjuncts.clear();
  } else {
    ready.assign(side.ready_conjuncts.begin(), side.ready_conjuncts.end());
    side.ready_conjuncts.clear();
    if (side.root != nullptr || side.has_rows) {
      ready.insert(ready.end(), constant_conjuncts_.begin(), constant_conjuncts_.end());
      std::sort(ready.begin(), ready.end());
    }
  }
  std::vector<Expression> placed;
  for (size_t i : ready) {
    Conjunct& c = conjuncts_[i];
    if (c.placed) continue;
    placed.push_back(c.expression);
    c.placed = true;
    constant_conjuncts_.erase(i);
  }
  if (auto predicate = combine_conjuncts(std::move(placed))) {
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
      if (!side.contains(name)) return std::optional<bool>();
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
  // Only the conjuncts that test the node (NodeInfo::keyed) can start it.
  for (size_t i : node.keyed) {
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

Start MatchPlanner::start_of(const Side& side, size_t at) {
  const NodeInfo& node = nodes_[at];
  start_steps_ += 1 + (node.dynamic ? node.keyed.size() : 0);
  Start candidate;
  candidate.node = at;
  if (search_node_ == at) {
    candidate.kind = Start::Kind::Vector;
    candidate.cost = -1.0;
    candidate.correlated = !search_reads_.empty();
    return candidate;
  }
  candidate.kind = node.labels.empty() ? Start::Kind::AllNodes : Start::Kind::LabelScan;
  candidate.cost = node.scan_cost;
  if (node.dynamic) consider_conjuncts(side, at, candidate);
  return candidate;
}

EvalResult<Start> MatchPlanner::best_start(const Side& side) {
  // The start of lowest rank, the first written among equals.
  Start best;
  double best_rank = 0;
  bool found = false;
  auto offer = [&](Start candidate, double rank) {
    if (!found || rank < best_rank || (rank == best_rank && candidate.node < best.node)) {
      best = std::move(candidate);
      best_rank = rank;
    }
    found = true;
  };
  if (restricted_) {
    // A component: its cheapest start.
    for (size_t at : component_) {
      if (nodes_[at].bound) continue;
      Start candidate = start_of(side, at);
      const double cost = candidate.cost;
      offer(std::move(candidate), cost);
    }
  } else {
    // The part estimated to give the fewest rows (part_order_ and
    // PartGroup), from its cheapest start. Of the parts with a fixed
    // estimate the first (planned parts dropped on the way); every part
    // with a start worked out anew, its estimate made from that start too.
    while (!part_order_.empty()) {
      const auto [rows, at, group] = *part_order_.begin();
      if (nodes_[at].bound || !groups_[group].dynamic.empty()) {
        part_order_.erase(part_order_.begin());
        continue;
      }
      offer(start_of(side, at), rows);
      break;
    }
    std::erase_if(dynamic_groups_, [&](size_t group) {
      const PartGroup& part = groups_[group];
      return nodes_[part.scan_start].bound &&
             std::all_of(part.dynamic.begin(), part.dynamic.end(), [&](size_t at) { return nodes_[at].bound; });
    });
    for (size_t group : dynamic_groups_) {
      const PartGroup& part = groups_[group];
      Start cheapest;
      bool any = false;
      double rows = part.scan_rows;
      auto consider = [&](size_t at) {
        if (nodes_[at].bound) return;
        Start candidate = start_of(side, at);
        rows = std::min(rows, candidate.cost);
        if (!any || candidate.cost < cheapest.cost || (candidate.cost == cheapest.cost && at < cheapest.node)) {
          cheapest = std::move(candidate);
        }
        any = true;
      };
      consider(part.scan_start);
      for (size_t at : part.dynamic) consider(at);
      if (any) offer(std::move(cheapest), scaled_estimate(rows, part.factor));
    }
  }
  // Every start looked at again for each start chosen: the work of a
  // clause of many parts grows with the square of its parts.
  if (auto going = count_query_steps(std::exchange(start_steps_, 0)); !going) {
    return std::unexpected(std::move(going.error()));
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
      if (clause_.search->score_variable) bind(side, *clause_.search->score_variable);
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
  node_bound(s.node);
  bind(side, node.name);
  return add_conjuncts(std::move(extra), false);
}

EvalResult<void> MatchPlanner::expand(Side& side, RelInfo& r, bool from_left) {
  const size_t to_index = from_left ? r.right : r.left;
  const NodeInfo& from = nodes_[from_left ? r.left : r.right];
  NodeInfo& to = nodes_[to_index];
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
  node_bound(to_index);
  bind(side, to.name);
  if (r.binds) bind(side, r.name);
  // A relationship that may be another of the clause's joins the
  // uniqueness list, and is checked against those the side bound before
  // it that it may be.
  if (r.clashes) {
    bool check = false;
    if (r.types.empty()) {
      check = side.listed > 0;
    } else {
      check = side.listed_untyped > 0;
      for (const std::string& type : r.types) {
        auto it = side.listed_types.find(type);
        check = check || (it != side.listed_types.end() && it->second > 0);
      }
    }
    list(r);
    count_listed(side, r);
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
    bind(side, *r.written);
  }
  spec.input = take(side);
  side.root = std::make_unique<ShortestPathOperator>(std::move(spec), state_.layout);
  bind(side, path);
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
void MatchPlanner::join(Side& side, Side component, size_t listed_from) {
  const bool argument_alone = !side.root && side.has_rows && state_.root == nullptr && state_.argument != nullptr;
  std::vector<Expression> left_keys;
  std::vector<Expression> right_keys;
  std::vector<Expression> tests;
  auto only = [](const Expression& e, const Side& names) {
    VariableSet reads;
    referenced_variables(e, reads);
    return !reads.empty() && std::all_of(reads.begin(), reads.end(), [&](const auto& n) { return names.contains(n); });
  };
  // The candidates read a name of the component, in written order.
  std::vector<size_t> candidates;
  if (!argument_alone) {
    for (const std::string& name : component.own) {
      auto readers = readers_.find(name);
      if (readers == readers_.end()) continue;
      for (const Waiting& item : readers->second) {
        if (item.kind == Waiting::Kind::Conjunct && !conjuncts_[item.index].placed) candidates.push_back(item.index);
      }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  for (size_t i : candidates) {
    Conjunct& c = conjuncts_[i];
    const auto* op = c.expression.as<E::BinaryOp>();
    if (op == nullptr || op->op != BinaryOperator::Eq) continue;
    if (only(*op->left, side) && only(*op->right, component)) {
      left_keys.push_back(*op->left);
      right_keys.push_back(*op->right);
    } else if (only(*op->right, side) && only(*op->left, component)) {
      left_keys.push_back(*op->right);
      right_keys.push_back(*op->left);
    } else {
      continue;
    }
    tests.push_back(c.expression);
    c.placed = true;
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
  for (const std::string& name : component.own) bind(side, name);
  // The component's relationships that may be one of the side's are
  // checked again once the rows meet: one check for all of them.
  if (listed_from > 0 && unique_->size() > listed_from) {
    side.root = std::make_unique<DistinctRelationshipsOperator>(take(side), unique_, listed_from, unique_->size());
  }
}

void MatchPlanner::mark_component(size_t node) {
  ++epoch_;
  restricted_ = true;
  component_.clear();
  nodes_[node].within_epoch = epoch_;
  component_.push_back(node);
  std::vector<size_t> stack{node};
  while (!stack.empty()) {
    const size_t at = stack.back();
    stack.pop_back();
    for (size_t index : nodes_[at].relationships) {
      const RelInfo& r = rels_[index];
      if (r.done || r.shortest != ShortestPathKind::None || r.follows) continue;
      for (const auto& [a, b] : {std::pair{r.left, r.right}, std::pair{r.right, r.left}}) {
        if (a == at && nodes_[b].within_epoch != epoch_ && !nodes_[b].bound) {
          nodes_[b].within_epoch = epoch_;
          component_.push_back(b);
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
  const size_t listed_from = unique_->size();
  Side component;
  EvalResult<void> grown;
  {
    SideScope scope(sides_, component);
    grown = grow(component, false);
  }
  restricted_ = false;
  if (!grown) return grown;
  join(side, std::move(component), listed_from);
  return {};
}

EvalResult<bool> MatchPlanner::try_enumerate(Side& side, size_t node) {
  const bool restricted = restricted_;
  if (!restricted) mark_component(node);
  auto restore = [&] {
    if (!restricted) restricted_ = false;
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
    if (!within(info.start) || nodes_[info.start].bound) continue;
    PatternPart part = (*match_parts)[i];
    if (part.variable || part.shortest_path != ShortestPathKind::None) {
      restore();
      return false;
    }
    if (search_node_ && within(*search_node_)) {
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
  for (size_t at = 0; at < nodes_.size(); ++at) {
    if (names.contains(nodes_[at].name)) node_bound(at);
  }
  for (size_t r : rels) {
    RelInfo& rel = rels_[r];
    rel.done = true;
    if (rel.clashes) list(rel);
  }
  for (const std::string& name : names) bind(side, name);
  return true;
}

RelInfo* MatchPlanner::next_relationship(bool& both, bool& from_left) {
  // Each list in written order; entries that no longer apply are dropped,
  // those outside the component planned now are passed over.
  for (auto it = both_bound_.begin(); it != both_bound_.end();) {
    RelInfo& r = rels_[*it];
    if (r.done) {
      it = both_bound_.erase(it);
      continue;
    }
    if (!within(r)) {
      ++it;
      continue;
    }
    both = true;
    from_left = true;
    return &r;
  }
  for (std::set<size_t>& list : one_bound_) {
    for (auto it = list.begin(); it != list.end();) {
      RelInfo& r = rels_[*it];
      if (r.done || nodes_[r.left].bound == nodes_[r.right].bound) {
        it = list.erase(it);
        continue;
      }
      // The searched node is found by its search, not reached.
      const bool searched_end =
          search_node_ && !nodes_[*search_node_].bound && (r.left == *search_node_ || r.right == *search_node_);
      if (!within(r) || searched_end) {
        ++it;
        continue;
      }
      both = false;
      from_left = nodes_[r.left].bound;
      return &r;
    }
  }
  return nullptr;
}

EvalResult<void> MatchPlanner::grow(Side& side, bool main) {
  while (true) {
    // One step per relationship or start: planning a long pattern can be
    // stopped.
    if (auto going = count_query_step(); !going) return going;
    if (auto placed = place(side, false); !placed) return placed;
    bool both = false;
    bool from_left = true;
    if (RelInfo* next = next_relationship(both, from_left)) {
      if (both && next->shortest != ShortestPathKind::None) {
        if (auto s = shortest(side, *next); !s) return s;
      } else if (auto e = expand(side, *next, from_left); !e) {
        return e;
      }
      continue;
    }
    // A new start.
    EvalResult<Start> best = best_start(side);
    if (!best) return std::unexpected(std::move(best.error()));
    const Start& s = *best;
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
  side.rows = &state_.scope;
  {
    SideScope scope(sides_, side);
    // The conjuncts and paths that read the rows' names count them.
    for (size_t i = 0; i < conjuncts_.size(); ++i) {
      count_waiting(side, {Waiting::Kind::Conjunct, static_cast<uint32_t>(i)}, conjuncts_[i].reads);
    }
    for (size_t i = 0; i < paths_.size(); ++i) {
      count_waiting(side, {Waiting::Kind::Path, static_cast<uint32_t>(i)}, path_names_[i]);
    }
    if (auto grown = grow(side, true); !grown) return grown;
  }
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
  for (size_t i = 0; i < conjuncts_.size(); ++i) {
    Conjunct& c = conjuncts_[i];
    if (std::any_of(c.reads.begin(), c.reads.end(), [&](const std::string& n) { return state_.scope.contains(n); })) {
      cross.push_back(c.expression);
      c.placed = true;
    }
  }
  Side side;
  {
    SideScope scope(sides_, side);
    if (auto grown = grow(side, true); !grown) return std::unexpected(grown.error());
  }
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
  rows.rows = &state_.scope;
  for (size_t at = 0; at < nodes_.size(); ++at) {
    if (!nodes_[at].dynamic) continue;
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
      // The inner plan binds the clause's names: the scope comes back with
      // them.
      PlanState inner = state.inner_taking_scope(argument);
      auto planned = plan_match_clause(inner, plain);
      state.give_back_scope(inner);
      if (!planned) return planned;
      for (const std::string& name : fresh) state.declare(name);
      state.root = std::make_unique<OptionalApplyOperator>(state.take(), inner.take(), std::move(argument),
                                                           std::move(fresh), state.layout);
      for (const std::string& name : names) state.scope.insert(name);
      state.relationships = std::move(inner.relationships);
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

void check_pattern_bindings(PlanState& state, std::span<const PatternPart> pattern) {
  if (state.unchecked.empty()) return;
  std::vector<CheckBindingsOperator::Binding> bindings;
  VariableSet seen;
  auto read = [&](const std::optional<std::string>& variable, PatternPosition position) {
    if (!variable || !state.scope.contains(*variable) || !state.unchecked.contains(*variable)) return;
    if (seen.insert(*variable).second) bindings.push_back({*variable, position});
  };
  for (const PatternPart& part : pattern) {
    read(part.start.variable, PatternPosition::Node);
    for (const PatternStep& step : part.chain) {
      read(step.relationship.variable,
           step.relationship.range ? PatternPosition::Relationships : PatternPosition::Relationship);
      read(step.node.variable, PatternPosition::Node);
    }
  }
  if (bindings.empty()) return;
  for (const CheckBindingsOperator::Binding& b : bindings) state.unchecked.erase(b.variable);
  state.root = std::make_unique<CheckBindingsOperator>(state.take(), std::move(bindings), state.layout);
}

EvalResult<void> plan_match_clause(PlanState& state, const MatchClause& clause) {
  check_pattern_bindings(state, clause.patterns);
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
