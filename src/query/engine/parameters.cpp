/*
 * Writes parameter values into a statement's tree, or lists the parameter names it reads, using
 * one walk for both. prepare_statement works on a copy: it merges the two parameter maps, runs the
 * walk over the copy and only then resolves SKIP and LIMIT, so a count written as $n is already a
 * literal when it is evaluated. parameter_use runs the same walk in recording mode, then sorts
 * what it gathered. The first failure ends either step and is returned in place of a tree.
 */
#include "query/engine/parameters.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "query/eval/evaluator.h"
#include "query/parser/ast_walk.h"
#include "query/parser/expression_text.h"
#include "query/parser/row_count.h"

namespace kestravel {

namespace {

// Walks every expression and pattern of a statement with one work list, so
// no walk recurses along the depth of a tree or of nested subqueries.
//
// With a ParameterUse to fill instead of a map, the walk only records the
// parameters it meets and changes nothing.
class Substitution {
 public:
  explicit Substitution(const PropertyMap& params) : params_(&params) {}
  explicit Substitution(ParameterUse& use) : use_(&use) {}

  // Pending expressions are drained before the next query is opened. Both lists are stacks, so
  // when several names are missing, the error names the one reached first by the walk, which need
  // not be the first one written.
  EvalResult<void> run(ParsedQuery& root) {
    queries_.push_back(&root);
    while (!queries_.empty() || !expressions_.empty()) {
      if (!expressions_.empty()) {
        Expression* e = expressions_.back();
        expressions_.pop_back();
        if (auto r = expression(*e); !r) return r;
        continue;
      }
      ParsedQuery* q = queries_.back();
      queries_.pop_back();
      if (auto r = query(*q); !r) return r;
    }
    return {};
  }

 private:
  void add(Expression& e) { expressions_.push_back(&e); }
  void add(ExprBox& e) {
    if (e) add(*e);
  }

  EvalResult<void> query(ParsedQuery& q) {
    EvalResult<void> status;
    for_each_clause(q.clauses, [&](Clause& clause) {
      for_each_clause_part(
          clause, [&](Expression& e) { add(e); },
          [&](Pattern& p) {
            // The visitor's result is not used to stop the clause loop, so the first pattern error
            // is latched here and later patterns are skipped. Expressions still get queued, but
            // run returns on the error before visiting them.
            if (status) status = pattern(p);
          });
      if (auto* sub = clause.as<SubqueryClause>()) queries_.push_back(sub->query.get());
    });
    if (!status) return status;
    for (auto& part : q.union_parts) queries_.push_back(part.query.get());
    return {};
  }

  EvalResult<void> pattern(Pattern& parts) {
    for (auto& part : parts) {
      if (auto r = properties(part.start); !r) return r;
      for (auto& step : part.chain) {
        if (auto r = properties(step.relationship); !r) return r;
        if (auto r = properties(step.node); !r) return r;
      }
    }
    return {};
  }

  // Node and relationship patterns keep their property map alike.
  template <typename P>
  EvalResult<void> properties(P& p) {
    if (use_ != nullptr) {
      if (p.properties_expression) {
        if (const auto* param = p.properties_expression->template as<Expression::Parameter>()) {
          // StatementPlans reads this flag and keeps no plans for such a statement. Any other
          // expression in this position is queued, and expression() records the names inside it.
          use_->whole_maps = true;
          use_->names.push_back(param->name);
        } else {
          add(p.properties_expression);
        }
      }
      for (auto& [key, e] : p.property_expressions) add(e);
      return {};
    }
    if (p.properties_expression) {
      const auto* param = p.properties_expression->template as<Expression::Parameter>();
      if (param != nullptr) {
        const PropertyValue* value = lookup(param->name);
        if (value == nullptr) return unresolved_parameter(param->name);
        // A parameter that is present but null is refused here too, since only a Map can supply
        // entries.
        if (value->kind() != PropertyKind::Map) {
          return runtime_error("Parameter $" + variable_as_written(param->name) + " must be a map of properties");
        }
        if (!p.properties) p.properties.emplace();
        // Entries overwrite constants of the same key: with v: 1 already in properties and v: 2 in
        // the map, v ends as 2. An empty map adds nothing but still leaves properties engaged.
        for (const auto& [key, v] : value->as_map()) p.properties->insert_or_assign(key, v);
        // Destroys the node that param points into, so it has to come after the last use of
        // param->name.
        p.properties_expression.reset();
      } else {
        add(p.properties_expression);
      }
    }
    // Collects the entries that stay expressions, in their order. For {a: $p, b: n.x, c: $q}, a
    // and c go to the constant properties and kept holds only b. If a name is missing, the entries
    // already moved here are lost with the early return.
    PropertyExpressions kept;
    kept.reserve(p.property_expressions.size());
    for (auto& [key, e] : p.property_expressions) {
      const auto* param = e.template as<Expression::Parameter>();
      if (param == nullptr) {
        kept.emplace_back(std::move(key), std::move(e));
        continue;
      }
      const PropertyValue* value = lookup(param->name);
      if (value == nullptr) return unresolved_parameter(param->name);
      if (!p.properties) p.properties.emplace();
      p.properties->insert_or_assign(key, *value);
    }
    p.property_expressions = std::move(kept);
    // Queued only after the list has been replaced: the work list holds raw pointers, and pointers
    // to the old elements would dangle once kept is moved in.
    for (auto& [key, e] : p.property_expressions) add(e);
    return {};
  }

  EvalResult<void> expression(Expression& e) {
    if (const auto* param = e.as<Expression::Parameter>()) {
      if (use_ != nullptr) {
        use_->names.push_back(param->name);
        return {};
      }
      const PropertyValue* value = lookup(param->name);
      if (value == nullptr) return unresolved_parameter(param->name);
      // Overwrites the node in place, which ends the life of param, so the lookup comes first. The
      // new literal is not queued again, so a string value that looks like "$x" stays plain text.
      e = Expression::literal(*value);
      return {};
    }
    // Patterns are left out because pattern() handles them below. It moves {v: $p} into the
    // constant properties instead of leaving a literal expression there, and in recording mode it
    // notices a parameter standing for a whole map.
    for_each_child_expression(e, [&](Expression& child) { add(child); }, /*with_patterns=*/false);
    // Pattern property maps may take whole parameter values: substituted
    // here rather than child by child.
    if (auto* exists = e.as<Expression::PatternExists>()) return pattern(exists->patterns);
    if (auto* comprehension = e.as<Expression::PatternComprehension>()) return pattern(comprehension->patterns);
    return {};
  }

  // Null means the name is absent; a parameter bound to a null value gives a pointer to that
  // value. Valid only when substituting, as params_ is not set in recording mode.
  const PropertyValue* lookup(const std::string& name) const {
    auto it = params_->find(name);
    return it == params_->end() ? nullptr : &it->second;
  }

  const PropertyMap* params_ = nullptr;
  ParameterUse* use_ = nullptr;
  std::vector<ParsedQuery*> queries_;
  std::vector<Expression*> expressions_;
};

}  // namespace

EvalResult<void> substitute_parameters(ParsedQuery& query, const PropertyMap& params) {
  return Substitution(params).run(query);
}

ParameterUse parameter_use(const ParsedQuery& query) {
  ParameterUse use;
  // The walk changes nothing when it only records.
  (void)Substitution(use).run(const_cast<ParsedQuery&>(query));
  // std::unique drops only adjacent repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b. StatementPlans numbers its null bits by this order.
  std::sort(use.names.begin(), use.names.end());
  use.names.erase(std::unique(use.names.begin(), use.names.end()), use.names.end());
  return use;
}

bool statement_needs_preparing(const ParsedQuery& query, const PropertyMap& params) {
  return !query.parameters.empty() || !params.empty() || has_row_count_expressions(query);
}

EvalResult<ParsedQuery> prepare_statement(const ParsedQuery& query, const PropertyMap& params,
                                          const GraphStore& store) {
  ParsedQuery copy = query;
  // With both maps empty the walk is skipped, so a $name left in the tree is not reported at this
  // step.
  if (!query.parameters.empty() || !params.empty()) {
    PropertyMap merged = query.parameters;
    for (const auto& [name, value] : params) merged.insert_or_assign(name, value);
    if (auto r = substitute_parameters(copy, merged); !r) return std::unexpected(r.error());
  }
  // A SKIP or LIMIT the evaluator computes: over an empty row, once. Its
  // error comes back as the evaluator gave it.
  std::optional<ExecutionError> evaluation_error;
  auto evaluate = [&](const Expression& e) -> std::expected<PropertyValue, std::string> {
    auto value = evaluate_expression(e, Record(), store);
    if (!value) {
      // The callback can return only a string, so the full error is set aside here for the caller
      // below to return unchanged.
      evaluation_error = std::move(value.error());
      return std::unexpected(evaluation_error->message());
    }
    return value->is_property() ? value->as_property() : PropertyValue();
  };
  if (auto r = resolve_row_counts(copy, evaluate); !r) {
    // Set only when evaluation itself failed. Otherwise the value was computed but refused as a
    // count, and that message is wrapped as a runtime error.
    if (evaluation_error) return std::unexpected(std::move(*evaluation_error));
    return runtime_error(std::move(r.error().message));
  }
  return copy;
}

}  // namespace kestravel
