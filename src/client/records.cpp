/*
 * Writes the client's records as JSON, reads them back from JSON text, and puts marker words
 * before statements. Reading takes two steps: DocumentBuilder turns parser events into a document
 * and notes repeated keys, then RecordDecoder checks that document against a Shape and copies the
 * values out. The notes are keyed by addresses inside the document, so the builder has to outlive
 * the decoding. Each failure found on the way comes back as a Serialization error, and the first
 * one ends the read.
 */
#include "client/records.h"

#include <array>
#include <span>
#include <unordered_map>
#include <utility>

#include "query/engine/engine.h"
#include "query/eval/value.h"

namespace kestravel {

using nlohmann::json;

// ---------------------------------------------------------------- writing

json to_json(const SdkNode& node) {
  // The keys written here must match kNodeFields, or the reader reports a missing field; the other
  // records pair with their own field lists in the same way.
  return json{{"id", node.id}, {"labels", node.labels}, {"properties", node.properties}};
}

json to_json(const SdkEdge& edge) {
  return json{{"id", edge.id},
              {"source", edge.source},
              {"target", edge.target},
              {"type", edge.type},
              {"properties", edge.properties}};
}

json to_json(const QueryResult& result) {
  // Starting from json::array() makes an empty list come out as []. A default json would stay null
  // when nothing is pushed, and query_result refuses null where it expects a sequence.
  json nodes = json::array();
  for (const SdkNode& n : result.nodes) nodes.push_back(to_json(n));
  json edges = json::array();
  for (const SdkEdge& e : result.edges) edges.push_back(to_json(e));
  json records = json::array();
  for (const JsonRow& row : result.records) records.push_back(json(row));
  return json{{"nodes", std::move(nodes)},
              {"edges", std::move(edges)},
              {"columns", result.columns},
              {"records", std::move(records)}};
}

json to_json(const StorageStats& stats) {
  return json{{"nodes", stats.nodes}, {"edges", stats.edges}};
}

json to_json(const ServerStatus& status) {
  return json{{"status", status.status},
              {"version", status.version},
              {"storage", to_json(status.storage)}};
}

// ---------------------------------------------------------------- reading

namespace {

// The keys given more than once in each object of a parsed text, in the
// order met. Objects are told apart by the address of their key map, which
// stays put while the document grows and when values move.
using DuplicateKeys = std::unordered_map<const JsonObject*, std::vector<std::string>>;

// Builds the document of one JSON text, noting duplicate keys and refusing
// nesting deeper than kMaxJsonDepth. Adding to a container never moves an
// open container: a nested container is finished before its parent grows.
class DocumentBuilder {
 public:
  json root;
  DuplicateKeys duplicates;
  // Set just before a handler returns false, which stops the parser; read_record then reports this
  // text.
  std::string error;

  bool null() { return add(json(nullptr)); }
  bool boolean(bool v) { return add(json(v)); }
  bool number_integer(json::number_integer_t v) { return add(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return add(json(v)); }
  bool string(json::string_t& v) { return add(json(std::move(v))); }
  // Part of the handler interface the parser expects; JSON text itself has no binary values.
  bool binary(json::binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  // The size argument is ignored, as JSON text does not announce how many elements follow.
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    JsonObject& object = open_.back()->get_ref<JsonObject&>();
    // A new key gets a null placeholder, which the next value event overwrites through slot_.
    auto [it, inserted] = object.try_emplace(k);
    if (!inserted) {
      // One entry for each repetition: a key given three times is noted twice.
      duplicates[&object].push_back(k);
      // The earlier value stays alive, so that no object made later takes
      // the address of one of its objects.
      replaced_.push_back(std::move(it->second));
    }
    slot_ = &it->second;  // a repeated key keeps the last value
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  // Places a value in the open container (or as the root); returns where.
  json* place(json value) {
    // No container is open only for the document's outermost value, because the parser accepts a
    // single value per text.
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool add(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    // Checked before the container is added, so exactly kMaxJsonDepth containers may be open at
    // once and the next one is refused. Scalars inside the deepest container still pass. The limit
    // also bounds any recursion over the finished document.
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) {
      error = "recursion limit exceeded";
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // The containers not yet closed, outermost first; the pointers lead into root.
  std::vector<json*> open_;
  // Where the next member's value goes in the innermost open object. Closing a nested container
  // does not restore it, and need not: the parser reports a key before each member's value, and
  // key() sets it afresh.
  json* slot_ = nullptr;
  // Holds overwritten values until the builder goes. Moving a json value leaves its key map where
  // it was, so notes about objects inside it keep pointing at live maps.
  std::vector<json> replaced_;
};

std::unexpected<SdkError> fail(std::string message) {
  return std::unexpected(SdkError::serialization(std::move(message)));
}

// How serde-style messages name an unexpected value.
std::string describe(const json& v) {
  // dump() quotes and escapes strings. It throws on invalid UTF-8, but the parser has already
  // refused such text. The default case covers kinds the builder does not put into a document.
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// A node whose id is 5 gives "invalid type: integer `5`, expected a string".
std::unexpected<SdkError> invalid_type(const json& v, std::string_view expected) {
  return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// A record's name and its fields in field order.
struct Shape {
  std::string_view name;  // "struct QueryResult"
  std::span<const std::string_view> fields;
};

constexpr std::array<std::string_view, 4> kQueryResultFields{"nodes", "edges", "columns", "records"};
constexpr std::array<std::string_view, 3> kNodeFields{"id", "labels", "properties"};
constexpr std::array<std::string_view, 5> kEdgeFields{"id", "source", "target", "type", "properties"};
constexpr std::array<std::string_view, 3> kStatusFields{"status", "version", "storage"};
constexpr std::array<std::string_view, 2> kStatsFields{"nodes", "edges"};

constexpr Shape kQueryResultShape{"struct QueryResult", kQueryResultFields};
constexpr Shape kNodeShape{"struct SdkNode", kNodeFields};
constexpr Shape kEdgeShape{"struct SdkEdge", kEdgeFields};
constexpr Shape kStatusShape{"struct ServerStatus", kStatusFields};
constexpr Shape kStatsShape{"struct StorageStats", kStatsFields};

using Fields = std::vector<const json*>;

class RecordDecoder {
 public:
  explicit RecordDecoder(const DuplicateKeys& duplicates) : duplicates_(duplicates) {}

  // The values of a record's fields in field order, from its object or
  // array form.
  SdkResult<Fields> fields(const json& v, const Shape& shape) const {
    const size_t n = shape.fields.size();
    if (v.is_array()) {
      if (v.size() != n) {
        return fail("invalid length " + std::to_string(v.size()) + ", expected " +
                    std::string(shape.name) + " with " + std::to_string(n) + " elements");
      }
      Fields out;
      for (const json& e : v) out.push_back(&e);
      return out;
    }
    if (!v.is_object()) return invalid_type(v, shape.name);
    const JsonObject& object = v.get_ref<const JsonObject&>();
    // Looked up before the missing-field check, so {"nodes":1,"nodes":2} read as StorageStats
    // reports the duplicate `nodes` and not the absent `edges`.
    if (auto it = duplicates_.find(&object); it != duplicates_.end()) {
      for (const std::string& key : it->second) {
        for (std::string_view field : shape.fields) {
          if (key == field) return fail("duplicate field `" + key + "`");
        }
      }
    }
    Fields out;
    for (std::string_view field : shape.fields) {
      auto it = object.find(std::string(field));
      if (it == object.end()) return fail("missing field `" + std::string(field) + "`");
      out.push_back(&it->second);
    }
    return out;
  }

  static SdkResult<std::string> text(const json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
  }
  static SdkResult<std::vector<std::string>> texts(const json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const json& e : v) {
      auto t = text(e);
      if (!t) return std::unexpected(std::move(t.error()));
      out.push_back(std::move(*t));
    }
    return out;
  }
  // Repeated keys are not refused here, since properties are free-form: {"k":1,"k":2} yields k =
  // 2.
  static SdkResult<JsonObject> object(const json& v) {
    if (!v.is_object()) return invalid_type(v, "a map");
    return v.get<JsonObject>();
  }
  // The parser stores non-negative integers as unsigned. One past the 64-bit range, such as
  // 18446744073709551616, arrives as floating point and so fails as an invalid type, as does 5.0.
  static SdkResult<uint64_t> count(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) {
      // A signed integer is a negative one, or -0.
      if (v.get<int64_t>() == 0) return uint64_t{0};
      return fail("invalid value: " + describe(v) + ", expected u64");
    }
    return invalid_type(v, "u64");
  }

  // Fields are decoded in order, so when several are wrong the earliest one is reported.
  SdkResult<SdkNode> node(const json& v) const {
    auto f = fields(v, kNodeShape);
    if (!f) return std::unexpected(std::move(f.error()));
    SdkNode out;
    auto id = text(*(*f)[0]);
    if (!id) return std::unexpected(std::move(id.error()));
    auto labels = texts(*(*f)[1]);
    if (!labels) return std::unexpected(std::move(labels.error()));
    auto properties = object(*(*f)[2]);
    if (!properties) return std::unexpected(std::move(properties.error()));
    return SdkNode{std::move(*id), std::move(*labels), std::move(*properties)};
  }

  SdkResult<SdkEdge> edge(const json& v) const {
    auto f = fields(v, kEdgeShape);
    if (!f) return std::unexpected(std::move(f.error()));
    // Holds id, source, target and type, the first four entries of kEdgeFields; index 4, the
    // properties, is a map and is read apart.
    std::array<std::string, 4> t;
    for (size_t i = 0; i < t.size(); ++i) {
      auto r = text(*(*f)[i]);
      if (!r) return std::unexpected(std::move(r.error()));
      t[i] = std::move(*r);
    }
    auto properties = object(*(*f)[4]);
    if (!properties) return std::unexpected(std::move(properties.error()));
    return SdkEdge{std::move(t[0]), std::move(t[1]), std::move(t[2]), std::move(t[3]),
                   std::move(*properties)};
  }

  SdkResult<QueryResult> query_result(const json& v) const {
    auto f = fields(v, kQueryResultShape);
    if (!f) return std::unexpected(std::move(f.error()));
    const json& nodes = *(*f)[0];
    const json& edges = *(*f)[1];
    const json& rows = *(*f)[3];
    QueryResult out;
    if (!nodes.is_array()) return invalid_type(nodes, "a sequence");
    for (const json& e : nodes) {
      auto n = node(e);
      if (!n) return std::unexpected(std::move(n.error()));
      out.nodes.push_back(std::move(*n));
    }
    if (!edges.is_array()) return invalid_type(edges, "a sequence");
    for (const json& e : edges) {
      auto r = edge(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.edges.push_back(std::move(*r));
    }
    // Has to come before the rows, whose length is checked against the column count.
    auto columns = texts(*(*f)[2]);
    if (!columns) return std::unexpected(std::move(columns.error()));
    out.columns = std::move(*columns);
    if (!rows.is_array()) return invalid_type(rows, "a sequence");
    for (const json& row : rows) {
      if (!row.is_array()) return invalid_type(row, "a sequence");
      // A value beyond the last column belongs to no column.
      if (row.size() > out.columns.size()) {
        return fail("invalid length " + std::to_string(row.size()) + ", expected a record of at most " +
                    std::to_string(out.columns.size()) + " values, one per column");
      }
      out.records.emplace_back(row.begin(), row.end());
    }
    return out;
  }

  SdkResult<ServerStatus> server_status(const json& v) const {
    auto f = fields(v, kStatusShape);
    if (!f) return std::unexpected(std::move(f.error()));
    auto status = text(*(*f)[0]);
    if (!status) return std::unexpected(std::move(status.error()));
    auto version = text(*(*f)[1]);
    if (!version) return std::unexpected(std::move(version.error()));
    // The nested record goes through fields() too, so storage may be {"nodes":3,"edges":2} or
    // [3,2].
    auto s = fields(*(*f)[2], kStatsShape);
    if (!s) return std::unexpected(std::move(s.error()));
    auto nodes = count(*(*s)[0]);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    auto edges = count(*(*s)[1]);
    if (!edges) return std::unexpected(std::move(edges.error()));
    return ServerStatus{std::move(*status), std::move(*version), StorageStats{*nodes, *edges}};
  }

 private:
  // Borrowed from the DocumentBuilder, which must stay alive and keep its document in place while
  // this decoder is used.
  const DuplicateKeys& duplicates_;
};

// Parses the text and decodes it with `decode` (a RecordDecoder member).
template <typename T>
SdkResult<T> read_record(std::string_view text,
                         SdkResult<T> (RecordDecoder::*decode)(const json&) const) {
  DocumentBuilder builder;
  // The whole text must be one JSON value: empty text, or anything but white space after the
  // value, fails here through parse_error.
  if (!json::sax_parse(text.begin(), text.end(), &builder)) {
    return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  }
  RecordDecoder decoder(builder.duplicates);
  // The decoded record owns copies of its strings and values, so the builder and its document can
  // go when this returns.
  return (decoder.*decode)(builder.root);
}

}  // namespace

SdkResult<QueryResult> read_query_result(std::string_view text) {
  return read_record(text, &RecordDecoder::query_result);
}

SdkResult<ServerStatus> read_server_status(std::string_view text) {
  return read_record(text, &RecordDecoder::server_status);
}

// ---------------------------------------------------------------- marking

std::string mark_statement(std::string_view text, std::string_view word) {
  // The comparison ignores the text's case and surrounding white space, but `word` itself must be
  // in upper case. With "EXPLAIN", the text " explain MATCH (n)" comes back exactly as given,
  // leading space included, while "MATCH (n)" becomes "EXPLAIN MATCH (n)".
  if (unicode_upper(trim_white_space(text)).starts_with(word)) return std::string(text);
  std::string out(word);
  out += ' ';
  out += text;
  return out;
}

}  // namespace kestravel
