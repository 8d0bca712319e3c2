/*
 * Grows the plan held in a PlanState by one updating step per call: most functions here take the
 * current root out of the state, wrap it in a new operator and store that as the root, so the
 * order of calls is the order in which rows meet the clauses. CREATE and MERGE also widen the
 * scope once their operator is built, and the relationship names they record are what add_remove
 * checks labels against. Failures come back as planning errors before the root is replaced.
 */
#include "query/planner/write_clauses.h"

#include <algorithm>
#include <utility>

#include "query/operators/create.h"
#include "query/operators/delete.h"
#include "query/operators/merge.h"
#include "query/operators/set_remove.h"
#include "query/planner/match_planner.h"
#include "query/planner/planner.h"
#include "query/planner/with_planning.h"
#include "query/parser/expression_text.h"

namespace kestravel {

namespace {

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

// Numbers every name the specs bind in the layout.
void declare_specs(PlanState& state, const CreateSpecs& specs) {
  for (const CreateNodeSpec& node : specs.nodes) {
    // An element without a variable gets no slot here.
    if (node.variable) state.declare(*node.variable);
  }
  for (const CreateEdgeSpec& edge : specs.edges) {
    if (edge.variable) state.declare(*edge.variable);
  }
}

}  // namespace

// A part's own path variable is not added; add_merge does that itself.
void add_pattern_names(std::span<const PatternPart> pattern, PlanState& state) {
  for (const PatternPart& part : pattern) {
    if (part.start.variable) state.scope.insert(*part.start.variable);
    for (const PatternStep& step : part.chain) {
      if (step.relationship.variable) {
        state.scope.insert(*step.relationship.variable);
        // add_remove looks here to refuse REMOVE r:Label when r is a relationship.
        state.relationships.insert(*step.relationship.variable);
      }
      if (step.node.variable) state.scope.insert(*step.node.variable);
    }
  }
}

EvalResult<void> add_create(PlanState& state, std::span<const Clause> run,
                            std::vector<std::string>* created_columns) {
  std::vector<Pattern> clauses;
  // Dereferenced unchecked, so the run must hold nothing but CREATE clauses.
  for (const Clause& clause : run) clauses.push_back(clause.as<CreateClause>()->pattern);
  // A null root alone does not mean there are no rows: a state with an argument gets its row from
  // outside.
  if (state.root == nullptr && state.argument == nullptr) {
    auto created = plan_create(clauses);
    if (!created) return std::unexpected(std::move(created.error()));
    state.root = std::move(created->root);
    // Only this branch writes the columns; with rows before the CREATE the caller's vector stays
    // as it was.
    if (created_columns != nullptr) *created_columns = std::move(created->columns);
  } else {
    if (auto checked = check_create_patterns(clauses, true); !checked) return checked;
    for (const Pattern& clause : clauses) check_pattern_bindings(state, clause);
    CreateSpecs specs = build_create_specs(clauses, *state.created, state.scope);
    declare_specs(state, specs);
    // With a and b in scope, (a)-[:R]->(b) leaves no node to create, while (a)-[:R]->(c) leaves c.
    if (specs.nodes.empty()) {
      state.root = std::make_unique<MatchCreateEdgeOperator>(std::move(specs.edges), state.take(), state.layout);
    } else {
      state.root = std::make_unique<PerRowCreateOperator>(state.take(), std::move(specs.nodes), std::move(specs.edges),
                                                          state.layout);
    }
  }
  // Last, because the specs above are built against the scope of the incoming rows: a new node's
  // name added earlier would look bound already.
  for (const Pattern& clause : clauses) add_pattern_names(clause, state);
  return {};
}

EvalResult<void> add_merge(PlanState& state, const MergeClause& clause) {
  if (clause.pattern.empty()) return refuse("MERGE pattern has no paths");
  check_pattern_bindings(state, clause.pattern);
  MergePattern merge{clause.pattern.front(), {}, {state.scope.begin(), state.scope.end()}};
  // Every element named, so that the match and the creation bind the same
  // names and the path of a creation can be read from the row.
  PatternPart named = merge.pattern;
  auto name = [&](std::optional<std::string>& variable, std::string_view prefix) {
    if (!variable) variable = state.generate(prefix);
    state.declare(*variable);
    // One entry per element in path order: (a)-[:R]->() gives a, a generated edge name, a
    // generated node name.
    merge.names.push_back(*variable);
  };
  name(named.start.variable, "_anon_");
  for (PatternStep& step : named.chain) {
    name(step.relationship.variable, "__anon_edge_");
    name(step.node.variable, "_anon_");
  }
  if (named.variable) state.declare(*named.variable);
  // The whole pattern matched on each row: a MATCH on an Argument leaf.
  auto argument = std::make_shared<ArgumentRow>();
  PlanState inner = state.inner(argument);
  MatchClause match;
  match.patterns = {std::move(named)};
  if (auto planned = plan_match_clause(inner, match); !planned) return planned;
  // The outer root is taken only now, after the inner match has been planned without error.
  state.root = std::make_unique<MergeOperator>(state.take(), inner.take(), std::move(argument), merge,
                                               clause.on_create, clause.on_match, state.layout);
  // Taken from the clause, not from the named copy, so generated names stay out of the scope.
  add_pattern_names(clause.pattern, state);
  if (clause.pattern.front().variable) state.scope.insert(*clause.pattern.front().variable);
  return {};
}

EvalResult<void> add_set(PlanState& state, const SetClause& clause) {
  // SET without items leaves the plan untouched, with no operator added.
  if (clause.items.empty()) return {};
  state.root = std::make_unique<SetPropertyOperator>(clause.items, state.take(), state.layout);
  return {};
}

EvalResult<void> add_delete(PlanState& state, const DeleteClause& clause) {
  state.root = std::make_unique<DeleteOperator>(clause.expressions, state.take(), clause.detach, state.layout);
  return {};
}

EvalResult<void> add_remove(PlanState& state, const RemoveClause& clause) {
  for (const RemoveItem& item : clause.items) {
    const auto* label = std::get_if<RemoveItem::Label>(&item.item);
    // Property items give a null label and pass. All items are checked before the operator is
    // built, so a refusal leaves the root in place.
    if (label && state.relationships.contains(label->variable)) {
      return refuse(labels_on_relationship_refusal("remove labels from", label->variable));
    }
  }
  if (clause.items.empty()) return {};
  state.root = std::make_unique<RemovePropertyOperator>(clause.items, state.take(), state.layout);
  return {};
}

}  // namespace kestravel
