// The clause planner: one planner for every list of clauses (a statement,
// each part of it between WITH clauses, a FOREACH body, the inner plan of
// an OPTIONAL MATCH). It walks the clauses in the order they were written
// and puts each on the rows the clauses before it produce, so that every
// clause runs once per row of what comes before it:
//
//   MATCH / OPTIONAL MATCH  plan_match_clause (match_planner.h): the
//                           pattern grows from the nodes those rows bind,
//                           is looked up per row by what they know, or is
//                           joined to them
//   UNWIND                  UnwindOperator
//   CALL ... YIELD          the procedure's rows, joined on a YIELD name the
//                           rows bind, else as a product (the YIELD's WHERE
//                           after the join when it reads their names)
//   WITH                    WithBarrierOperator (with_planning.h)
//   CREATE, MERGE, SET,     one write operator each, in written order
//   REMOVE, DELETE          (write_clauses.h)
//   FOREACH                 ForeachApplyOperator over the body's plan,
//                           planned here on an Argument leaf
//   RETURN                  the RETURN pipeline (return_pipeline.h)
//
// The first clause that reads after updating clauses (MATCH, UNWIND, CALL,
// a WITH with a WHERE, RETURN) is put on an "Eager" operator, which reads
// every row before handing on the first (a WITH barrier gathers its rows on
// the write path itself): each clause's writes are done for all rows before
// any later clause reads the graph or hands out a row.
//
// PlanState carries what the clauses so far have built: the plan (null while
// no clause has given rows: the rows are then one empty row, or the row an
// apply hands in), the scope (the user-visible names its rows bind), the
// statement's slot layout and the counters of generated names. Generated
// names are unique within the statement ("_anon_{n}", "__anon_edge_{n}",
// "_anon_path_{n}", "_create_anon_{n}"), never enter the scope, and so are
// never listed by RETURN * or joined on.
//
// The planner reads the store (statistics, index lists) and changes
// nothing. Errors of every callee are returned unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "query/operators/apply.h"
#include "query/operators/operator.h"
#include "query/planner/create_planning.h"
#include "query/planner/planner_settings.h"
#include "query/planner/projection.h"
#include "query/parser/ast.h"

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
  // counters; the scope is this one's; the root stands for `argument`.
  PlanState inner(std::shared_ptr<ArgumentRow> argument) const;
};

// Plans the clauses in order on the state. A RETURN among them must be the
// last; it sets `columns`.
EvalResult<void> plan_clause_list(PlanState& state, std::span<const Clause> clauses,
                                  std::vector<std::string>* columns);

}  // namespace kestravel
