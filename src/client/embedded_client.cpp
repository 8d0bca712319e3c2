/*
 * Runs Cypher text and whole-graph operations against one in-process store, turning engine rows
 * into client records and engine failures into SdkError values. The query overloads narrow down to
 * run or query_readonly_with_values, which parse first, ask script_writes, and only then take a
 * lock: through run_read for reading scripts, through write_call for writing ones. explain and
 * profile reach run_read by way of run_marked. These paths hold a SharedGraph::Call from before
 * the parse until they return. status, schema and delete_graph skip the engine and hand read_call
 * or write_call a callable that gets the store.
 */
#include "client/embedded_client.h"

#include <map>
#include <new>

#include "client/classification.h"
#include "client/conversion.h"
#include "client/graph_call.h"
#include "query/grammar/shown_text.h"

namespace kestravel {

namespace {

std::unexpected<SdkError> engine_failure(const EngineError& error) {
  // Memory that ran out is told apart (the Python module raises
  // MemoryError for it).
  if (const ExecutionError* e = error.execution_error(); e && e->kind() == ExecutionError::Kind::OutOfMemory) {
    // The engine's own text is dropped here; the message is the fixed one that out_of_memory_in
    // picks for queries.
    return std::unexpected(SdkError::out_of_memory_in(SdkError::Kind::Query));
  }
  return std::unexpected(SdkError::query(error.to_string()));
}

// One "  :{} ({})" line per entry, under the heading, when there is any.
void append_counts(std::string& out, std::string_view heading,
                   const std::map<std::string, uint64_t, std::less<>>& counts) {
  if (counts.empty()) return;
  // The text so far ends without a line feed, so each line brings its own in front. Counts of
  // {"Person": 2} under "Node labels:" append a line feed, the heading, another line feed and "
  // :Person (2)".
  out += '\n';
  out += heading;
  for (const auto& [name, count] : counts) {
    out += "\n  :";
    out += name;
    out += " (";
    out += std::to_string(count);
    out += ')';
  }
}

}  // namespace

SdkResult<void> EmbeddedClient::check_graph(std::string_view graph) {
  if (graph == kDefaultGraphName) return {};
  return std::unexpected(SdkError::query("Graph '" + shown_text(graph) +
                                         "' not found: the embedded client has only the graph '" +
                                         std::string(kDefaultGraphName) + "'"));
}

EmbeddedClient::EmbeddedClient() : EmbeddedClient(std::make_shared<SharedGraph>(), &monotonic_now) {}

EmbeddedClient::EmbeddedClient(MonotonicClock clock) : EmbeddedClient(std::make_shared<SharedGraph>(), clock) {}

// The bases are initialized before the members, so they copy the handle while the parameter still
// holds it; only graph_, which comes after them, may move it away. Moving it in a base initializer
// would leave the later ones a null store.
EmbeddedClient::EmbeddedClient(std::shared_ptr<SharedGraph> graph, MonotonicClock clock)
    : AlgorithmExt(graph), VectorExt(graph), graph_(std::move(graph)), engine_(clock), clock_(clock) {}

SdkResult<QueryResult> EmbeddedClient::run_read(const ParsedScript& script,
                                                const PropertyMap& params) const {
  // A read waits for a write at most as long as it may run.
  const WaitDeadline deadline{clock_() + std::chrono::seconds(engine_.timeout_secs()), clock_};
  // Callers hold a SharedGraph::Call and run this inside out_of_memory_as_error. The deadline is
  // an absolute time fixed before the wait starts: with the clock at 100 s and a timeout of 30 s,
  // waiting for the lock ends at 130 s.
  return read_call(
      *graph_, SdkError::Kind::Query,
      [&](const GraphStore& store) -> SdkResult<QueryResult> {
        // The rows are converted as they are made, batch by batch.
        QueryResultBuilder builder(store);
        // The builder is the row sink, so the rows are taken from it and `result` is looked at
        // only for failure. When the script fails midway, the rows converted so far go away with
        // the builder.
        auto result = engine_.execute_script(script, store, params, &builder);
        if (!result) return engine_failure(result.error());
        return builder.take();
      },
      &deadline);
}

SdkResult<QueryResult> EmbeddedClient::run(std::string_view graph, std::string_view cypher,
                                           const PropertyMap& params) const {
  // The call counts from before the parse: the engine's caches have locks
  // of their own (see SharedGraph, Fork).
  const SharedGraph::Call call = graph_->enter();
  if (graph_->inherited_busy()) return std::unexpected(inherited_busy_refusal(SdkError::Kind::Query));
  // The parse too runs out of memory as a statement does: nothing ran.
  return out_of_memory_as_error(SdkError::Kind::Query, [&]() -> SdkResult<QueryResult> {
    // The shared pointer keeps the parsed trees alive until the call ends, whatever the engine
    // does with its own copy of the handle.
    const std::shared_ptr<const ParsedScript> script = engine_.shared_script(cypher);
    if (auto known = check_graph(graph); !known) return std::unexpected(std::move(known.error()));
    // This choice fixes the lock mode for the whole script: one writing statement puts its reading
    // statements under the exclusive lock as well.
    if (!script_writes(*script)) return run_read(*script, params);
    return write_call(*graph_, SdkError::Kind::Query, [&](GraphStore& store) -> SdkResult<QueryResult> {
      auto result = engine_.execute_script_mut(*script, store, graph, params);
      if (!result) return engine_failure(result.error());
      // The statements are done and keep their changes: memory that runs
      // out now says so.
      try {
        // Conversion looks up referenced nodes and relationships in the store, so it has to happen
        // before write_call returns and lets the lock go.
        return to_query_result(*result, store);
      } catch (const std::bad_alloc&) {
        // Caught inside the callable so that the exception does not reach the wrapper around the
        // whole call, which answers for statements that ran out of memory. A caller must be able
        // to tell that the changes were made, or it might run the script a second time.
        return std::unexpected(SdkError::result_out_of_memory());
      }
    });
  });
}

SdkResult<QueryResult> EmbeddedClient::query(std::string_view graph, std::string_view cypher) {
  return run(graph, cypher, PropertyMap{});
}

SdkResult<QueryResult> EmbeddedClient::query_with_params(std::string_view graph,
                                                         std::string_view cypher,
                                                         JsonParams params) {
  // Only the parameters change form here, and the JSON is converted before any lock is requested.
  return query_with_values(graph, cypher, convert_params(params));
}

// This override must stay: the GraphClient version turns the values into JSON and calls
// query_with_params, which here calls query_with_values again, so without it the two would call
// each other without end.
SdkResult<QueryResult> EmbeddedClient::query_with_values(std::string_view graph, std::string_view cypher,
                                                         const PropertyMap& params) {
  return run(graph, cypher, params);
}

SdkResult<QueryResult> EmbeddedClient::query_readonly(std::string_view graph,
                                                      std::string_view cypher) {
  return query_readonly_with_params(graph, cypher, JsonParams{});
}

SdkResult<QueryResult> EmbeddedClient::query_readonly_with_params(std::string_view graph,
                                                                  std::string_view cypher,
                                                                  JsonParams params) {
  return query_readonly_with_values(graph, cypher, convert_params(params));
}

// Needed for the same reason as query_with_values: the base version would lead back here through
// query_readonly_with_params.
SdkResult<QueryResult> EmbeddedClient::query_readonly_with_values(std::string_view graph, std::string_view cypher,
                                                                  const PropertyMap& params) {
  if (auto known = check_graph(graph); !known) return std::unexpected(std::move(known.error()));
  const SharedGraph::Call call = graph_->enter();
  if (graph_->inherited_busy()) return std::unexpected(inherited_busy_refusal(SdkError::Kind::Query));
  return out_of_memory_as_error(SdkError::Kind::Query, [&]() -> SdkResult<QueryResult> {
    const std::shared_ptr<const ParsedScript> script = engine_.shared_script(cypher);
    if (script_writes(*script)) {
      // Refused from the parsed trees alone, so a writing text never waits for the lock.
      return std::unexpected(SdkError::engine(SdkError::Kind::Query, read_only_refusal()));
    }
    // The read path refuses whatever writes the parse did not show.
    return run_read(*script, params);
  });
}

SdkResult<QueryResult> EmbeddedClient::run_marked(std::string_view graph, std::string_view cypher,
                                                  std::string_view word) const {
  if (auto known = check_graph(graph); !known) return std::unexpected(std::move(known.error()));
  const SharedGraph::Call call = graph_->enter();
  if (graph_->inherited_busy()) return std::unexpected(inherited_busy_refusal(SdkError::Kind::Query));
  return out_of_memory_as_error(SdkError::Kind::Query, [&]() -> SdkResult<QueryResult> {
    // The word becomes part of the text before parsing, so the engine sees a marked statement and
    // run_read needs no mode of its own.
    const ParsedScript script = engine_.parse_script(mark_statement(cypher, word));
    // A profile runs the statement: it takes only statements that read.
    if (word == kProfileWord && script_writes(script)) {
      // EXPLAIN of a writing script passes this test and goes on to run_read, since it only shows
      // the plan.
      return std::unexpected(SdkError::query(std::string(kProfileRefusal)));
    }
    return run_read(script, PropertyMap{});
  });
}

SdkResult<QueryResult> EmbeddedClient::explain(std::string_view graph, std::string_view cypher) {
  return run_marked(graph, cypher, kExplainWord);
}

SdkResult<QueryResult> EmbeddedClient::profile(std::string_view graph, std::string_view cypher) {
  return run_marked(graph, cypher, kProfileWord);
}

SdkResult<ServerStatus> EmbeddedClient::status(std::string_view graph) {
  if (auto known = check_graph(graph); !known) return std::unexpected(std::move(known.error()));
  // Both counts are read under one hold of the shared lock, so no write can fall between them.
  auto storage = read_call(*graph_, SdkError::Kind::Query, [](const GraphStore& store) {
    return StorageStats{store.node_count(), store.edge_count()};
  });
  if (!storage) return std::unexpected(std::move(storage.error()));
  return ServerStatus{"healthy", std::string(kClientVersion), *storage};
}

SdkResult<std::string> EmbeddedClient::ping() { return std::string("PONG"); }

SdkResult<std::string> EmbeddedClient::schema(std::string_view graph) {
  if (auto known = check_graph(graph); !known) return std::unexpected(std::move(known.error()));
  return read_call(*graph_, SdkError::Kind::Query, [](const GraphStore& store) {
    std::map<std::string, uint64_t, std::less<>> labels;
    for (const Node* node : store.all_nodes()) {
      // A node counts once under each of its labels, so the label counts may add up to more than
      // the node total: a single node with labels A and B gives "Nodes: 1", "A (1)" and "B (1)".
      // The ordered maps also supply the sorted order in which append_counts prints.
      for (const auto& label : node->labels()) ++labels[std::string(label)];
    }
    std::map<std::string, uint64_t, std::less<>> types;
    for (const Edge* edge : store.all_edges()) ++types[edge->edge_type.name()];
    std::string out = "Nodes: " + std::to_string(store.node_count()) +
                      "\nEdges: " + std::to_string(store.edge_count());
    append_counts(out, "Node labels:", labels);
    append_counts(out, "Edge types:", types);
    return out;
  });
}

SdkResult<void> EmbeddedClient::delete_graph(std::string_view graph) {
  if (auto known = check_graph(graph); !known) return known;
  // The store is emptied in place, not replaced, because the algorithm and vector bases and any
  // handle given out by graph() share this same object.
  return write_call(*graph_, SdkError::Kind::Query, [](GraphStore& store) { store.clear(); });
}

SdkResult<std::vector<std::string>> EmbeddedClient::list_graphs() {
  return std::vector<std::string>{std::string(kDefaultGraphName)};
}

}  // namespace kestravel
