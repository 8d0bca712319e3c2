// The entry of the query pipeline: text in, the last statement's rows out.
//
//   QueryEngine engine;
//   auto r = engine.execute("MATCH (n) RETURN n; MATCH (m) RETURN m", store);
//   if (!r) return r.error().to_string();   // "Parse error: ...", ...
//
// A text is one or more statements. The engine removes comments
// (strip_comments), cuts the text at semicolons outside quotes
// (split_statements), takes each statement's syntax tree from its parse cache
// (parsing on a miss) and runs the statements in order, each with a new
// executor. It returns the result of the last statement; the first statement
// that fails ends the script with its error, and later ones do not run.
// The failing statement itself changes nothing (the write executor takes
// its changes back), but earlier statements of a write script are not
// rolled back: their changes stay. A text without statements gives the
// empty result.
//
// Read path (execute, execute_script): the store is only read; writing
// statements are refused (EXPLAIN of one shows its plan); every statement
// has timeout_secs() seconds from the moment its executor is made. Write
// path (execute_mut, execute_script_mut): the store is changed, the graph
// name goes to every writing pull, and there is no time limit. On both paths
// a cancel flag that the caller put in the thread's stop cell
// (CallCancelScope, query/eval/deadline.h) ends the running
// statement with "Query cancelled". Statements
// are run as written on both paths: the text is never rewritten.
//
// Parse cache: the last text parsed whole (shared_script), then up to
// kParseCacheCapacity syntax trees, least recently used
// evicted first, keyed by the statement with every run of white space
// outside quoted text made one space and the ends trimmed. The cached trees
// never change: statements run from the shared tree, and an executor copies
// it only to write parameters or SKIP/LIMIT counts in. Parse failures are
// not cached. Reading a text (its comments, its splitting, its cache keys,
// its parses) answers the call's stop as running it does: a stop there ends
// the call with the stop's error before any statement runs, and caches
// nothing.
//
// Plan cache: on the read path a statement runs from an operator tree kept
// from its earlier runs (plan_cache.h) when its plan cannot depend on the
// parameters' values: the parameters stay in the tree and are read when it
// runs (QueryExecutor::with_plans). Such a plan is kept per store, schema
// epoch and set of null parameters; results and errors are those of
// planning the statement with its values written in.
//
// Threads: every entry takes the engine const and may be called from several
// threads at once (the client's store lock keeps readers and the writer
// apart). The cache's mutex is held only to look up or insert an entry, never
// while parsing or running. Everything runs on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/property.h"
#include "query/engine/execution_result.h"
#include "query/engine/executor_clock.h"
#include "query/planner/planner_settings.h"
#include "query/parser/ast.h"
#include "query/parser/parse_error.h"

namespace kestravel {

class GraphStore;
class ParseCache;
class StatementPlans;

// The calling thread's stop (query/eval/deadline.h) as a scan of a long
// script text sees it: the bytes the scan passes are counted as steps
// (count_query_steps), one per kBytesPerStep. Once the stop said so, `error`
// holds its error, every later count fails, and the scan gives up with its
// result unfinished (which the caller drops).
class TextScanStop {
 public:
  static constexpr size_t kBytesPerStep = kTextScanBytesPerStep;
  // Counts `bytes` passed; false once stopped.
  bool passed(size_t bytes) {
    if (error_) return false;
    bytes_ += bytes;
    if (bytes_ < kBytesPerStep * 256) return true;
    return count();
  }
  const std::optional<ExecutionError>& error() const { return error_; }

 private:
  bool count();
  size_t bytes_ = 0;
  std::optional<ExecutionError> error_;
};

// The text without its comments. A line comment (// up to the line feed)
// is dropped and its line feed kept; a block comment (/* ... */) becomes one
// space, an unterminated one drops the rest of the text and still leaves the
// space. Slashes inside single- or double-quoted text are kept; inside
// quotes a backslash protects the next character, as split_statements reads
// it, so 'it\'s // x' stays one string.
// With `stop`, the bytes passed are counted for the thread's stop (the
// same for split_statements and parse_cache_key).
std::string strip_comments(std::string_view text, TextScanStop* stop = nullptr);

// The statements of a comment-free text: cut at semicolons outside quotes,
// each trimmed of white space, empty ones left out. A backslash protects the
// next byte everywhere. The views point into `text` and are valid as long as
// it is.
std::vector<std::string_view> split_statements(std::string_view text, TextScanStop* stop = nullptr);

// The parse cache key of a statement: every run of white space outside quoted
// text ('...', "..." with backslash escapes, `...`) made one space, the ends
// trimmed; quoted text copied unchanged.
std::string parse_cache_key(std::string_view statement, TextScanStop* stop = nullptr);

// Unicode White_Space, for code point cp.
bool is_white_space(char32_t cp);
// The text without the white space at both ends: a view into `text`, valid
// as long as it is. With `stop`, the white space passed is counted as the
// scans above count their bytes; once stopped, the result is empty.
std::string_view trim_white_space(std::string_view text, TextScanStop* stop = nullptr);

// A text's statements, split and parsed as the engine runs them: the shared
// trees of the statements up to the first that does not parse, then that
// one's error (the statements after it are not parsed: they never run). A
// text without statements has neither.
struct ParsedScript {
  std::vector<std::shared_ptr<const ParsedQuery>> statements;
  // The plans kept for each statement, beside `statements` (nullptr: none
  // are kept for it).
  std::vector<std::shared_ptr<StatementPlans>> plans;
  std::optional<ParseError> failure;
  // The call's stop ended the reading of the text (its comments, its
  // splitting, a parse): the stop's error ("Query cancelled", "Query timed
  // out"); none of the script's statements runs.
  std::optional<ExecutionError> stopped;
};

class QueryEngine {
 public:
  static constexpr size_t kParseCacheCapacity = 1024;
  static constexpr uint64_t kTimeoutSecs = 45;

  QueryEngine();
  // Tests: reads the time for the read path's deadlines from `clock`.
  explicit QueryEngine(MonotonicClock clock);
  ~QueryEngine();
  QueryEngine(const QueryEngine&) = delete;
  QueryEngine& operator=(const QueryEngine&) = delete;

  // execute_script / execute_script_mut without parameters.
  EngineResult<ExecutionResult> execute(std::string_view query, const GraphStore& store) const;
  EngineResult<ExecutionResult> execute_mut(std::string_view query, GraphStore& store,
                                            std::string_view graph) const;

  // The read path: the result of the script's last statement, or the first
  // error. With a sink, every statement's rows go to the sink
  // (QueryExecutor::with_row_sink) and the result holds the last
  // statement's columns only; after an error the sink's rows are to be
  // dropped.
  EngineResult<ExecutionResult> execute_script(std::string_view script, const GraphStore& store,
                                               const PropertyMap& params, RowSink* sink = nullptr) const;
  // The write path: as execute_script, changing the store.
  EngineResult<ExecutionResult> execute_script_mut(std::string_view script, GraphStore& store,
                                                   std::string_view graph,
                                                   const PropertyMap& params) const;
  // The same two paths for a text already parsed by parse_script (which a
  // caller that looks at the trees first, to classify the text, parses
  // once): the statements run in order, then the parse failure, if any, is
  // the error.
  EngineResult<ExecutionResult> execute_script(const ParsedScript& script, const GraphStore& store,
                                               const PropertyMap& params, RowSink* sink = nullptr) const;
  EngineResult<ExecutionResult> execute_script_mut(const ParsedScript& script, GraphStore& store,
                                                   std::string_view graph,
                                                   const PropertyMap& params) const;

  // The text's statements: comments stripped, split, each from the parse
  // cache or parsed (and then cached).
  ParsedScript parse_script(std::string_view script) const;
  // parse_script's answer, shared: the last text parsed without failure
  // (up to kLastScriptBytes) is kept with its script, so the same text
  // again, a statement run in a loop, costs one comparison.
  std::shared_ptr<const ParsedScript> shared_script(std::string_view script) const;
  static constexpr size_t kLastScriptBytes = 4096;

  // The statement's syntax tree, from the cache or parsed (and then cached),
  // or the parse error. The tree is shared with the cache and never changes.
  // The parse answers the calling thread's stop (query/eval/deadline.h): a
  // parse it stopped fails with ParseError::stopped_reading() and is not
  // cached, so the text is parsed again on its next use.
  std::expected<std::shared_ptr<const ParsedQuery>, ParseError> parse_shared(std::string_view statement) const;
  // parse_shared's tree and the plans kept for the statement.
  struct SharedStatement {
    std::shared_ptr<const ParsedQuery> tree;
    std::shared_ptr<StatementPlans> plans;
  };
  std::expected<SharedStatement, ParseError> parse_statement(std::string_view statement) const;
  // A copy of parse_shared's tree, which the caller may change.
  std::expected<ParsedQuery, ParseError> parse_cached(std::string_view statement) const;

  // The planner settings of the executors the engine makes (the heuristic
  // planner unless changed); for tools and benchmarks that compare planners.
  void set_planner(const Planner& planner) { planner_ = planner; }

  // Seconds each read-path statement may take.
  uint64_t timeout_secs() const { return kTimeoutSecs; }
  // Entries in the parse cache; for tests.
  size_t cached_statements() const;
  // True when the statement's key is in the parse cache; does not change the
  // order of use. For tests.
  bool is_cached(std::string_view statement) const;

 private:
  // Runs each statement of the parsed script with
  // run(tree, plans) -> EvalResult<ExecutionResult>, in order, stopping at
  // the first error; then the parse failure, if any.
  template <typename Run>
  EngineResult<ExecutionResult> run_statements(const ParsedScript& script, Run&& run) const;

  std::unique_ptr<ParseCache> cache_;
  struct LastScript;
  std::unique_ptr<LastScript> last_;
  MonotonicClock clock_;
  Planner planner_;
};

}  // namespace kestravel
