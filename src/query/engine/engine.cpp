#include "query/engine/engine.h"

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

std::expected<ParsedQuery, ParseError> QueryEngine::parse_cached(std::string_view statement) const {
  std::string key = parse_cache_key(statement);
  if (auto hit = cache_->lookup(key)) return std::move(*hit);
  // Parsed without the lock, from the statement's own text.
  auto parsed = parse_query(statement);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  cache_->insert(std::move(key), *parsed);
  return parsed;
}

EngineResult<ExecutionResult> QueryEngine::execute(std::string_view query,
                                                   const GraphStore& store) const {
  return execute_script(query, store, PropertyMap{});
}

EngineResult<ExecutionResult> QueryEngine::execute_mut(std::string_view query, GraphStore& store,
                                                       std::string_view graph) const {
  return execute_script_mut(query, store, graph, PropertyMap{});
}

EngineResult<ExecutionResult> QueryEngine::execute_script(std::string_view, const GraphStore&,
                                                          const PropertyMap&) const {
  return std::unexpected(ExecutionError::runtime("Query execution is not available yet"));
}

EngineResult<ExecutionResult> QueryEngine::execute_script_mut(std::string_view, GraphStore&,
                                                              std::string_view,
                                                              const PropertyMap&) const {
  return std::unexpected(ExecutionError::runtime("Query execution is not available yet"));
}

}  // namespace kestravel
