// The state of one plan under construction, which the clause planner
// (clause_planner.h) hands to the planner of each clause (match_planner.h,
// write_clauses.h, ...) in turn.
//
// PlanState carries what the clauses so far have built: the plan (null while
// no clause has given rows: the rows are then one empty row, or the row an
// apply hands in), the scope (the user-visible names its rows bind), the
// statement's slot layout and the counters of generated names. Generated
// names are unique within the statement ("_anon_{n}", "__anon_edge_{n}",
// "_anon_path_{n}", "_create_anon_{n}"), never enter the scope, and so are
// never listed by RETURN * or joined on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "query/operators/apply.h"
#include "query/operators/operator.h"
#include "query/planner/create_planning.h"
#include "query/planner/planner_settings.h"
#include "query/planner/projection.h"

namespace kestravel {

class GraphStore;

struct PlanState {
  PlanState(const Planner& settings, const GraphStore& store, std::shared_ptr<SlotLayout> layout)
      : settings(settings), store(store), layout(std::move(layout)) {}

  const Planner& settings;
  const GraphStore& store;
  std::shared_ptr<SlotLayout> layout;
  // The plan so far; null while no clause has given rows.
  OperatorPtr root;
  // The names its rows bind, and those of them known to hold
  // relationships.
  PlanScope scope;
  PlanScope relationships;
  // Those of them whose kind nothing before running tells (bound by
  // UNWIND, FOREACH, a CALL's YIELD or a WITH item other than a variable
  // not among them): a pattern that reads one checks it on every row
  // (check_pattern_bindings, match_planner.h).
  PlanScope unchecked;
  // Set for an inner plan (OPTIONAL MATCH, FOREACH body): the row its apply
  // hands in, which a null root stands for.
  std::shared_ptr<ArgumentRow> argument;
  // The counters of generated names, shared with inner plans.
  std::shared_ptr<uint64_t> generated = std::make_shared<uint64_t>(0);
  std::shared_ptr<uint64_t> created = std::make_shared<uint64_t>(0);
  // How RETURN names unaliased items.
  NamingRule return_naming = NamingRule::Default;
  // The named nodes of a CREATE planned with no rows before it: the columns
  // of a statement without RETURN that creates.
  std::vector<std::string> created_columns;

  // The plan so far, leaving `root` null; without one, the leaf that stands
  // for the rows before any clause (the argument, or one empty row).
  OperatorPtr take();
  // A name of the form prefix + number, unique in the statement, numbered
  // in the layout.
  std::string generate(std::string_view prefix);
  // Numbers the name in the layout (before an operator binding it is
  // built).
  void declare(std::string_view name) const { layout->add(name); }
  // An empty state for an inner plan: same settings, store, layout and
  // counters; the scope is a copy of this one's; the root stands for
  // `argument`.
  PlanState inner(std::shared_ptr<ArgumentRow> argument) const;
  // The same, for an inner plan whose names all join this plan's scope: the
  // scope moves into it (nothing is copied) and comes back, the inner
  // plan's names added, with give_back_scope(). This state's scope must not
  // be used in between.
  PlanState inner_taking_scope(std::shared_ptr<ArgumentRow> argument);
  void give_back_scope(PlanState& inner) { scope = std::move(inner.scope); }
};

}  // namespace kestravel
