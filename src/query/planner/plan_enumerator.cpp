/*
 * Plans a MATCH clause by growing one logical plan from each named node and keeping the cheapest.
 * GraphBuilder turns the patterns into a QueryGraph of nodes, edges and the conditions the plan
 * must still test. enumerate_plans lists the WHERE conjuncts followed by the graph's own, and that
 * order is what lets a Candidate find the label test a scan replaces. Each Candidate works through
 * the edges round by round, placing filters as their variables become bound, and reports its steps
 * so that a stop can end the growth. plan_enumerated ties these together and builds operators from
 * the first plan of the sorted list; its clause must have passed enumerable().
 */
#include "query/planner/plan_enumerator.h"

#include <algorithm>
#include <span>
#include <cassert>
#include <string_view>
#include <utility>

#include "graph/catalog.h"
#include "graph/store.h"
#include "query/eval/deadline.h"
#include "query/planner/match_expand.h"
#include "query/planner/match_start.h"

namespace kestravel {

namespace {

// The most relationships of a clause the enumeration plans; it bounds the
// depth of the plans (and of the walks over them).
constexpr size_t kMaxRelationships = 32;

bool has_map_parameter(const NodePattern& node) { return static_cast<bool>(node.properties_expression); }

// The relationship variables written in the clause, and whether one is
// written twice or also names a node.
bool relationship_variables_clash(const Pattern& patterns) {
  // All relationship names are gathered before any node is compared, so a clash is found even when
  // the node is written first, as in (r)-[r]->().
  VariableSet relationships;
  for (const PatternPart& part : patterns) {
    for (const PatternStep& step : part.chain) {
      const auto& name = step.relationship.variable;
      if (name && !relationships.insert(*name).second) return true;
    }
  }
  for (const PatternPart& part : patterns) {
    if (part.start.variable && relationships.contains(*part.start.variable)) return true;
    for (const PatternStep& step : part.chain) {
      if (step.node.variable && relationships.contains(*step.node.variable)) return true;
    }
  }
  return false;
}

// The query graph under construction.
class GraphBuilder {
 public:
  // The name of a node pattern, with its QueryNode and property conjuncts.
  std::string add_node(const NodePattern& node) {
    std::string name;
    if (node.variable && !node.variable->empty()) {
      name = *node.variable;
    } else {
      // An empty variable name counts as anonymous too. The counter runs over the whole clause, so
      // two anonymous nodes never share a QueryNode.
      name = "_anon_" + std::to_string(graph_.anonymous_count++);
    }
    auto at = std::find_if(graph_.nodes.begin(), graph_.nodes.end(),
                           [&](const QueryNode& n) { return n.variable == name; });
    if (at == graph_.nodes.end()) {
      graph_.nodes.push_back({name, node.labels, node.variable.has_value() && !node.variable->empty(), std::nullopt});
      labels_.emplace_back();
      // push_back may move the nodes, so the iterator is taken afresh. labels_ grew by one entry
      // as well, which keeps its positions equal to those in graph_.nodes.
      at = graph_.nodes.end() - 1;
    }
    // Every label written for the variable is tested; its scan checks one.
    std::vector<std::string>& labels = labels_[static_cast<size_t>(at - graph_.nodes.begin())];
    // For (a:X)-->(b), (a:Y) the node keeps the labels of its first pattern, {X}, while this list
    // becomes {X, Y}. finish() turns the difference into a test.
    for (const std::string& label : node.labels) {
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    }
    auto properties = node_property_conjuncts(name, node);
    assert(properties.has_value());
    append(std::move(*properties));
    return name;
  }

  void add_part(const PatternPart& part) {
    std::string previous = add_node(part.start);
    for (const PatternStep& step : part.chain) {
      const RelationshipPattern& r = step.relationship;
      std::string next = add_node(step.node);
      QueryEdge edge;
      edge.types = r.types;
      // The edge is not in the list yet, so the size is the position it will get.
      edge.variable = r.variable ? *r.variable : "__anon_edge_" + std::to_string(graph_.edges.size());
      edge.direction = r.direction;
      // (a)<-[r]-(b) is stored with from = b and to = a. An undirected relationship keeps its
      // written order, left to right.
      edge.from = r.direction == RelationshipDirection::Incoming ? next : previous;
      edge.to = r.direction == RelationshipDirection::Incoming ? previous : next;
      auto properties = relationship_property_conjuncts(*edge.variable, r);
      assert(properties.has_value());
      append(std::move(*properties));
      graph_.edges.push_back(std::move(edge));
      previous = std::move(next);
    }
  }

  QueryGraph finish() && {
    // The relationships of the clause's patterns are pairwise distinct.
    for (size_t i = 0; i < graph_.edges.size(); ++i) {
      // Every pair is compared once, across pattern parts as well as within one. Three edges give
      // the pairs (0,1), (0,2) and (1,2); the limit of 32 edges gives 496 conjuncts.
      for (size_t j = i + 1; j < graph_.edges.size(); ++j) {
        graph_.pattern_conjuncts.push_back(Expression::binary(Expression::variable(*graph_.edges[i].variable),
                                                              BinaryOperator::Neq,
                                                              Expression::variable(*graph_.edges[j].variable)));
      }
    }
    for (size_t i = 0; i < graph_.nodes.size(); ++i) {
      QueryNode& node = graph_.nodes[i];
      // Works on a copy of every label written for the node. When its first pattern has no labels,
      // the node is scanned without one and all the labels found later stay in this list, to be
      // tested by a single conjunct.
      std::vector<std::string> rest = labels_[i];
      if (!node.labels.empty()) {
        // Needed only where the node is not scanned with that label.
        std::erase(rest, node.labels.front());
        // Must be read before the push: it is the position the label test is about to take,
        // counted within the pattern conjuncts alone.
        node.label_conjunct = graph_.pattern_conjuncts.size();
        graph_.pattern_conjuncts.push_back(has_labels(node.variable, std::span(node.labels.data(), 1)));
      }
      if (!rest.empty()) graph_.pattern_conjuncts.push_back(has_labels(node.variable, rest));
    }
    return std::move(graph_);
  }

 private:
  void append(std::vector<Expression> conjuncts) {
    for (Expression& c : conjuncts) graph_.pattern_conjuncts.push_back(std::move(c));
  }

  QueryGraph graph_;
  // Per node, every label written for it.
  std::vector<std::vector<std::string>> labels_;
};

// Only the first label goes into the scan. The others are pattern conjuncts, which finish() has
// already added.
LogicalPlanPtr scan_of(const QueryNode& node) {
  std::optional<std::string> label;
  if (!node.labels.empty()) label = node.labels.front();
  return LogicalPlan::make(LogicalPlan::NodeScan{node.variable, std::move(label)});
}

// One candidate's growth.
class Candidate {
 public:
  // Keeps references to the graph, conjuncts and read sets, which must outlive it. An object
  // serves one grow() call, since that call moves the plan out and leaves its marks in used_ and
  // applied_.
  Candidate(const QueryGraph& graph, const std::vector<Expression>& conjuncts,
            const std::vector<VariableSet>& reads)
      : graph_(graph), conjuncts_(conjuncts), reads_(reads), used_(graph.edges.size(), false),
        applied_(conjuncts.size(), false) {}

  // The candidate grown from `start`. Every plan step (an expansion, a
  // product) is a step of the statement, and so is every conjunct looked at
  // for it: the call's stop ends the growth.
  EvalResult<LogicalPlanPtr> grow(const QueryNode& start) {
    // scan() runs before filtered() and marks the label test as applied, so no filter repeats what
    // the scan already checks.
    plan_ = filtered(scan(start));
    bound_.insert(start.variable);
    std::vector<std::string> frontier{start.variable};
    // Each turn exhausts one connected part of the graph. The loop ends because a node enters a
    // frontier only when it is newly bound, and each turn that goes on binds at least one more.
    for (;;) {
      while (!frontier.empty()) {
        frontier = step(frontier);
        if (auto going = counted(); !going) return std::unexpected(std::move(going.error()));
      }
      // A part of the graph not reached yet joins by a product and grows.
      auto unbound = std::find_if(graph_.nodes.begin(), graph_.nodes.end(),
                                  [&](const QueryNode& n) { return !bound_.contains(n.variable); });
      steps_ += static_cast<uint64_t>(unbound - graph_.nodes.begin());
      if (unbound == graph_.nodes.end()) break;
      plan_ = filtered(LogicalPlan::make(LogicalPlan::CartesianProduct{std::move(plan_), scan(*unbound)}));
      bound_.insert(unbound->variable);
      frontier = {unbound->variable};
      if (auto going = counted(); !going) return std::unexpected(std::move(going.error()));
    }
    // What remains reads no variable at all, or one that the plan never binds. These conjuncts go
    // on top so that none of the statement's conditions is lost.
    for (size_t i = 0; i < conjuncts_.size(); ++i) {
      if (!applied_[i]) plan_ = LogicalPlan::make(LogicalPlan::Filter{conjuncts_[i], std::move(plan_)});
    }
    steps_ += conjuncts_.size();
    if (auto going = counted(); !going) return std::unexpected(std::move(going.error()));
    return rewrite_expand_into(place_filters(std::move(plan_)));
  }

 private:
  // apply_ready_filters, its conjuncts counted as steps.
  LogicalPlanPtr filtered(LogicalPlanPtr plan) {
    // One step for the plan node just made, and one for each conjunct the call below looks at.
    steps_ += 1 + conjuncts_.size();
    return apply_ready_filters(std::move(plan), conjuncts_, reads_, applied_);
  }

  // Counts the steps made since the last count; the call's stop when it
  // says so.
  EvalResult<void> counted() { return count_query_steps(std::exchange(steps_, 0)); }

  // The scan of a node, which tests its first label.
  LogicalPlanPtr scan(const QueryNode& node) {
    // The pattern conjuncts sit at the end of conjuncts_, so their offset is the difference of the
    // two sizes. With 2 WHERE and 3 pattern conjuncts, label_conjunct 2 means position 5 - 3 + 2 =
    // 4.
    if (node.label_conjunct) applied_[conjuncts_.size() - graph_.pattern_conjuncts.size() + *node.label_conjunct] = true;
    return scan_of(node);
  }

  // Plans every unplanned relationship of the frontier; returns the next
  // frontier.
  std::vector<std::string> step(const std::vector<std::string>& frontier) {
    std::vector<std::string> next;
    for (const std::string& current : frontier) {
      steps_ += graph_.edges.size();
      for (size_t i = 0; i < graph_.edges.size(); ++i) {
        const QueryEdge& e = graph_.edges[i];
        // An edge is met from both of its ends, and used_ keeps it from being planned a second
        // time.
        if (used_[i] || (e.from != current && e.to != current)) continue;
        used_[i] = true;
        // A self-loop has both ends equal to the current node, so it counts as forward, its other
        // end is already bound, and it becomes an ExpandInto.
        const bool forward = e.from == current;
        const std::string& other = forward ? e.to : e.from;
        const bool undirected = e.direction == RelationshipDirection::Both;
        if (bound_.contains(other)) {
          // Takes the edge's own from and to rather than the current node, so Outgoing is right
          // whichever end the growth came from.
          plan_ = LogicalPlan::make(LogicalPlan::ExpandInto{
              {e.from, e.to, e.types, e.variable, std::move(plan_),
               undirected ? RelationshipDirection::Both : RelationshipDirection::Outgoing}});
        } else {
          // Expand starts at the current node, so the direction depends on the end reached first.
          // With from = b and to = a, growing from a gives an Incoming expansion to b.
          RelationshipDirection direction = undirected ? RelationshipDirection::Both
                                            : forward  ? RelationshipDirection::Outgoing
                                                       : RelationshipDirection::Incoming;
          plan_ = LogicalPlan::make(
              LogicalPlan::Expand{{current, other, e.types, e.variable, std::move(plan_), direction}});
          // Bound at once, not at the end of the round: of two relationships between a and b, the
          // first becomes an Expand and the second must see b as bound to become an ExpandInto.
          bound_.insert(other);
          next.push_back(other);
        }
        plan_ = filtered(std::move(plan_));
      }
    }
    return next;
  }

  const QueryGraph& graph_;
  const std::vector<Expression>& conjuncts_;
  const std::vector<VariableSet>& reads_;
  LogicalPlanPtr plan_;
  // Node variables only. Relationship variables are not kept here, because the filters ask the
  // plan itself what it binds.
  VariableSet bound_;
  std::vector<bool> used_;
  // By position in conjuncts_; true once a filter is placed or a scan with that label stands in
  // for the test.
  std::vector<bool> applied_;
  // Steps made since the last count.
  uint64_t steps_ = 0;
};

}  // namespace

bool enumerable(const MatchClause& clause) {
  if (clause.search) return false;
  size_t relationships = 0;
  for (const PatternPart& part : clause.patterns) {
    // The limit holds for the clause as a whole: parts of 20 and 13 relationships make 33 and are
    // refused, though each would fit alone.
    relationships += part.chain.size();
    if (relationships > kMaxRelationships) return false;
    if (part.variable || part.shortest_path != ShortestPathKind::None || has_map_parameter(part.start)) return false;
    for (const PatternStep& step : part.chain) {
      if (step.relationship.range || step.relationship.properties_expression || has_map_parameter(step.node)) {
        return false;
      }
    }
  }
  return !relationship_variables_clash(clause.patterns);
}

QueryGraph build_query_graph(const Pattern& patterns) {
  GraphBuilder builder;
  for (const PatternPart& part : patterns) builder.add_part(part);
  return std::move(builder).finish();
}

LogicalPlanPtr apply_ready_filters(LogicalPlanPtr plan, const std::vector<Expression>& conjuncts,
                                   const std::vector<VariableSet>& reads, std::vector<bool>& applied) {
  // Computed once for the loop, which relies on a Filter adding no variables to those of its
  // input.
  const VariableSet bound = bound_variables(*plan);
  for (size_t i = 0; i < conjuncts.size(); ++i) {
    // all_of is true for an empty set, so without this test a conjunct that reads no variable
    // would be placed over the first scan instead of on top at the end.
    if (applied[i] || reads[i].empty()) continue;
    if (!std::all_of(reads[i].begin(), reads[i].end(), [&](const std::string& v) { return bound.contains(v); })) {
      continue;
    }
    plan = LogicalPlan::make(LogicalPlan::Filter{conjuncts[i], std::move(plan)});
    applied[i] = true;
  }
  return plan;
}

EvalResult<std::vector<CandidatePlan>> enumerate_plans(const QueryGraph& graph, const Expression* where,
                                                       const GraphCatalog& catalog, uint64_t max_candidate_plans,
                                                       const IndexManager* indexes) {
  // WHERE conjuncts first, pattern conjuncts last: Candidate::scan counts on this order when it
  // looks up a label test.
  std::vector<Expression> conjuncts;
  if (where != nullptr) conjuncts = split_conjuncts(*where);
  for (const Expression& c : graph.pattern_conjuncts) conjuncts.push_back(c);
  std::vector<VariableSet> reads(conjuncts.size());
  for (size_t i = 0; i < conjuncts.size(); ++i) referenced_variables(conjuncts[i], reads[i]);

  std::vector<const QueryNode*> starts;
  for (const QueryNode& node : graph.nodes) {
    if (node.named) starts.push_back(&node);
  }
  std::sort(starts.begin(), starts.end(),
            [](const QueryNode* a, const QueryNode* b) { return a->variable < b->variable; });
  // The cut comes after sorting by name, so which starts survive does not depend on the order in
  // the pattern. A maximum of 0 leaves no candidates.
  if (starts.size() > max_candidate_plans) starts.resize(max_candidate_plans);

  std::vector<CandidatePlan> out;
  out.reserve(starts.size());
  for (const QueryNode* start : starts) {
    EvalResult<LogicalPlanPtr> plan = Candidate(graph, conjuncts, reads).grow(*start);
    if (!plan) return std::unexpected(std::move(plan.error()));
    double cost = estimate_cost(**plan, catalog, indexes);
    out.push_back({std::move(*plan), cost});
  }
  // Must be stable: equal costs then keep the name order of the starts, and the choice of plan
  // stays repeatable.
  std::stable_sort(out.begin(), out.end(),
                   [](const CandidatePlan& a, const CandidatePlan& b) { return a.cost < b.cost; });
  return out;
}

EvalResult<OperatorPtr> plan_enumerated(const Planner& planner, const MatchClause& clause, const Expression* where,
                                        MatchPlanContext& context) {
  assert(enumerable(clause));
  if (auto going = count_query_step(); !going) return std::unexpected(std::move(going.error()));
  QueryGraph graph = build_query_graph(clause.patterns);
  EvalResult<std::vector<CandidatePlan>> candidates = enumerate_plans(
      graph, where, context.store.catalog(), planner.max_candidate_plans, context.store.property_indexes().get());
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  // Reached when no node is named, as in MATCH ()-->(), or when the maximum is 0.
  if (candidates->empty()) return std::unexpected(ExecutionError::planning("No valid plans enumerated"));
  // The graph numbered its names from 0, so the shared counter must be at least their count before
  // operators draw fresh ones. With 3 names used and the counter at 1, it becomes 3.
  context.anonymous_count = std::max(context.anonymous_count, graph.anonymous_count);
  return build_operator_tree(*candidates->front().plan, context);
}

}  // namespace kestravel
