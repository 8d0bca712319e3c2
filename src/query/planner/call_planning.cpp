#include "query/planner/call_planning.h"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>

#include "query/operators/algo_procedures.h"
#include "query/operators/algo_procedures_mock.h"
#include "query/operators/filter_project.h"
#include "query/operators/procedure_signatures.h"
#include "query/operators/schema_procedures.h"
#include "query/planner/conjuncts.h"

namespace kestravel {

namespace {

constexpr std::string_view kVectorQuery = "db.index.vector.queryNodes";

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

std::string yield_name(const YieldItem& item) { return item.alias.value_or(item.field); }

// (field, name) pairs: each field the CALL's rows bind and the name it is
// bound under.
using Bindings = std::vector<std::pair<std::string, std::string>>;

Bindings call_bindings(const CallClause& call, bool own_fields) {
  Bindings bindings;
  if (!call.yield_items.empty()) {
    for (const auto& item : call.yield_items) bindings.emplace_back(item.field, yield_name(item));
  } else if (own_fields) {
    for (std::string& field : procedure_fields(call)) bindings.emplace_back(field, field);
  }
  return bindings;
}

// Whether the vector search binds exactly these names itself: the node
// once and the score at most once, nothing else.
bool vector_query_binds(const Bindings& bindings) {
  auto count = [&](std::string_view field) {
    return std::count_if(bindings.begin(), bindings.end(), [&](const auto& b) { return b.first == field; });
  };
  return count("node") == 1 && count("score") <= 1 && count("node") + count("score") == std::ssize(bindings);
}

// The vector search binds the found node and its score under their names
// in `bindings` when it can bind them all itself, else under the field
// names, for a projection to rename.
OperatorPtr plan_vector_query(const CallClause& call, const Bindings& bindings,
                              std::shared_ptr<const ArgumentRow> argument) {
  std::string node = "node";
  std::optional<std::string> score = "score";
  if (vector_query_binds(bindings)) {
    score.reset();
    for (const auto& [field, name] : bindings) {
      if (field == "node") node = name;
      if (field == "score") score = name;
    }
  }
  return plan_query_nodes(call.arguments, std::move(node), std::move(score), nullptr, std::move(argument));
}

// The YIELD fields of a test procedure in order, else its own.
std::vector<std::string> mock_procedure_columns(const CallClause& call) {
  std::vector<std::string> columns;
  for (const auto& item : call.yield_items) columns.push_back(item.field);
  if (!columns.empty()) return columns;
  return mock_procedure_fields(call.procedure, call.arguments.size());
}

// Whether an algorithm procedure with a signature binds every field of
// `bindings` itself.
bool algo_binds(const CallClause& call, const Bindings& bindings) {
  const ProcedureSignature* signature = procedure_signature(call.procedure);
  if (!call.procedure.starts_with("algo.") || signature == nullptr) return false;
  return std::all_of(bindings.begin(), bindings.end(),
                     [&](const auto& binding) { return procedure_field(*signature, binding.first) != nullptr; });
}

}  // namespace

EvalResult<OperatorPtr> plan_procedure_call(const CallClause& call, std::shared_ptr<const ArgumentRow> argument) {
  const std::string& name = call.procedure;
  if (const ProcedureSignature* signature = procedure_signature(name)) {
    if (auto refused = argument_count_refusal(*signature, call.arguments.size())) return refuse(*refused);
  }
  if (name == "db.labels") return std::make_unique<ShowLabelsOperator>();
  if (name == "db.propertyKeys") return std::make_unique<ShowPropertyKeysOperator>();
  if (name == "db.relationshipTypes") return std::make_unique<ShowRelationshipTypesOperator>();
  if (name == "db.schema.visualization") return std::make_unique<SchemaVisualizationOperator>();
  if (name == kVectorQuery) return plan_vector_query(call, call_bindings(call, true), std::move(argument));
  // Algorithm names are checked when the procedure runs.
  if (name.starts_with("algo.")) {
    return make_algo_procedure(name, call.arguments, {.bindings = std::nullopt, .node_references = true},
                               std::move(argument));
  }
  if (name.starts_with("test.")) {
    return std::make_unique<MockProcedureOperator>(name, call.arguments, mock_procedure_columns(call),
                                                   std::move(argument));
  }
  return refuse("Unknown procedure: " + name);
}

std::vector<std::string> yield_names(const CallClause& call) {
  std::vector<std::string> names;
  names.reserve(call.yield_items.size());
  for (const auto& item : call.yield_items) names.push_back(yield_name(item));
  return names;
}

std::vector<std::string> procedure_fields(const CallClause& call) {
  if (call.procedure.starts_with("test.")) return mock_procedure_fields(call.procedure, call.arguments.size());
  std::vector<std::string> fields;
  if (const ProcedureSignature* signature = procedure_signature(call.procedure)) {
    for (const ProcedureField& field : signature->fields) fields.emplace_back(field.name);
  }
  return fields;
}

bool procedure_writes(const CallClause& call) {
  const ProcedureSignature* signature = procedure_signature(call.procedure);
  return signature != nullptr && signature->writes;
}

bool runs_per_row(const CallClause& call) {
  if (procedure_writes(call)) return true;
  return std::any_of(call.arguments.begin(), call.arguments.end(), [](const Expression& argument) {
    VariableSet reads;
    referenced_variables(argument, reads);
    return !reads.empty();
  });
}

EvalResult<OperatorPtr> plan_call_rows(const CallClause& call, const std::shared_ptr<SlotLayout>& layout,
                                       bool with_where, bool own_fields, std::shared_ptr<const ArgumentRow> argument) {
  assert(layout != nullptr);
  Bindings bindings = call_bindings(call, own_fields);
  // A stand-alone CALL without YIELD hands out the procedure's own rows.
  const bool own_rows = call.yield_items.empty() && own_fields;
  OperatorPtr plan;
  if (algo_binds(call, bindings)) {
    // The algorithm binds the names itself, nodes as references.
    if (auto refused = argument_count_refusal(*procedure_signature(call.procedure), call.arguments.size())) {
      return refuse(*refused);
    }
    for (const auto& binding : bindings) layout->add(binding.second);
    plan = make_algo_procedure(call.procedure, call.arguments,
                               {.bindings = std::move(bindings), .node_references = true}, std::move(argument));
  } else {
    auto procedure = plan_procedure_call(call, std::move(argument));
    if (!procedure) return procedure;
    plan = std::move(*procedure);
    // The vector search binds its names itself; the other procedures bind
    // their fields, which the bindings rename and select.
    const bool binds_itself = call.procedure == kVectorQuery && vector_query_binds(bindings);
    if (!own_rows && !binds_itself) {
      std::vector<ProjectOperator::Item> items;
      for (const auto& [field, name] : bindings) {
        items.push_back({Expression::variable(field), name});
        layout->add(name);
      }
      plan = std::make_unique<ProjectOperator>(std::move(items), std::move(plan), layout);
    }
  }
  if (call.where_clause && with_where) {
    plan = std::make_unique<FilterOperator>(*call.where_clause, std::move(plan), layout);
  }
  return plan;
}

}  // namespace kestravel
