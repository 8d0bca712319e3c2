#include "query/engine/parameters.h"

#include <optional>
#include <string>
#include <vector>

#include "query/executor/eval/evaluator.h"
#include "query/parser/ast_walk.h"
#include "query/parser/row_count.h"

namespace kestravel {

namespace {

std::unexpected<ExecutionError> unresolved(const std::string& name) {
  return runtime_error("Unresolved parameter: $" + name);
}

// Walks every expression and pattern of a statement with one work list, so
// no walk recurses along the depth of a tree or of nested subqueries.
class Substitution {
 public:
  explicit Substitution(const PropertyMap& params) : params_(params) {}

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
  void add(std::optional<Expression>& e) {
    if (e) add(*e);
  }
  void add(ExprBox& e) {
    if (e) add(*e);
  }
  void add(std::vector<Expression>& es) {
    for (auto& e : es) add(e);
  }
  void add(std::vector<ProjectionItem>& items) {
    for (auto& item : items) add(item.expression);
  }
  void add(std::optional<std::vector<SortItem>>& items) {
    if (!items) return;
    for (auto& item : *items) add(item.expression);
  }
  void add(std::vector<SetItem>& items) {
    for (auto& item : items) add(item.value);
  }
  void add(std::vector<std::vector<SetItem>>& lists) {
    for (auto& items : lists) add(items);
  }
  void add(UnwindClause& u) { add(u.expression); }
  void add(std::optional<UnwindClause>& u) {
    if (u) add(*u);
  }
  void add(std::vector<UnwindClause>& us) {
    for (auto& u : us) add(u);
  }
  void add(std::optional<DeleteClause>& d) {
    if (d) add(d->expressions);
  }
  void add(WithClause& w) {
    add(w.items);
    add(w.where_clause);
    add(w.order_by);
    add(w.skip_expression);
    add(w.limit_expression);
  }
  void add(std::optional<WithClause>& w) {
    if (w) add(*w);
  }
  void add(std::vector<MergeClause>& merges) {
    for (auto& m : merges) add(m);
  }
  void add(std::optional<MergeClause>& m) {
    if (m) add(*m);
  }

  // The clauses that hold patterns can fail (a parameter moved into a
  // pattern's properties is resolved at once).
  EvalResult<void> add(MergeClause& m) {
    add(m.on_create);
    add(m.on_match);
    return pattern(m.pattern);
  }
  EvalResult<void> matches(std::vector<MatchClause>& clauses) {
    for (auto& m : clauses) {
      if (m.search) {
        add(m.search->query_vector);
        add(m.search->where_clause);
        add(m.search->limit);
      }
      add(m.where_clause);
      if (auto r = pattern(m.patterns); !r) return r;
    }
    return {};
  }
  EvalResult<void> patterns(std::vector<Pattern>& ps) {
    for (auto& p : ps) {
      if (auto r = pattern(p); !r) return r;
    }
    return {};
  }
  EvalResult<void> merges(std::vector<MergeClause>& ms) {
    for (auto& m : ms) {
      if (auto r = add(m); !r) return r;
    }
    return {};
  }

  EvalResult<void> query(ParsedQuery& q) {
    if (auto r = matches(q.match_clauses); !r) return r;
    add(q.where_clause);
    add(q.where_after_with);
    if (q.return_clause) add(q.return_clause->items);
    add(q.order_by);
    add(q.skip_expression);
    add(q.limit_expression);
    if (q.create_clause) {
      if (auto r = pattern(*q.create_clause); !r) return r;
    }
    if (auto r = patterns(q.create_clauses); !r) return r;
    if (q.merge_clause) {
      if (auto r = add(*q.merge_clause); !r) return r;
    }
    if (auto r = merges(q.merge_clauses); !r) return r;
    add(q.set_clauses);
    add(q.delete_clause);
    add(q.with_clause);
    add(q.unwind_clause);
    add(q.unwind_clauses);
    if (q.foreach_clause) {
      add(q.foreach_clause->list);
      add(q.foreach_clause->set_clauses);
      if (auto r = patterns(q.foreach_clause->create_clauses); !r) return r;
    }
    if (q.call_clause) {
      add(q.call_clause->arguments);
      add(q.call_clause->where_clause);
    }
    for (auto& part : q.reading_parts) {
      add(part.with_clause);
      add(part.unwind_clause);
      add(part.unwind_clauses);
      add(part.where_clause);
      if (auto r = matches(part.match_clauses); !r) return r;
    }
    for (auto& part : q.updating_parts) {
      add(part.with_clause);
      add(part.unwind_clauses);
      add(part.where_clause);
      add(part.set_clauses);
      add(part.delete_clause);
      if (auto r = matches(part.match_clauses); !r) return r;
      if (auto r = patterns(part.create_clauses); !r) return r;
      if (auto r = merges(part.merge_clauses); !r) return r;
    }
    if (q.call_subquery) queries_.push_back(q.call_subquery.get());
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
    if (p.properties_expression) {
      const auto* param = p.properties_expression->template as<Expression::Parameter>();
      if (param != nullptr) {
        const PropertyValue* value = lookup(param->name);
        if (value == nullptr) return unresolved(param->name);
        if (value->kind() != PropertyKind::Map) {
          return runtime_error("Parameter $" + param->name + " must be a map of properties");
        }
        if (!p.properties) p.properties.emplace();
        for (const auto& [key, v] : value->as_map()) p.properties->insert_or_assign(key, v);
        p.properties_expression.reset();
      } else {
        add(p.properties_expression);
      }
    }
    PropertyExpressions kept;
    kept.reserve(p.property_expressions.size());
    for (auto& [key, e] : p.property_expressions) {
      const auto* param = e.template as<Expression::Parameter>();
      if (param == nullptr) {
        kept.emplace_back(std::move(key), std::move(e));
        continue;
      }
      const PropertyValue* value = lookup(param->name);
      if (value == nullptr) return unresolved(param->name);
      if (!p.properties) p.properties.emplace();
      p.properties->insert_or_assign(key, *value);
    }
    p.property_expressions = std::move(kept);
    for (auto& [key, e] : p.property_expressions) add(e);
    return {};
  }

  EvalResult<void> expression(Expression& e) {
    if (const auto* param = e.as<Expression::Parameter>()) {
      const PropertyValue* value = lookup(param->name);
      if (value == nullptr) return unresolved(param->name);
      e = Expression::literal(*value);
      return {};
    }
    for_each_child_expression(e, [&](Expression& child) { add(child); }, /*with_patterns=*/false);
    // Pattern property maps may take whole parameter values: substituted
    // here rather than child by child.
    if (auto* exists = e.as<Expression::PatternExists>()) return pattern(exists->patterns);
    if (auto* comprehension = e.as<Expression::PatternComprehension>()) return pattern(comprehension->patterns);
    return {};
  }

  const PropertyValue* lookup(const std::string& name) const {
    auto it = params_.find(name);
    return it == params_.end() ? nullptr : &it->second;
  }

  const PropertyMap& params_;
  std::vector<ParsedQuery*> queries_;
  std::vector<Expression*> expressions_;
};

}  // namespace

EvalResult<void> substitute_parameters(ParsedQuery& query, const PropertyMap& params) {
  return Substitution(params).run(query);
}

EvalResult<ParsedQuery> prepare_statement(const ParsedQuery& query, const PropertyMap& params,
                                          const GraphStore& store) {
  ParsedQuery copy = query;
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
      evaluation_error = std::move(value.error());
      return std::unexpected(evaluation_error->message());
    }
    return value->is_property() ? value->as_property() : PropertyValue();
  };
  if (auto r = resolve_row_counts(copy, evaluate); !r) {
    if (evaluation_error) return std::unexpected(std::move(*evaluation_error));
    return runtime_error(std::move(r.error().message));
  }
  return copy;
}

}  // namespace kestravel
