#include "query/executor/planner/match_planner.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/operators/filter_project.h"
#include "query/executor/operators/joins.h"
#include "query/executor/planner/match_expand.h"
#include "query/executor/planner/match_start.h"
#include "query/executor/planner/plan_enumerator.h"

namespace kestravel {

namespace {

// The cost of planning a pattern first: the node count of its start node's
// first label; unlabelled starts cost the most.
double pattern_cost(const PatternPart& pattern, const GraphStatistics& statistics) {
  if (pattern.start.labels.empty()) return std::numeric_limits<double>::max();
  return static_cast<double>(statistics.label_count(pattern.start.labels.front()));
}

// The patterns' positions, cheapest first, equal costs in source order.
std::vector<size_t> planning_order(const Pattern& patterns, const GraphStore& store) {
  // One pattern has one order; the statistics are not needed for it.
  if (patterns.size() == 1) return {0};
  GraphStatistics statistics = store.compute_statistics();
  std::vector<std::pair<size_t, double>> costs;
  costs.reserve(patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) costs.emplace_back(i, pattern_cost(patterns[i], statistics));
  std::stable_sort(costs.begin(), costs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<size_t> order;
  order.reserve(costs.size());
  for (const auto& entry : costs) order.push_back(entry.first);
  return order;
}

// Each WHERE conjunct goes to the first pattern (in source order) whose
// named variables cover what it reads, one reading nothing to pattern 0;
// the rest is returned.
std::vector<Expression> distribute_conjuncts(const Pattern& patterns, const Expression* where,
                                             std::vector<std::vector<Expression>>& per_pattern) {
  std::vector<Expression> residual;
  if (where == nullptr) return residual;
  std::vector<VariableSet> named;
  named.reserve(patterns.size());
  for (const PatternPart& part : patterns) named.push_back(pattern_variables(std::span<const PatternPart>(&part, 1)));
  for (Expression& conjunct : split_conjuncts(*where)) {
    auto at = std::find_if(named.begin(), named.end(),
                           [&conjunct](const VariableSet& vars) { return reads_only(conjunct, vars); });
    if (at == named.end()) {
      residual.push_back(std::move(conjunct));
    } else {
      per_pattern[static_cast<size_t>(at - named.begin())].push_back(std::move(conjunct));
    }
  }
  return residual;
}

// A SEARCH filter joins the conjuncts of the pattern its variable starts,
// whatever it reads; what reads beyond the pattern's own names moves to the
// residual conjuncts, applied once every pattern is joined.
void keep_pattern_conjuncts(const PatternPart& pattern, PatternStart& start, std::vector<Expression>& residual) {
  VariableSet names = pattern_variables(std::span<const PatternPart>(&pattern, 1));
  if (start.score_variable) names.insert(*start.score_variable);
  std::vector<Expression> kept;
  for (Expression& conjunct : start.later_conjuncts) {
    (reads_only(conjunct, names) ? kept : residual).push_back(std::move(conjunct));
  }
  start.later_conjuncts = std::move(kept);
}

// A pattern's own chain: its start (match_start.h) and expansions; the
// conjuncts reading beyond its names go to `residual`.
EvalResult<PlannedPattern> plan_own_chain(const PatternPart& pattern, const std::optional<SearchClause>& search,
                                          std::vector<Expression> conjuncts, MatchPlanContext& context,
                                          std::vector<Expression>& residual) {
  auto start = plan_pattern_start(pattern, search, std::move(conjuncts), context);
  if (!start) return std::unexpected(std::move(start.error()));
  keep_pattern_conjuncts(pattern, *start, residual);
  return plan_pattern_expansion(pattern, std::move(*start), context);
}

// Joins a pattern's chain onto the plan so far: a hash join on every
// variable both bind (so the rows agree on all of them), else a Cartesian
// product; the chain's names join `bound`.
void join_pattern(OperatorPtr& plan, VariableSet& bound, PlannedPattern planned,
                  const std::shared_ptr<SlotLayout>& layout) {
  std::vector<std::string> shared;
  std::set_intersection(bound.begin(), bound.end(), planned.bound.begin(), planned.bound.end(),
                        std::back_inserter(shared));
  if (shared.empty()) {
    plan = std::make_unique<CartesianProductOperator>(std::move(plan), std::move(planned.op));
  } else {
    plan = std::make_unique<HashJoinOperator>(std::move(plan), std::move(planned.op), std::move(shared), layout);
  }
  bound.merge(planned.bound);
}

// The conjunct as `variable.key = value` (either side): the key and the
// value, or nulls.
std::pair<const std::string*, const Expression*> lookup_form(const Expression& e, const std::string& variable) {
  const auto* op = e.as<Expression::BinaryOp>();
  if (op == nullptr || op->op != BinaryOperator::Eq) return {nullptr, nullptr};
  for (const auto& [side, other] : {std::pair{&*op->left, &*op->right}, std::pair{&*op->right, &*op->left}}) {
    const auto* access = side->as<Expression::PropertyAccess>();
    if (access != nullptr && !access->base && access->variable == variable) return {&access->property, other};
  }
  return {nullptr, nullptr};
}

// The position in `outer` of the first conjunct by which the pattern's
// start can be looked up per row: `start.key = value` with the value
// reading only names the rows bind, for a plain pattern whose names are all
// new to the rows. outer.size() when there is none.
size_t lookup_conjunct(const PatternPart& pattern, const VariableSet& bound, const std::vector<Expression>& outer) {
  if (!pattern.start.variable || pattern.shortest_path != ShortestPathKind::None) return outer.size();
  if (pattern.variable && bound.contains(*pattern.variable)) return outer.size();
  const VariableSet names = pattern_variables(std::span<const PatternPart>(&pattern, 1));
  if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return bound.contains(n); })) {
    return outer.size();
  }
  for (size_t i = 0; i < outer.size(); ++i) {
    auto [key, value] = lookup_form(outer[i], *pattern.start.variable);
    if (key != nullptr && reads_only(*value, bound)) return i;
  }
  return outer.size();
}

}  // namespace

EvalResult<OperatorPtr> plan_match(const Planner& planner, const MatchClause& clause, const Expression* where,
                                   const GraphStore& store, const std::shared_ptr<SlotLayout>& layout) {
  if (planner.cost_based) return plan_match_cost_based(planner, clause, where, store, layout);
  return plan_match_heuristic(clause, where, store, layout);
}

EvalResult<OperatorPtr> plan_match_heuristic(const MatchClause& clause, const Expression* where,
                                             const GraphStore& store, const std::shared_ptr<SlotLayout>& layout) {
  const Pattern& patterns = clause.patterns;
  if (patterns.empty()) return std::unexpected(ExecutionError::planning("Match pattern has no paths"));
  std::vector<size_t> order = planning_order(patterns, store);
  std::vector<std::vector<Expression>> conjuncts(patterns.size());
  std::vector<Expression> residual = distribute_conjuncts(patterns, where, conjuncts);

  MatchPlanContext context{store, layout};
  OperatorPtr plan;
  VariableSet bound;
  for (size_t index : order) {
    auto planned = plan_own_chain(patterns[index], clause.search, std::move(conjuncts[index]), context, residual);
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (plan == nullptr) {
      plan = std::move(planned->op);
      bound = std::move(planned->bound);
      continue;
    }
    join_pattern(plan, bound, std::move(*planned), layout);
  }
  if (auto predicate = combine_conjuncts(std::move(residual))) {
    plan = std::make_unique<FilterOperator>(std::move(*predicate), std::move(plan), layout);
  }
  return plan;
}

EvalResult<OperatorPtr> plan_match_on_rows(const MatchClause& clause, const Expression* where, OperatorPtr& input,
                                           const VariableSet& input_names, std::vector<Expression>& outer,
                                           const GraphStore& store, const std::shared_ptr<SlotLayout>& layout) {
  if (input == nullptr || clause.optional || clause.search || clause.patterns.empty()) return OperatorPtr();
  std::vector<size_t> order = planning_order(clause.patterns, store);
  VariableSet bound = input_names;
  // A qualifying pattern (its position in `order`), the list holding its
  // conjunct and the conjunct's position there; `at` is order.size() when
  // none qualifies.
  struct Lookup {
    size_t at;
    std::vector<Expression>* list;
    size_t conjunct;
  };
  std::vector<Expression> across;  // conjuncts reading names of several patterns
  Pattern patterns = clause.patterns;
  auto next_lookup = [&]() -> Lookup {
    for (size_t at = 0; at < order.size(); ++at) {
      for (std::vector<Expression>* list : {&outer, &across}) {
        size_t found = lookup_conjunct(patterns[order[at]], bound, *list);
        if (found < list->size()) return {at, list, found};
      }
    }
    return {order.size(), nullptr, 0};
  };
  Lookup lookup = next_lookup();
  if (lookup.at == order.size()) return OperatorPtr();

  // A start node's property map entries that read other patterns' names
  // become conjuncts across the patterns, with the WHERE conjuncts no single
  // pattern covers.
  for (PatternPart& part : patterns) {
    if (!part.start.variable) continue;
    const VariableSet own = pattern_variables(std::span<const PatternPart>(&part, 1));
    PropertyExpressions kept;
    for (auto& [key, value] : part.start.property_expressions) {
      if (reads_only(value, own)) {
        kept.emplace_back(std::move(key), std::move(value));
      } else {
        across.push_back(property_equals(*part.start.variable, key, std::move(value)));
      }
    }
    part.start.property_expressions = std::move(kept);
  }
  std::vector<std::vector<Expression>> conjuncts(patterns.size());
  for (Expression& e : distribute_conjuncts(patterns, where, conjuncts)) across.push_back(std::move(e));
  MatchPlanContext context{store, layout};
  OperatorPtr plan = std::move(input);
  // The patterns looked up per row chain on the rows, as long as one
  // qualifies with the names bound so far.
  while (lookup.at < order.size()) {
    const size_t index = order[lookup.at];
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(lookup.at));
    std::vector<Expression>& list = *lookup.list;
    auto [key, value] = lookup_form(list[lookup.conjunct], *patterns[index].start.variable);
    std::string key_name = *key;
    Expression value_expression = *value;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(lookup.conjunct));
    auto start = plan_lookup_start(patterns[index], key_name, std::move(value_expression), std::move(plan),
                                   std::move(conjuncts[index]), context);
    if (!start) return std::unexpected(std::move(start.error()));
    auto planned = plan_pattern_expansion(patterns[index], std::move(*start), context);
    if (!planned) return std::unexpected(std::move(planned.error()));
    plan = std::move(planned->op);
    bound.merge(planned->bound);
    lookup = next_lookup();
  }
  std::vector<Expression> residual = std::move(across);
  // The others are planned on their own and joined, as plan_match_heuristic
  // joins them.
  for (size_t index : order) {
    auto planned = plan_own_chain(patterns[index], clause.search, std::move(conjuncts[index]), context, residual);
    if (!planned) return std::unexpected(std::move(planned.error()));
    join_pattern(plan, bound, std::move(*planned), layout);
  }
  if (auto predicate = combine_conjuncts(std::move(residual))) {
    plan = std::make_unique<FilterOperator>(std::move(*predicate), std::move(plan), layout);
  }
  return plan;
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
    if (clause.search && clause.search->score_variable && part.start.variable == clause.search->variable) {
      out.insert(*clause.search->score_variable);
    }
  }
  return out;
}

}  // namespace kestravel
