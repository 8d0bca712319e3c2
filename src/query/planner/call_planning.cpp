#include "query/planner/call_planning.h"

#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>

#include "query/operators/algo_procedures.h"
#include "query/operators/algo_procedures_mock.h"
#include "query/operators/filter_project.h"
#include "query/operators/schema_procedures.h"

namespace kestravel {

namespace {

constexpr std::string_view kVectorQuery = "db.index.vector.queryNodes";

std::unexpected<ExecutionError> refuse(std::string message) {
  return std::unexpected(ExecutionError::planning(std::move(message)));
}

// The names the procedure's operator binds for its node and score fields.
std::string yield_name(const YieldItem& item) { return item.alias.value_or(item.field); }

EvalResult<OperatorPtr> plan_vector_query(const CallClause& call) {
  std::string node = "node";
  std::optional<std::string> score;
  for (const auto& item : call.yield_items) {
    if (item.field == "node") node = yield_name(item);
    if (item.field == "score") score = yield_name(item);
  }
  return plan_query_nodes(call.arguments, std::move(node), std::move(score));
}

// The output names of a test procedure: the YIELD fields in order, else the
// procedure's own.
std::vector<std::string> mock_procedure_columns(const CallClause& call) {
  std::vector<std::string> columns;
  for (const auto& item : call.yield_items) columns.push_back(item.field);
  if (!columns.empty()) return columns;
  if (call.procedure == "test.labels") return {"label"};
  if (call.procedure == "test.my.proc") {
    if (call.arguments.size() < 2) return {"out"};
    return {"city", "country_code"};
  }
  return columns;
}

// The YIELD items as (field, name) bindings when the algorithm procedure
// binds every field they name; nothing otherwise.
std::optional<std::vector<std::pair<std::string, std::string>>> algo_yield_bindings(const CallClause& call) {
  if (!call.procedure.starts_with("algo.") || call.yield_items.empty()) return std::nullopt;
  const std::vector<std::string_view> fields = algo_procedure_fields(call.procedure);
  std::vector<std::pair<std::string, std::string>> bindings;
  for (const auto& item : call.yield_items) {
    if (std::find(fields.begin(), fields.end(), item.field) == fields.end()) return std::nullopt;
    bindings.emplace_back(item.field, yield_name(item));
  }
  return bindings;
}

}  // namespace

EvalResult<OperatorPtr> plan_procedure_call(const CallClause& call) {
  const std::string& name = call.procedure;
  if (name == "db.labels") return std::make_unique<ShowLabelsOperator>();
  if (name == "db.propertyKeys") return std::make_unique<ShowPropertyKeysOperator>();
  if (name == "db.relationshipTypes") return std::make_unique<ShowRelationshipTypesOperator>();
  if (name == "db.schema.visualization") return std::make_unique<SchemaVisualizationOperator>();
  if (name == kVectorQuery) return plan_vector_query(call);
  // Algorithm names are checked when the procedure runs.
  if (name.starts_with("algo.")) {
    return make_algo_procedure(name, call.arguments, {.bindings = std::nullopt, .node_references = true});
  }
  if (name.starts_with("test.")) {
    return std::make_unique<MockProcedureOperator>(name, call.arguments, mock_procedure_columns(call));
  }
  return refuse("Unknown procedure: " + name);
}

std::vector<std::string> yield_names(const CallClause& call) {
  std::vector<std::string> names;
  names.reserve(call.yield_items.size());
  for (const auto& item : call.yield_items) names.push_back(yield_name(item));
  return names;
}

EvalResult<OperatorPtr> plan_call_rows(const CallClause& call, const std::shared_ptr<SlotLayout>& layout,
                                       bool with_where) {
  assert(layout != nullptr);
  OperatorPtr plan;
  if (auto bindings = algo_yield_bindings(call)) {
    // The algorithm binds the YIELD names itself, nodes as references.
    for (const auto& item : call.yield_items) layout->add(yield_name(item));
    plan = make_algo_procedure(call.procedure, call.arguments,
                               {.bindings = std::move(bindings), .node_references = true});
  } else {
    auto procedure = plan_procedure_call(call);
    if (!procedure) return procedure;
    plan = std::move(*procedure);
    // The vector search binds the YIELD names itself; the other procedures
    // bind their fields, which the YIELD items rename and select.
    if (!call.yield_items.empty() && call.procedure != kVectorQuery) {
      std::vector<ProjectOperator::Item> items;
      for (const auto& item : call.yield_items) {
        items.push_back({Expression::variable(item.field), yield_name(item)});
        layout->add(yield_name(item));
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
