// The client library's result records: QueryResult (rows, with the nodes and
// relationships met in them), SdkNode, SdkEdge, ServerStatus and
// StorageStats, their JSON forms (the remote protocol's bodies) and the
// readers that decode them from JSON text.
//
// Records are plain values: built once, handed to the caller by value, no
// sharing. JSON values are nlohmann::json; an object keeps its keys sorted
// by their bytes, a key given twice keeps its last value, and a number is
// exactly one of an unsigned 64-bit integer, a negative signed 64-bit
// integer or a finite float.
//
// Ids travel as decimal texts ("17"), never as JSON numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/errors.h"
#include "graph/property.h"

namespace kestravel {

// A JSON object: keys sorted by their bytes.
using JsonObject = nlohmann::json::object_t;
// One result row: one JSON value per column, in column order.
using JsonRow = std::vector<nlohmann::json>;

struct SdkNode {
  std::string id;  // decimal
  std::vector<std::string> labels;
  JsonObject properties;
  friend bool operator==(const SdkNode&, const SdkNode&) = default;
};

struct SdkEdge {
  std::string id;      // decimal
  std::string source;  // decimal id of the source node
  std::string target;  // decimal id of the target node
  std::string type;
  JsonObject properties;
  friend bool operator==(const SdkEdge&, const SdkEdge&) = default;
};

struct QueryResult {
  std::vector<SdkNode> nodes;  // each node of the rows once, in no defined order
  std::vector<SdkEdge> edges;  // each relationship of the rows once, no order
  std::vector<std::string> columns;
  std::vector<JsonRow> records;
  friend bool operator==(const QueryResult&, const QueryResult&) = default;
};

struct StorageStats {
  uint64_t nodes = 0;
  uint64_t edges = 0;
  friend bool operator==(const StorageStats&, const StorageStats&) = default;
};

struct ServerStatus {
  std::string status;   // "healthy" when the database works
  std::string version;  // "0.8.4" from the embedded client
  StorageStats storage;
  friend bool operator==(const ServerStatus&, const ServerStatus&) = default;
};

// The version text the embedded client reports.
inline constexpr std::string_view kClientVersion = "0.8.4";

// JSON forms: objects whose keys are the field names ("type" for the
// relationship type).
nlohmann::json to_json(const SdkNode& node);
nlohmann::json to_json(const SdkEdge& edge);
nlohmann::json to_json(const QueryResult& result);
nlohmann::json to_json(const StorageStats& stats);
nlohmann::json to_json(const ServerStatus& status);

// Decoding from JSON text. The text holds exactly one JSON value (blank,
// tab, line feed and carriage return around it allowed), nested at most
// kMaxJsonDepth arrays and objects deep. A record is either an object with
// every field's key exactly once (further keys are skipped with their
// values; keys are case-sensitive) or an array of the field values in field
// order. Texts must be strings, lists arrays, maps objects, counts integers
// from 0 to 2^64-1. Failures come back as SdkError::Serialization with
// messages such as "missing field `records`", "duplicate field `nodes`",
// "invalid type: string \"x\", expected struct StorageStats" and
// "invalid length 2, expected struct QueryResult with 4 elements"; no
// partly filled record is returned.
//
// The depth is that of the deepest record a query gives: the result's
// object, its records and a row (3 levels) around a value whose lists and
// maps nest up to kMaxValueNesting deep, holding a node (its object and its
// properties, 2) whose stored value nests as deep again and ends in a
// duration (an object, 1).
inline constexpr int kMaxJsonDepth = 2 * static_cast<int>(kMaxValueNesting) + 6;
SdkResult<QueryResult> read_query_result(std::string_view text);
SdkResult<ServerStatus> read_server_status(std::string_view text);

// The text that explain (word "EXPLAIN") or profile (word "PROFILE") runs:
// the caller's text unchanged when, trimmed of Unicode white space and
// upper-cased, it begins with the word (a plain prefix test: "EXPLAINED"
// counts); otherwise the word, one blank and the caller's untrimmed text.
std::string mark_statement(std::string_view text, std::string_view word);

}  // namespace kestravel
