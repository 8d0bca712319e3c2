/*
 * Takes a script from text to the result of its last statement. The text is stripped of comments,
 * split and turned into shared syntax trees, through a cache keyed by the normalised statement;
 * one loop then runs the trees in order, and the read and write paths differ only in the executor
 * they give that loop. Stops, parse failures, execution errors and exhausted memory all come back
 * as error values from the execute calls. The state shared between calls is the parse cache and
 * the last script kept whole, which has its own mutex.
 */
#include "query/engine/engine.h"

#include <chrono>
#include <mutex>
#include <new>

#include "query/engine/executor.h"
#include "query/engine/parse_cache.h"
#include "query/eval/deadline.h"
#include "query/parser/parse_query.h"

namespace kestravel {

std::string EngineError::to_string() const {
  return std::visit([](const auto& error) { return error.to_string(); }, error_);
}

QueryEngine::QueryEngine() : QueryEngine(&monotonic_now) {}

// The mutex guards both fields, which change together: `text` is the exact source that `script`
// was parsed from.
struct QueryEngine::LastScript {
  std::mutex mutex;
  std::string text;
  std::shared_ptr<const ParsedScript> script;  // null: none kept
};

QueryEngine::QueryEngine(MonotonicClock clock)
    : cache_(std::make_unique<ParseCache>(kParseCacheCapacity)),
      last_(std::make_unique<LastScript>()),
      clock_(clock) {}

// Defined here because the header only declares ParseCache and LastScript, and unique_ptr needs
// the complete types to delete them.
QueryEngine::~QueryEngine() = default;

size_t QueryEngine::cached_statements() const { return cache_->size(); }

bool QueryEngine::is_cached(std::string_view statement) const {
  return cache_->contains(parse_cache_key(statement));
}

std::expected<QueryEngine::SharedStatement, ParseError> QueryEngine::parse_statement(
    std::string_view statement) const {
  TextScanStop scan;
  std::string key = parse_cache_key(statement, &scan);
  // A stopped scan leaves the key unfinished, so it must be dropped before it can be looked up or
  // stored.
  if (scan.error()) return std::unexpected(ParseError::stopped_reading());
  if (ParseCache::Cached hit = cache_->find(key); hit.tree) {
    return SharedStatement{std::move(hit.tree), std::move(hit.plans)};
  }
  // Parsed without the lock, from the statement's own text. A parse its
  // stop ended, as every failed one, is not cached.
  auto parsed = parse_query(statement, query_stop_callback());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // No lock spans the lookup and this insert, so two threads that miss on the same statement may
  // both parse it. The answer is built from what insert returns, not from the local tree.
  ParseCache::Cached stored =
      cache_->insert(std::move(key), std::make_shared<const ParsedQuery>(std::move(*parsed)));
  return SharedStatement{std::move(stored.tree), std::move(stored.plans)};
}

std::expected<std::shared_ptr<const ParsedQuery>, ParseError> QueryEngine::parse_shared(
    std::string_view statement) const {
  auto parsed = parse_statement(statement);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(parsed->tree);
}

std::expected<ParsedQuery, ParseError> QueryEngine::parse_cached(std::string_view statement) const {
  auto tree = parse_shared(statement);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // The first star opens the expected, the second the shared pointer; the tree is copied, so the
  // caller's changes do not reach the cached one.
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

namespace {

// Memory that runs out while a script is read or run comes back as the
// OutOfMemory error (a statement that was running took itself back).
template <typename Run>
EngineResult<ExecutionResult> out_of_memory_as_error(Run&& run) {
  // Only std::bad_alloc is turned into an error value; any other exception passes through to the
  // caller.
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return std::unexpected(EngineError(ExecutionError::out_of_memory()));
  }
}

// Parameters nest no deeper than the values statements build
// (kMaxValueNesting): a deeper one is refused before any statement runs.
EngineResult<void> parameters_within_nesting(const PropertyMap& params) {
  for (const auto& [name, value] : params) {
    // A value nested exactly kMaxValueNesting deep still passes.
    if (value.nesting() > kMaxValueNesting) return std::unexpected(EngineError(nesting_refusal().error()));
  }
  return {};
}

}  // namespace

EngineResult<ExecutionResult> QueryEngine::execute_script(std::string_view script,
                                                          const GraphStore& store,
                                                          const PropertyMap& params,
                                                          RowSink* sink) const {
  // parse_script is called inside the lambda so that memory running out during the parse is caught
  // too; the guard in run_statements covers only the run.
  return out_of_memory_as_error([&] { return execute_script(parse_script(script), store, params, sink); });
}

EngineResult<ExecutionResult> QueryEngine::execute_script_mut(std::string_view script,
                                                              GraphStore& store,
                                                              std::string_view graph,
                                                              const PropertyMap& params) const {
  return out_of_memory_as_error([&] { return execute_script_mut(parse_script(script), store, graph, params); });
}

EngineResult<ExecutionResult> QueryEngine::execute_script(const ParsedScript& script, const GraphStore& store,
                                                          const PropertyMap& params, RowSink* sink) const {
  if (auto within = parameters_within_nesting(params); !within) return std::unexpected(std::move(within.error()));
  // The lambda is called once per statement, so each gets a new executor and its own time limit:
  // three statements may take up to 3 * 45 = 135 seconds together.
  return run_statements(script, [&](const ParsedQuery& tree, StatementPlans* plans) {
    QueryExecutor executor(store, clock_);
    executor.with_planner(planner_);
    executor.with_row_sink(sink);
    executor.with_plans(plans);
    if (!params.empty()) executor.with_params_of(params);
    // The deadline counts from the moment the executor is made: parameter
    // substitution and planning use up time from it.
    executor.with_timeout(std::chrono::seconds(timeout_secs()));
    return executor.execute(tree);
  });
}

EngineResult<ExecutionResult> QueryEngine::execute_script_mut(const ParsedScript& script, GraphStore& store,
                                                              std::string_view graph,
                                                              const PropertyMap& params) const {
  if (auto within = parameters_within_nesting(params); !within) return std::unexpected(std::move(within.error()));
  // The kept plans are ignored here, and neither a clock nor a timeout is set.
  return run_statements(script, [&](const ParsedQuery& tree, StatementPlans*) {
    MutQueryExecutor executor(store, std::string(graph));
    executor.with_planner(planner_);
    if (!params.empty()) executor.with_params(params);
    return executor.execute(tree);
  });
}

ParsedScript QueryEngine::parse_script(std::string_view script) const {
  ParsedScript parsed;
  TextScanStop scan;
  // The views in `statements` point into this string, so it has to live until the loop below is
  // done.
  const std::string text = strip_comments(script, &scan);
  const std::vector<std::string_view> statements = split_statements(text, &scan);
  if (scan.error()) {
    parsed.stopped = *scan.error();
    return parsed;
  }
  for (std::string_view statement : statements) {
    auto shared = parse_statement(statement);
    // A stopped parse also arrives as an error, so it is told apart first. Recorded as `failure`,
    // it would let the statements before it run; as `stopped`, it keeps the whole script from
    // running.
    if (!shared && shared.error().stopped) {
      parsed.stopped = stopped_work_error();
      break;
    }
    if (!shared) {
      parsed.failure = std::move(shared.error());
      break;
    }
    // Both lists grow together, so that index i names the same statement in each.
    parsed.statements.push_back(std::move(shared->tree));
    parsed.plans.push_back(std::move(shared->plans));
  }
  return parsed;
}

std::shared_ptr<const ParsedScript> QueryEngine::shared_script(std::string_view script) const {
  {
    // The lock covers the comparison and the copy of the pointer, not the parse. The returned copy
    // keeps its script alive even if another thread replaces the kept one. The match is byte for
    // byte: one extra space is a miss here, though its statements may still hit the parse cache.
    std::lock_guard lock(last_->mutex);
    if (last_->script != nullptr && last_->text == script) return last_->script;
  }
  auto parsed = std::make_shared<const ParsedScript>(parse_script(script));
  if (!parsed->failure && !parsed->stopped && script.size() <= kLastScriptBytes) {
    std::lock_guard lock(last_->mutex);
    // The text goes first because assigning it may throw when memory runs out, which leaves the
    // old pair intact; assigning the pointer cannot throw.
    last_->text.assign(script);
    last_->script = parsed;
  }
  return parsed;
}

template <typename Run>
EngineResult<ExecutionResult> QueryEngine::run_statements(const ParsedScript& script, Run&& run) const {
  return out_of_memory_as_error([&]() -> EngineResult<ExecutionResult> {
    // Checked before the loop because a stopped script may still list the statements parsed before
    // the stop.
    if (script.stopped) return std::unexpected(EngineError(*script.stopped));
    ExecutionResult current;
    for (size_t i = 0; i < script.statements.size(); ++i) {
      // `plans` may be shorter than `statements`, or hold null; either way the statement runs
      // without kept plans.
      StatementPlans* plans = i < script.plans.size() ? script.plans[i].get() : nullptr;
      EvalResult<ExecutionResult> result = run(*script.statements[i], plans);
      if (!result) return std::unexpected(EngineError(std::move(result.error())));
      // Each result replaces the one before, so only the last statement's is returned; with no
      // statements the default one is.
      current = std::move(*result);
    }
    // Reported only after the loop: in "A; B; C" where C does not parse, A and B run first, and an
    // execution error in either is returned instead. The error is copied because the script is
    // const and may be shared.
    if (script.failure) return std::unexpected(EngineError(*script.failure));
    return current;
  });
}

}  // namespace kestravel
