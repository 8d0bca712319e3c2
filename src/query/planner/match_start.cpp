/*
 * Builds the ways a pattern can start, and the tests that go with them, out of the parsed clause.
 * The functions meet in one list of conjuncts: a start that already answers a conjunct takes it
 * out, while the vector search adds the tests it does not make itself. What is left in the list is
 * still owed, so the caller has to apply it as a filter on the rows of the start. Names are added
 * to the slot layout before the operator that binds them is constructed.
 */
#include "query/planner/match_start.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <utility>

#include "graph/store.h"
#include "index/manager.h"
#include "query/operators/filter_project.h"
#include "query/operators/property_lookup.h"
#include "query/operators/scans.h"
#include "query/planner/conjuncts.h"
#include "vector/manager.h"

namespace kestravel {

namespace {

std::unexpected<ExecutionError> planning_error(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

// The index scan's operators: =, <, <=, >, >=.
bool is_index_comparison(BinaryOperator op) {
  return op == BinaryOperator::Eq || is_ordering_comparison(op);
}

}  // namespace

// Every label equal to the checked one is dropped: labels A, B, C with B checked leave a test for
// A and C. If the checked label is not among them, all are tested. With nothing left there is no
// conjunct, rather than a label test without labels.
std::optional<Expression> other_labels(const std::string& variable, const std::vector<std::string>& labels,
                                       const std::string& checked) {
  std::vector<std::string> rest;
  for (const std::string& label : labels) {
    if (label != checked) rest.push_back(label);
  }
  if (rest.empty()) return std::nullopt;
  return has_labels(variable, rest);
}

namespace {

// The search's query: a literal list or vector as 32-bit floats, otherwise
// none (the query is evaluated at run time).
std::optional<std::vector<float>> literal_query_vector(const Expression& query) {
  // None means that the query has to be evaluated per execution. That covers an expression that is
  // not a literal, and a literal for which query_vector_of gives no vector.
  const auto* literal = query.as<Expression::Literal>();
  if (literal == nullptr) return std::nullopt;
  return query_vector_of(literal->value);
}

}  // namespace

EvalResult<OperatorPtr> plan_vector_search(const SearchClause& search, const std::string& variable,
                                           const NodePattern& node, std::vector<Expression>& conjuncts,
                                           MatchPlanContext& context, std::shared_ptr<const ArgumentRow> argument) {
  // The count is an Integer literal or a parameter, which the executor has
  // replaced by its value before planning: one still here was not given.
  if (const auto* parameter = search.limit.as<Expression::Parameter>()) return unresolved_parameter(parameter->name);
  const auto* limit = search.limit.as<Expression::Literal>();
  if (limit == nullptr || !limit->value.is_integer()) {
    return planning_error("SEARCH LIMIT must be an integer, written as a literal or a parameter");
  }
  // The index is the one named: a vector index is named after its label
  // and property, Label_property.
  std::vector<std::pair<std::string, std::string>> indexes = context.store.vector_indexes()->list_indexes();
  // Sorting fixes the order of the names in the error below. It also settles which index is found
  // when two pairs spell the same name: (A, B_c) and (A_B, c) both give A_B_c, and the first of
  // them sorts lower.
  std::sort(indexes.begin(), indexes.end());
  auto named = std::find_if(indexes.begin(), indexes.end(), [&](const auto& index) {
    return index.first + "_" + index.second == search.index_name;
  });
  if (named == indexes.end()) {
    std::string names;
    for (const auto& [label, property] : indexes) names += (names.empty() ? "" : ", ") + label + "_" + property;
    return planning_error("No vector index named " + search.index_name +
                          (names.empty() ? " (there is no vector index)"
                                         : " (a vector index is named after its label and property: " + names + ")"));
  }
  VectorSearchOperator::Spec spec;
  spec.variable = variable;
  spec.label = named->first;
  spec.property = named->second;
  // Every refusal has returned by now, so a search that cannot be planned leaves no names in the
  // layout.
  context.declare(variable);
  if (search.score_variable) context.declare(*search.score_variable);
  if (auto literal = literal_query_vector(search.query_vector)) {
    spec.query_vector = std::move(*literal);
  } else {
    // Only a query still to be evaluated needs a row to read, so the argument is not passed on for
    // a literal vector.
    spec.query_expression = search.query_vector;
    spec.argument = std::move(argument);
  }
  spec.k = limit->value.as_integer();
  spec.score_variable = search.score_variable;
  // The search covers the index's label alone, which need not be one the pattern wrote. These
  // tests are not part of its spec, so they apply to the rows it returns and can leave fewer than
  // the limit.
  if (auto rest = other_labels(variable, node.labels, spec.label)) conjuncts.push_back(std::move(*rest));
  if (search.where_clause) conjuncts.push_back(*search.where_clause);
  return std::make_unique<VectorSearchOperator>(std::move(spec), context.layout);
}

namespace {

// The conjunct as `variable.key <op> literal` with op fit for an index
// scan: its property access and literal, or nulls.
std::pair<const Expression::PropertyAccess*, const Expression::Literal*> index_form(const Expression& e,
                                                                                  const std::string& variable) {
  // The literal must stand on the right: n.age > 30 qualifies, 30 < n.age does not. A property
  // read from a computed base is refused, since the index holds properties of the node itself. The
  // returned pointers lead into the conjunct and last only as long as it does.
  const auto* op = e.as<Expression::BinaryOp>();
  if (op == nullptr || !is_index_comparison(op->op)) return {nullptr, nullptr};
  const auto* access = op->left->as<Expression::PropertyAccess>();
  const auto* literal = op->right->as<Expression::Literal>();
  if (access == nullptr || literal == nullptr || access->base || access->variable != variable) {
    return {nullptr, nullptr};
  }
  return {access, literal};
}

}  // namespace

std::optional<double> index_rows_per_key(const IndexManager& indexes, const std::string& label,
                                         const std::string& key) {
  auto index = indexes.get_index(label, key);
  if (index == nullptr) return std::nullopt;
  const size_t keys = index->key_count();
  // Returned before the division, which would otherwise be by zero. For other indexes, 1000
  // entries over 250 keys give 4.0, and 3 over 2 give 1.5 because both counts are converted first.
  if (keys == 0) return 1.0;
  return std::max(1.0, static_cast<double>(index->entry_count()) / static_cast<double>(keys));
}

// Takes at most one conjunct: with id(n) = 1 AND id(n) = 2 the lookup is for 1, and the second
// stays in the list to reject that node.
std::optional<uint64_t> take_id_lookup(std::vector<Expression>& conjuncts, const std::string& variable) {
  for (size_t i = 0; i < conjuncts.size(); ++i) {
    const auto* op = conjuncts[i].as<Expression::BinaryOp>();
    if (op == nullptr || op->op != BinaryOperator::Eq) continue;
    // Both orders are tried, so 7 = id(n) is found like id(n) = 7.
    for (const auto& [side, other] : {std::pair{&*op->left, &*op->right}, std::pair{&*op->right, &*op->left}}) {
      const auto* call = side->as<Expression::FunctionCall>();
      const auto* literal = other->as<Expression::Literal>();
      if (call == nullptr || literal == nullptr || call->distinct || call->args.size() != 1) continue;
      // The name matches in any letter case. The cast is needed because tolower is undefined for a
      // negative char.
      if (call->name.size() != 2 || std::tolower(static_cast<unsigned char>(call->name[0])) != 'i' ||
          std::tolower(static_cast<unsigned char>(call->name[1])) != 'd') {
        continue;
      }
      const auto* argument = call->args[0].as<Expression::Variable>();
      if (argument == nullptr || argument->name != variable) continue;
      // Without the sign test, the cast below would turn -1 into a huge unsigned id.
      if (!literal->value.is_integer() || literal->value.as_integer() < 0) continue;
      // Copied out first, because the literal lives inside the conjunct that the next line
      // destroys.
      const uint64_t id = static_cast<uint64_t>(literal->value.as_integer());
      conjuncts.erase(conjuncts.begin() + static_cast<std::ptrdiff_t>(i));
      return id;
    }
  }
  return std::nullopt;
}


// Makes a single call whose first argument is the variable and whose others are the labels as
// string literals, so several labels cost one conjunct.
Expression has_labels(const std::string& variable, std::span<const std::string> labels) {
  std::vector<Expression> args{Expression::variable(variable)};
  for (const std::string& label : labels) args.push_back(Expression::literal(PropertyValue(label)));
  return Expression::call(std::string(internal_function::kHasLabel), std::move(args));
}

std::string MatchPlanContext::anonymous_name() { return "_anon_" + std::to_string(anonymous_count++); }

// Const although the layout grows: the context holds only a pointer to it, and that pointer does
// not change.
void MatchPlanContext::declare(std::string_view name) const {
  if (layout != nullptr) layout->add(name);
}

Expression property_equals(const std::string& variable, const std::string& key, Expression value) {
  return Expression::binary(Expression::property(variable, key), BinaryOperator::Eq, std::move(value));
}

std::unexpected<ExecutionError> unresolved_property_map(const Expression& parameter) {
  const auto* p = parameter.as<Expression::Parameter>();
  assert(p != nullptr && "only a parameter stands for a whole property map");
  // Where asserts are compiled out, an expression that is not a parameter is still refused, with
  // an empty name.
  return unresolved_parameter(p != nullptr ? std::string_view(p->name) : std::string_view());
}

EvalResult<std::vector<Expression>> node_property_conjuncts(const std::string& variable,
                                                            const NodePattern& node) {
  if (node.properties_expression) return unresolved_property_map(*node.properties_expression);
  std::vector<Expression> out;
  if (node.properties) {
    // Sorted by key, so the plan does not depend on the map's order.
    std::vector<const PropertyMap::value_type*> entries;
    // Pointers are sorted in place of the entries, which spares copying the values; the map is not
    // changed while they are in use.
    for (const auto& entry : *node.properties) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      out.push_back(property_equals(variable, entry->first, Expression::literal(entry->second)));
    }
  }
  for (const auto& [key, value] : node.property_expressions) out.push_back(property_equals(variable, key, value));
  return out;
}

// The first conjunct in list order that has an index wins, then the first label with that index;
// no costs are compared. With labels Person, User and an index only on (User, age), n.age > 30
// sets label to User, and the caller still has to test Person (other_labels).
OperatorPtr choose_index_scan(std::vector<Expression>& conjuncts, const std::string& variable,
                              const std::vector<std::string>& labels, const IndexManager& indexes,
                              std::string& label, const std::shared_ptr<SlotLayout>& layout) {
  if (labels.empty()) return nullptr;
  for (size_t i = 0; i < conjuncts.size(); ++i) {
    auto [access, literal] = index_form(conjuncts[i], variable);
    if (access == nullptr) continue;
    auto found = std::find_if(labels.begin(), labels.end(), [&](const std::string& l) {
      return indexes.has_index(l, access->property);
    });
    if (found == labels.end()) continue;
    label = *found;
    auto op = static_cast<uint8_t>(conjuncts[i].as<Expression::BinaryOp>()->op);
    if (layout != nullptr) layout->add(variable);
    // The property and the literal are read from inside the conjunct, so the scan has to be built
    // before the conjunct is erased.
    auto scan = std::make_unique<IndexScanOperator>(variable, label, access->property, op, literal->value, layout);
    conjuncts.erase(conjuncts.begin() + static_cast<std::ptrdiff_t>(i));
    return scan;
  }
  return nullptr;
}

}  // namespace kestravel
