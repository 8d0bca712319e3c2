// EmbeddedClient: the whole database in the caller's process. One
// GraphStore behind one reader-writer lock (SharedGraph) and one
// QueryEngine; the GraphClient operations, plus the algorithm and vector
// operations (AlgorithmExt, VectorExt) over the same store and lock.
//
// Lock modes. A query whose text writes (script_writes: decided from the
// parsed statements) and delete_graph hold the lock exclusively; reading
// queries, query_readonly, explain, profile, status, schema and the
// algorithm and vector operations hold it shared, side by side. The text is
// parsed once (QueryEngine::parse_script, through the engine's parse cache)
// and classified before the lock is requested, and the same trees run; the
// lock is let go after the result record is built (or the engine's error
// rendered). Parameters are converted before it is requested too. ping and
// list_graphs take no lock.
//
// There is one graph per client, named "default". Every operation with a
// graph argument refuses any other name, before anything runs, with
// SdkError::Query "Graph '{}' not found: the embedded client has only the
// graph 'default'", the name cut as every echo in an error is (shown_text,
// query/grammar/shown_text.h).
//
// Every engine failure comes back as SdkError::Query carrying the engine
// error's full text ("Query error: Parse error: ..."). Nothing is rolled
// back: statements of a script that ran before a failing one keep their
// changes.
//
// The client is used through a shared reference by any number of threads;
// everything an operation does runs on the calling thread. An operation run
// with a cancel flag in the thread's stop cell (CallCancelScope; the Python
// module runs every call so) stops once the flag is set, also while it
// waits for the lock: queries fail with SdkError::Query holding the
// engine's "Query cancelled", page_rank returns the scores of the
// iterations done, and an operation stopped before it had the lock fails
// with an error of its kind carrying "Runtime error: Query cancelled". A
// read waits for the lock at most the read timeout (timeout_secs): then it
// fails with the deadline's "Query timed out" (query_timed_out).
// Records handed back are independent copies.
//
// In a child made by fork() while a call of the client was in progress on
// another thread, every operation is refused (kInheritedBusyRefusal,
// client/graph_call.h); without one, the client works on in the child.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/algorithm_ext.h"
#include "client/graph_client.h"
#include "client/shared_graph.h"
#include "client/vector_ext.h"
#include "graph/property.h"
#include "query/engine/engine.h"

namespace kestravel {

// The name of the one graph of an embedded client.
inline constexpr std::string_view kDefaultGraphName = "default";

class EmbeddedClient final : public GraphClient, public AlgorithmExt, public VectorExt {
 public:
  // An empty store and a new engine.
  EmbeddedClient();
  // Tests: reads the time for the read path's deadlines, and for a read's
  // wait for the lock, from `clock`.
  explicit EmbeddedClient(MonotonicClock clock);
  EmbeddedClient(const EmbeddedClient&) = delete;
  EmbeddedClient& operator=(const EmbeddedClient&) = delete;

  SdkResult<QueryResult> query(std::string_view graph, std::string_view cypher) override;
  SdkResult<QueryResult> query_with_params(std::string_view graph, std::string_view cypher,
                                           JsonParams params) override;
  // Refuses a writing text ("Read-only query refused: the statement changes
  // the graph") before anything runs, and runs the rest on the read path.
  SdkResult<QueryResult> query_readonly(std::string_view graph, std::string_view cypher) override;
  SdkResult<QueryResult> query_readonly_with_params(std::string_view graph,
                                                    std::string_view cypher,
                                                    JsonParams params) override;
  // The values go to the engine as they are: no JSON on the way.
  SdkResult<QueryResult> query_with_values(std::string_view graph, std::string_view cypher,
                                           const PropertyMap& params) override;
  SdkResult<QueryResult> query_readonly_with_values(std::string_view graph, std::string_view cypher,
                                                    const PropertyMap& params) override;
  // Always on the read path: EXPLAIN of a writing statement shows its plan
  // and changes nothing; PROFILE of one is refused before anything runs
  // (kProfileRefusal), or by the read path for a write the text does not
  // show (kReadOnlyRefusal).
  SdkResult<QueryResult> explain(std::string_view graph, std::string_view cypher) override;
  SdkResult<QueryResult> profile(std::string_view graph, std::string_view cypher) override;
  // "healthy", kClientVersion, and the store's node and relationship counts.
  SdkResult<ServerStatus> status(std::string_view graph) override;
  SdkResult<std::string> ping() override;
  // "Nodes: {}" and "Edges: {}", then "Node labels:" with one "  :{} ({})"
  // line per label and count and "Edge types:" likewise, each section only
  // when it has an entry; lines joined by line feeds, none at the end.
  // Labels and types in byte order of their texts.
  SdkResult<std::string> schema(std::string_view graph) override;
  // Empties the store (records, indexes, constraints, vector indexes; ids
  // restart at 1); the parse cache stays.
  SdkResult<void> delete_graph(std::string_view graph) override;
  // {"default"}.
  SdkResult<std::vector<std::string>> list_graphs() override;

  // Nothing for "default"; the refusal above for any other name.
  static SdkResult<void> check_graph(std::string_view graph);

  // The store and its lock, for callers that read the store directly under
  // the same discipline (and for tests), and the engine. Both references are
  // valid for the client's life; a copy of the handle keeps the store alive
  // beyond it.
  const std::shared_ptr<SharedGraph>& graph() const { return graph_; }
  const QueryEngine& engine() const { return engine_; }

 private:
  // The operation sets share the one store and lock.
  EmbeddedClient(std::shared_ptr<SharedGraph> graph, MonotonicClock clock);
  // Parses the text once, runs it on the path its classification
  // (script_writes) chose, under the matching lock, and converts the result
  // before the lock goes.
  SdkResult<QueryResult> run(std::string_view graph, std::string_view cypher, const PropertyMap& params) const;
  // The read path, under the shared lock: waits for it at most the read
  // timeout.
  SdkResult<QueryResult> run_read(const ParsedScript& script, const PropertyMap& params) const;
  // explain and profile: the text marked with `word`, on the read path.
  SdkResult<QueryResult> run_marked(std::string_view graph, std::string_view cypher, std::string_view word) const;

  std::shared_ptr<SharedGraph> graph_;
  QueryEngine engine_;
  MonotonicClock clock_;
};

}  // namespace kestravel
