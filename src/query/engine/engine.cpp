#include "query/engine/engine.h"

#include <chrono>

#include "query/engine/executor.h"
#include "query/engine/parse_cache.h"
#include "query/parser/parse_query.h"

namespace kestravel {

std::string EngineError::to_string() const {
  return std::visit([](const auto& error) { return error.to_string(); }, error_);
}

QueryEngine::QueryEngine() : QueryEngine(&monotonic_now) {}

QueryEngine::QueryEngine(MonotonicClock clock)
    : cache_(std::make_unique<ParseCache>(kParseCacheCapacity)), clock_(clock) {}

QueryEngine::~QueryEngine() = default;

size_t QueryEngine::cached_statements() const { return cache_->size(); }

bool QueryEngine::is_cached(std::string_view statement) const {
  return cache_->contains(parse_cache_key(statement));
}

std::expected<std::shared_ptr<const ParsedQuery>, ParseError> QueryEngine::parse_shared(
    std::string_view statement) const {
  std::string key = parse_cache_key(statement);
  if (auto hit = cache_->lookup(key)) return hit;
  // Parsed without the lock, from the statement's own text.
  auto parsed = parse_query(statement);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto tree = std::make_shared<const ParsedQuery>(std::move(*parsed));
  cache_->insert(std::move(key), tree);
  return tree;
}

std::expected<ParsedQuery, ParseError> QueryEngine::parse_cached(std::string_view statement) const {
  auto tree = parse_shared(statement);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return **tree;
}

EngineResult<ExecutionResult> QueryEngine::execute(std::string_view query,
                                                   const GraphStore& store) const {
  return execute_script(query, store, PropertyMap{});
}

EngineResult<ExecutionResult> QueryEngine::execute_mut(std::string_view query, GraphStore& store,
                                                       std::string_view graph) const {
  return execute_script_mut(query, store, graph, PropertyMap{});
}

EngineResult<ExecutionResult> QueryEngine::execute_script(std::string_view script,
                                                          const GraphStore& store,
                                                          const PropertyMap& params,
                                                          RowSink* sink) const {
  return execute_script(parse_script(script), store, params, sink);
}

EngineResult<ExecutionResult> QueryEngine::execute_script_mut(std::string_view script,
                                                              GraphStore& store,
                                                              std::string_view graph,
                                                              const PropertyMap& params) const {
  return execute_script_mut(parse_script(script), store, graph, params);
}

EngineResult<ExecutionResult> QueryEngine::execute_script(const ParsedScript& script, const GraphStore& store,
                                                          const PropertyMap& params, RowSink* sink) const {
  return run_statements(script, [&](const ParsedQuery& tree) {
    QueryExecutor executor(store, clock_);
    executor.with_planner(planner_);
    executor.with_row_sink(sink);
    if (!params.empty()) executor.with_params(params);
    // The deadline counts from the moment the executor is made: parameter
    // substitution and planning use up time from it.
    executor.with_timeout(std::chrono::seconds(timeout_secs()));
    return executor.execute(tree);
  });
}

EngineResult<ExecutionResult> QueryEngine::execute_script_mut(const ParsedScript& script, GraphStore& store,
                                                              std::string_view graph,
                                                              const PropertyMap& params) const {
  return run_statements(script, [&](const ParsedQuery& tree) {
    MutQueryExecutor executor(store, std::string(graph));
    executor.with_planner(planner_);
    if (!params.empty()) executor.with_params(params);
    return executor.execute(tree);
  });
}

ParsedScript QueryEngine::parse_script(std::string_view script) const {
  const std::string text = strip_comments(script);
  ParsedScript parsed;
  for (std::string_view statement : split_statements(text)) {
    auto tree = parse_shared(statement);
    if (!tree) {
      parsed.failure = std::move(tree.error());
      break;
    }
    parsed.statements.push_back(std::move(*tree));
  }
  return parsed;
}

template <typename Run>
EngineResult<ExecutionResult> QueryEngine::run_statements(const ParsedScript& script, Run&& run) const {
  ExecutionResult current;
  for (const std::shared_ptr<const ParsedQuery>& tree : script.statements) {
    EvalResult<ExecutionResult> result = run(*tree);
    if (!result) return std::unexpected(EngineError(std::move(result.error())));
    current = std::move(*result);
  }
  if (script.failure) return std::unexpected(EngineError(*script.failure));
  return current;
}

}  // namespace kestravel
