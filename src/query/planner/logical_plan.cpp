/*
 * Answers questions about logical MATCH plans, rewrites them and turns them into physical
 * operators. Each function recurses over the plan tree, mostly by visiting the node's kind, and
 * nothing is shared between calls except the context that build_operator_tree fills while it
 * descends. The rewrites consume the plan they are given and hand back its new root, so a caller
 * must go on with the returned pointer. Costing and conversion look for the same shape, filters
 * stacked on a labelled scan, so that a plan priced as an index lookup can also be built as one.
 */
#include "query/planner/logical_plan.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "graph/catalog.h"
#include "graph/store.h"
#include "index/manager.h"
#include "query/operators/expand.h"
#include "query/operators/filter_project.h"
#include "query/operators/joins.h"
#include "query/operators/scans.h"
#include "query/planner/match_start.h"

namespace kestravel {

namespace {

// Merges the call operators of several lambdas into one overload set, so std::visit picks the
// lambda by the kind of node. A new kind in LogicalPlan::Node stops the visits from compiling
// until each handles it.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// The cost multiplier of an expansion.
double expand_degree(const LogicalPlan::Expand& e, const GraphCatalog& catalog) {
  // Degrees add up over the types, since a relationship of any listed type matches. Two types from
  // a variable of unknown label give 1.0 + 1.0 = 2.0. The floor of 0.1 keeps an empty triple from
  // bringing the whole cost to zero.
  if (e.types.empty()) return 2.0;
  std::optional<std::string> label = find_variable_label(*e.child, e.from);
  double degree = 0.0;
  for (const std::string& type : e.types) {
    if (!label) {
      degree += 1.0;
    } else if (e.direction == RelationshipDirection::Incoming) {
      degree += catalog.estimate_in_degree(*label, type);
    } else {
      degree += catalog.estimate_out_degree(*label, type);
    }
  }
  return std::max(degree, 0.1);
}

double scan_cost(const std::optional<std::string>& label, const GraphCatalog& catalog) {
  uint64_t count = 0;
  if (label) {
    // A label the catalog does not know counts as 0 and then costs 1.0, the floor that keeps
    // products above it from collapsing to zero. Without a label, counts of 30 and 12 give 42.
    count = catalog.label_count(*label).value_or(0);
  } else {
    for (const auto& [name, n] : catalog.label_counts()) count += n;
  }
  return std::max(static_cast<double>(count), 1.0);
}

// The labelled scan under a stack of filters, and the filters' predicates
// from the top down; null when the stack does not end on one.
const LogicalPlan::NodeScan* scan_under_filters(const LogicalPlan::Filter& top,
                                                std::vector<const Expression*>& predicates) {
  const LogicalPlan* at = nullptr;
  // The top predicate goes in first, so after the call the list holds at least one entry, even
  // when the result is null. Callers pass an empty list and ignore it on null. The pointers lead
  // into the plan and are valid only while it is unchanged.
  predicates.push_back(&top.predicate);
  at = top.child.get();
  while (const auto* f = at->as<LogicalPlan::Filter>()) {
    predicates.push_back(&f->predicate);
    at = f->child.get();
  }
  const auto* scan = at->as<LogicalPlan::NodeScan>();
  return scan != nullptr && scan->label ? scan : nullptr;
}

// The average number of nodes one key of the (label, key) index finds, when
// some conjunct of the predicates compares the scanned variable's property
// with a literal by "=" on an indexed key.
std::optional<double> indexed_selectivity(const LogicalPlan::NodeScan& scan,
                                          const std::vector<const Expression*>& predicates,
                                          const IndexManager& indexes) {
  std::optional<double> best;
  for (const Expression* predicate : predicates) {
    for (const Expression& conjunct : split_conjuncts(*predicate)) {
      const auto* op = conjunct.as<Expression::BinaryOp>();
      if (op == nullptr || op->op != BinaryOperator::Eq) continue;
      // Tries both orders, so n.k = 5 and 5 = n.k count alike. The property must be read straight
      // from the scanned variable; an access through a base expression does not qualify.
      for (const auto& [side, other] : {std::pair{&*op->left, &*op->right}, std::pair{&*op->right, &*op->left}}) {
        const auto* access = side->as<Expression::PropertyAccess>();
        if (access == nullptr || access->base || access->variable != scan.variable || !other->is<Expression::Literal>()) {
          continue;
        }
        auto per_key = index_rows_per_key(indexes, *scan.label, access->property);
        if (!per_key) continue;
        // When several conjuncts could use an index, the most selective one sets the estimate: 8
        // and 3 nodes per key give 3.
        best = best ? std::min(*best, *per_key) : *per_key;
      }
    }
  }
  return best;
}

// Whether a filter reading `reads` may run below the expansion.
bool filter_passes(const LogicalPlan::Expand& e, const VariableSet& reads) {
  // A predicate that reads no variable stays where it is. One that reads the reached node or the
  // relationship has to stay above, because the expansion is what binds them.
  if (reads.empty() || reads.contains(e.to)) return false;
  return !(e.edge_variable && reads.contains(*e.edge_variable));
}

}  // namespace

VariableSet bound_variables(const LogicalPlan& plan) {
  auto expansion = [](const auto& e) {
    VariableSet out = bound_variables(*e.child);
    // Both ends are added here although `from` normally comes from the child already; the set
    // drops the duplicate.
    out.insert(e.from);
    out.insert(e.to);
    if (e.edge_variable) out.insert(*e.edge_variable);
    return out;
  };
  auto join = [](const auto& j) {
    VariableSet out = bound_variables(*j.left);
    out.merge(bound_variables(*j.right));
    return out;
  };
  return std::visit(Overloaded{
                        [](const LogicalPlan::NodeScan& s) { return VariableSet{s.variable}; },
                        [](const LogicalPlan::LabelScan& s) { return VariableSet{s.variable}; },
                        [&](const LogicalPlan::Expand& e) { return expansion(e); },
                        [&](const LogicalPlan::ExpandInto& e) { return expansion(e); },
                        [](const LogicalPlan::Filter& f) { return bound_variables(*f.child); },
                        [&](const LogicalPlan::HashJoin& j) { return join(j); },
                        [&](const LogicalPlan::CartesianProduct& j) { return join(j); },
                    },
                    plan.node);
}

std::optional<std::string> find_variable_label(const LogicalPlan& plan, const std::string& variable) {
  using Answer = std::optional<std::string>;
  auto join = [&](const auto& j) {
    Answer left = find_variable_label(*j.left, variable);
    // The right side is asked when the left has no label to give, which covers both a variable it
    // does not scan and one it scans without a label.
    return left ? left : find_variable_label(*j.right, variable);
  };
  return std::visit(Overloaded{
                        [&](const LogicalPlan::NodeScan& s) { return s.variable == variable ? s.label : Answer(); },
                        [&](const LogicalPlan::LabelScan& s) {
                          return s.variable == variable ? Answer(s.label) : Answer();
                        },
                        [&](const LogicalPlan::Expand& e) { return find_variable_label(*e.child, variable); },
                        [&](const LogicalPlan::ExpandInto& e) { return find_variable_label(*e.child, variable); },
                        [&](const LogicalPlan::Filter& f) { return find_variable_label(*f.child, variable); },
                        [&](const LogicalPlan::HashJoin& j) { return join(j); },
                        [&](const LogicalPlan::CartesianProduct& j) { return join(j); },
                    },
                    plan.node);
}

double estimate_cost(const LogicalPlan& plan, const GraphCatalog& catalog, const IndexManager* indexes) {
  auto cost = [&](const LogicalPlan& p) { return estimate_cost(p, catalog, indexes); };
  // Costs build up from the leaves. A scan of 40 nodes under an untyped Expand costs 40 * 2.0 =
  // 80, a filter above that 40, and an ExpandInto on top 4.
  return std::visit(
      Overloaded{
          [&](const LogicalPlan::NodeScan& s) { return scan_cost(s.label, catalog); },
          [](const LogicalPlan::LabelScan&) { return 10.0; },
          [&](const LogicalPlan::Expand& e) { return cost(*e.child) * expand_degree(e, catalog); },
          [&](const LogicalPlan::ExpandInto& e) {
            // The mean of 0.1 per type is 0.1 for any number of types.
            return cost(*e.child) * 0.1;
          },
          [&](const LogicalPlan::Filter& f) {
            if (indexes != nullptr) {
              std::vector<const Expression*> predicates;
              if (const auto* scan = scan_under_filters(f, predicates)) {
                if (auto per_key = indexed_selectivity(*scan, predicates, *indexes)) {
                  // Prices the whole stack at once, without recursing into the lower filters. One
                  // filter is taken to be the index lookup and each other one halves the result:
                  // with 4 nodes per key, two filters give 4 * 0.5 = 2 and a single one gives 4.
                  // The list is never empty here, so the subtraction cannot wrap.
                  return *per_key * std::pow(0.5, static_cast<double>(predicates.size() - 1));
                }
              }
            }
            return cost(*f.child) * 0.5;
          },
          [&](const LogicalPlan::HashJoin& j) { return cost(*j.left) + cost(*j.right); },
          [&](const LogicalPlan::CartesianProduct& j) { return cost(*j.left) * cost(*j.right); },
      },
      plan.node);
}

namespace {

// Replaces each child of the plan (left before right) by `rewrite` of it.
template <typename Rewrite>
void rewrite_children(LogicalPlan& plan, Rewrite rewrite) {
  // The child slot is null while `rewrite` runs and takes whatever it returns, so a rewrite must
  // return a plan even when it changes nothing.
  auto one = [&](auto& node) { node.child = rewrite(std::move(node.child)); };
  auto two = [&](auto& node) {
    node.left = rewrite(std::move(node.left));
    node.right = rewrite(std::move(node.right));
  };
  std::visit(Overloaded{
                 [](LogicalPlan::NodeScan&) {},
                 [](LogicalPlan::LabelScan&) {},
                 [&](LogicalPlan::Expand& e) { one(e); },
                 [&](LogicalPlan::ExpandInto& e) { one(e); },
                 [&](LogicalPlan::Filter& f) { one(f); },
                 [&](LogicalPlan::HashJoin& j) { two(j); },
                 [&](LogicalPlan::CartesianProduct& j) { two(j); },
             },
             plan.node);
}

}  // namespace

LogicalPlanPtr place_filters(LogicalPlanPtr plan) {
  // Children come first, so a filter is tested against an already rewritten subtree. With two
  // movable filters over one expansion, the lower one sinks first, which brings the expansion
  // right under the upper one, and that sinks too. A moved filter is not tested again, so it
  // passes one expansion only.
  rewrite_children(*plan, place_filters);
  auto* filter = plan->as<LogicalPlan::Filter>();
  if (filter == nullptr) return plan;
  auto* expand = filter->child->as<LogicalPlan::Expand>();
  VariableSet reads;
  referenced_variables(filter->predicate, reads);
  if (expand == nullptr || !filter_passes(*expand, reads)) return plan;
  // The filter takes the expansion's child; the expansion takes the filter.
  LogicalPlanPtr moved = std::move(filter->child);
  // The order of these moves matters: the expansion has to be held in `moved` before the filter's
  // child is overwritten, and its own child taken before the filter replaces it. `filter` stays
  // valid throughout, since only owning pointers move, not the nodes.
  filter->child = std::move(moved->as<LogicalPlan::Expand>()->child);
  moved->as<LogicalPlan::Expand>()->child = std::move(plan);
  return moved;
}

LogicalPlanPtr rewrite_expand_into(LogicalPlanPtr plan) {
  rewrite_children(*plan, rewrite_expand_into);
  auto* e = plan->as<LogicalPlan::Expand>();
  if (e == nullptr) return plan;
  // Looks at the child alone, because the expansion itself always binds both of its ends. In
  // (a)-->(b)-->(a), the second step goes from b to a over a child that binds both, so it only has
  // to connect them.
  VariableSet bound = bound_variables(*e->child);
  if (!bound.contains(e->from) || !bound.contains(e->to)) return plan;
  // Each field is moved out of the old node, which is dropped with `plan` on return. The
  // initializers follow the field order of LogicalPlan::Expansion, with `child` before
  // `direction`.
  return LogicalPlan::make(LogicalPlan::ExpandInto{
      {std::move(e->from), std::move(e->to), std::move(e->types), std::move(e->edge_variable), std::move(e->child),
       e->direction}});
}

namespace {

// The expansion operator of an Expand or ExpandInto, to `target`.
OperatorPtr expand_operator(const auto& e, const std::string& target, OperatorPtr input,
                            MatchPlanContext& context, bool into = false) {
  // The names are declared before the operator is constructed from the layout. The input was built
  // before this call, so the child's variables are declared ahead of these.
  context.declare(target);
  if (e.edge_variable) context.declare(*e.edge_variable);
  ExpandOperator::Spec spec;
  spec.source_variable = e.from;
  spec.target_variable = target;
  spec.direction = e.direction;
  spec.types = e.types;
  spec.edge_variable = e.edge_variable;
  spec.into = into;
  spec.input = std::move(input);
  return std::make_unique<ExpandOperator>(std::move(spec), context.layout);
}

// A stack of filters over a labelled scan, when one of its conjuncts gives
// an index scan: that scan with one filter of the other conjuncts over it.
// Null otherwise.
OperatorPtr index_scan_for(const LogicalPlan::Filter& f, MatchPlanContext& context) {
  std::vector<const Expression*> predicates;
  const LogicalPlan::NodeScan* scan = scan_under_filters(f, predicates);
  if (scan == nullptr) return nullptr;
  // The conjuncts bottom up, as the filters apply them.
  std::vector<Expression> conjuncts;
  // The conjuncts are copies, so taking one out for the index leaves the logical plan intact, and
  // on a null result the caller can still build the ordinary filters from it.
  for (auto it = predicates.rbegin(); it != predicates.rend(); ++it) {
    for (Expression& c : split_conjuncts(**it)) conjuncts.push_back(std::move(c));
  }
  std::string label;
  OperatorPtr index = choose_index_scan(conjuncts, scan->variable, {*scan->label},
                                        *context.store.property_indexes(), label, context.layout);
  if (index == nullptr) return nullptr;
  // When the index lookup was the only conjunct, nothing remains to combine and the scan is
  // returned without a filter.
  if (auto rest = combine_conjuncts(std::move(conjuncts))) {
    index = std::make_unique<FilterOperator>(std::move(*rest), std::move(index), context.layout);
  }
  return index;
}

}  // namespace

OperatorPtr build_operator_tree(const LogicalPlan& plan, MatchPlanContext& context) {
  return std::visit(
      Overloaded{
          [&](const LogicalPlan::NodeScan& s) -> OperatorPtr {
            context.declare(s.variable);
            std::vector<std::string> labels;
            if (s.label) labels.push_back(*s.label);
            return std::make_unique<NodeScanOperator>(s.variable, std::move(labels), context.layout);
          },
          [&](const LogicalPlan::LabelScan& s) -> OperatorPtr {
            context.declare(s.variable);
            return std::make_unique<NodeScanOperator>(s.variable, std::vector<std::string>{s.label},
                                                      context.layout);
          },
          [&](const LogicalPlan::Expand& e) -> OperatorPtr {
            return expand_operator(e, e.to, build_operator_tree(*e.child, context), context);
          },
          [&](const LogicalPlan::ExpandInto& e) -> OperatorPtr {
            // Every relationship between the two is a row of its own.
            return expand_operator(e, e.to, build_operator_tree(*e.child, context), context, true);
          },
          [&](const LogicalPlan::Filter& f) -> OperatorPtr {
            // Asked at the topmost filter first, so a hit replaces the whole stack down to the
            // scan. On a miss only this filter is built, and the recursion asks again at the next
            // one down.
            if (OperatorPtr index = index_scan_for(f, context)) return index;
            return std::make_unique<FilterOperator>(f.predicate, build_operator_tree(*f.child, context),
                                                    context.layout);
          },
          [&](const LogicalPlan::HashJoin& j) -> OperatorPtr {
            OperatorPtr left = build_operator_tree(*j.left, context);
            OperatorPtr right = build_operator_tree(*j.right, context);
            // Joined on every shared variable, so the rows agree on all.
            return std::make_unique<HashJoinOperator>(std::move(left), std::move(right), j.join_variables,
                                                      context.layout);
          },
          [&](const LogicalPlan::CartesianProduct& j) -> OperatorPtr {
            // Built in separate statements so that the left side declares its variables first; as
            // arguments of one call, the two sides could be evaluated in either order.
            OperatorPtr left = build_operator_tree(*j.left, context);
            OperatorPtr right = build_operator_tree(*j.right, context);
            return std::make_unique<CartesianProductOperator>(std::move(left), std::move(right));
          },
      },
      plan.node);
}

}  // namespace kestravel
