// Whole queries through the engine, end to end, against a small store made
// afresh for every input: a dozen nodes under three labels, with strings,
// integers, floats (NaN, infinities, -0.0 among them), lists, booleans and
// missing keys, and about twenty relationships of two types (with a cycle
// and a self-loop); some inputs also start with an index, a unique
// constraint or a vector index.
//
// An input whose first byte is a letter is query text, run as written on
// the read path and (when short and free of large literals) on the write
// path. Any other input drives a generator that builds one to three
// statements from its bytes: MATCH and OPTIONAL MATCH over patterns of one
// to three steps (variable-length steps and shortestPath included), WHERE
// with comparisons, boolean operators, IS NULL, IN, pattern predicates and
// list expressions, WITH (DISTINCT, aggregates, ORDER BY, SKIP, LIMIT,
// WHERE), UNWIND, procedure calls (their fields used in later patterns,
// whatever their kind, and fields they do not have), lists of mixed kinds
// unwound into variables that later patterns read as nodes and
// relationships, RETURN in its shapes,
// UNION, the writing clauses (SET and REMOVE items in every form on bound
// names of every kind: nodes, relationships, paths, numbers, strings,
// booleans, lists, maps, null), index and constraint statements, EXPLAIN
// and PROFILE. Generated statements stay small: short lists and ranges, at
// most one variable-length step of at most three hops per pattern, a store
// that stops the input once it has grown past a few hundred nodes. Apart
// from those, long shapes: chains of operators, clauses, comma parts and
// relationships, chains of joins (MATCH clauses, comma parts and property
// joins over one node each), and values nested deeply at run time by
// reduce (lists and maps, around and past the depths where values are
// bounded and stacks run out), returned, compared, grouped, ordered, turned
// to text and stored. One input in four runs its statements on a thread
// with a 256 KB stack.
//
// Checks: nothing crashes, hangs or trips a sanitizer; every failure's text
// starts with one of the engine's error kinds; the read path never changes
// the store; a write statement refused with a semantic error (a variable
// out of scope or of the wrong kind, a misplaced aggregate, an unknown
// function, ...) changes nothing; after every write statement (whether it
// succeeded or not) the store's indexes, constraints, catalog and columns
// agree with its records; a generated statement never times out (its
// deadline, a guard against a hang, is kGeneratedDeadline). A write
// of one statement is first run with a failure injected after a row picked
// from the text (debug builds), then with a value allocation picked from
// the text failing (or every one from it on, until the statement returns:
// the rollback allocates nothing), and every one that fails, by
// injection or of its own, leaves the store equal to a snapshot taken
// before it: records, ids and free lists, label and type indexes, indexes,
// constraints, vector indexes, columns and catalog.
//
// One input in eight (picked by its hash, so by the seed) also runs each
// of its read statements once under a lowered cap on the thread's memory:
// the allocation that takes the statement past a budget of bytes (from
// 256 bytes to 8 MB, by the hash) fails, and with half of those inputs
// every allocation after it too, until the statement returns. The
// statement must come back (no exception leaves the engine, nothing
// half-built is read or freed), as rows or, when it could not go on, as
// the OutOfMemory error, and leave the store unchanged.
//
// An input whose first byte is kMergeModelByte (0xF0) or above checks
// MERGE of paths of 0 to 3 relationships, with bound and new ends, against
// a naive all-or-nothing model (MergeModel).
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "../shared/replaced_allocation.h"
#include "../shared/store_invariants.h"
#include "../shared/store_snapshot.h"
#include "../shared/thread_stack.h"
#include "fuzz_target.h"
#include "graph/store.h"
#include "graph/value_memory.h"
#include "query/engine/engine.h"
#include "query/engine/executor.h"
#include "query/engine/plan_cache.h"
#include "query/eval/deadline.h"
#include "query/operators/write_support.h"
#include "query/parser/parse_query.h"

namespace {

// The lowered cap of a read run under one (see the top): while armed, the
// bytes the thread may still allocate; the allocation past them fails, and
// with t_cap_keeps every later one until disarmed.
thread_local bool t_cap_armed = false;
thread_local bool t_cap_keeps = false;
thread_local bool t_cap_reached = false;
thread_local size_t t_cap_left = 0;

}  // namespace

void* kestravel_test_allocate(std::size_t bytes, std::size_t align) {
  if (t_cap_armed) [[unlikely]] {
    if (t_cap_reached || bytes > t_cap_left) {
      t_cap_reached = true;
      if (!t_cap_keeps) t_cap_armed = false;
      throw std::bad_alloc();
    }
    t_cap_left -= bytes;
  }
  return kestravel::testing::heap_allocate(bytes, align);
}

namespace kestravel {
namespace {

// ------------------------------------------------------------------ input

// Reads choices from the input; once it is used up, from a generator seeded
// with the input's hash, so that short inputs still make varied statements.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {
    state_ = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; ++i) state_ = (state_ ^ data[i]) * 0x100000001B3ull;
    if (state_ == 0) state_ = 1;
  }
  size_t pick(size_t n) {
    if (n <= 1) return 0;
    size_t v;
    if (at_ < size_) {
      v = data_[at_++];
    } else {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 7;
      state_ ^= state_ << 17;
      v = static_cast<size_t>(state_ >> 32);
    }
    return v % n;
  }
  // True one time in n.
  bool one_in(size_t n) { return pick(n) == 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint64_t state_;
};

// -------------------------------------------------------------- the store

const char* const kLabels[] = {"Person", "City", "Tag", "Ghost"};
const char* const kTypes[] = {"KNOWS", "LIKES", "NONE"};
const char* const kKeys[] = {"name", "age", "score", "tags", "flag", "w", "emb", "missing"};
const std::vector<std::string> kAllKeys = {"name", "age", "score", "tags", "flag", "w", "emb",
                                           "missing", "v", "x"};

void seed_store(GraphStore& store, size_t variant) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double scores[] = {1.5, nan, -0.0, inf, 2.0, -inf, 0.5, 1e300, 3.25, 2.0, nan, -1.0};
  std::vector<NodeId> ids;
  for (int i = 0; i < 12; ++i) {
    std::vector<Label> labels;
    if (i % 3 != 2) labels.emplace_back(i < 7 ? "Person" : "City");
    if (i % 4 == 1) labels.emplace_back("Tag");
    PropertyMap props;
    props["name"] = PropertyValue("n" + std::to_string(i));
    if (i % 5 != 3) props["age"] = PropertyValue(static_cast<int64_t>(20 + (i * 7) % 13));
    if (i % 4 != 0) props["score"] = PropertyValue(scores[i]);
    if (i % 3 == 0) {
      PropertyValue::Array tags;
      for (int t = 0; t <= i % 4; ++t) tags.push_back(PropertyValue(t % 2 ? "t" : "u"));
      props["tags"] = PropertyValue(std::move(tags));
    } else if (i % 3 == 1) {
      props["tags"] = PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1}),
                                                         PropertyValue(2.5), PropertyValue()});
    }
    if (i % 2 == 0) props["flag"] = PropertyValue(i % 4 == 0);
    if (i % 6 == 5) {
      props["emb"] = PropertyValue(PropertyValue::Vector{static_cast<float>(i) / 4, 1.0f});
    }
    auto id = store.create_node_with(GraphStore::kDefaultGraph, labels, std::move(props));
    if (!id) std::abort();
    ids.push_back(*id);
  }
  // A cycle of KNOWS through the first eight, LIKES across, a self-loop and
  // a parallel pair.
  const int edges[][3] = {{0, 1, 0}, {1, 2, 0}, {2, 3, 0},  {3, 4, 0}, {4, 5, 0},
                          {5, 6, 0}, {6, 7, 0}, {7, 0, 0},  {0, 8, 1}, {1, 9, 1},
                          {2, 10, 1}, {3, 11, 1}, {8, 9, 1}, {9, 9, 0}, {4, 2, 1},
                          {4, 2, 1}, {11, 0, 0}, {10, 6, 1}, {5, 1, 1}, {6, 3, 0}};
  int k = 0;
  for (const auto& e : edges) {
    PropertyMap props;
    if (k % 3 != 2) props["w"] = PropertyValue(k % 4 == 0 ? PropertyValue(1.5 * k) : PropertyValue(static_cast<int64_t>(k)));
    auto id = store.create_edge_with(ids[e[0]], ids[e[1]], EdgeType(kTypes[e[2]]), std::move(props));
    if (!id) std::abort();
    ++k;
  }
  (void)variant;
}

// The statements that set up indexes and constraints, by variant bit.
std::vector<std::string> schema_setup(size_t variant) {
  std::vector<std::string> out;
  if (variant & 1) out.push_back("CREATE INDEX ON :Person(age)");
  if (variant & 2) out.push_back("CREATE CONSTRAINT ON (c:Person) ASSERT c.name IS UNIQUE");
  if (variant & 4) out.push_back("CREATE INDEX FOR (t:Tag) ON (t.score)");
  if (variant & 8) {
    out.push_back("CREATE VECTOR INDEX emb FOR (n:Person) ON (n.emb) OPTIONS {dimensions: 2}");
  }
  return out;
}

// ------------------------------------------------------------- generator

enum class Kind { Node, Rel, RelList, Path, Value };

struct Var {
  std::string name;
  Kind kind;
  // A procedure's field (YIELD), or an element of a list of mixed kinds:
  // of no kind known before running, used in patterns whatever it holds.
  bool yielded = false;
};

// Builds statement text from the input. Keeps the variables in scope so
// that most references are to bound names of the right kind.
class Generator {
 public:
  explicit Generator(Input& in) : in_(in) {}

  // One statement; `writes` tells whether it has writing clauses.
  std::string statement(bool& writes) {
    scope_.clear();
    free_starts_ = 0;
    writes = false;
    std::string prefix;
    switch (in_.pick(24)) {
      case 0: prefix = "EXPLAIN "; break;
      case 1: prefix = "PROFILE "; break;
      default: break;
    }
    switch (in_.pick(13)) {
      case 12:
        return prefix + long_statement(writes);
      case 0:
      case 1:
      case 2:
      case 3:
        return prefix + read_query();
      case 4:
        return prefix + union_query();
      case 5:
        return prefix + call_statement();
      case 6:
        writes = true;
        return prefix + schema_statement();
      default:
        writes = true;
        return prefix + write_query();
    }
  }

 private:
  // ------------------------------------------------------------ long shapes

  // A length for a long shape: mostly short, sometimes just at or past the
  // bound, so that both sides of each bound are run.
  size_t long_length(size_t bound) {
    switch (in_.pick(8)) {
      case 0: return bound;
      case 1: return bound + 1;
      default: return 1 + in_.pick(64);
    }
  }

  static std::string repeated(const std::string& item, const std::string& sep, size_t n,
                              bool numbered = false, const std::string& suffix = "") {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      if (i) out += sep;
      out += numbered ? item + std::to_string(i) + suffix + ")" : item;
    }
    return out;
  }

  // Long operator chains, comma patterns, clause chains and paths, chains
  // of joins and deeply nested values. The patterns of the long comma and
  // MATCH chains carry a label no node has, or match one node (by its
  // unique name): their product would be the graph's size to their number.
  std::string long_statement(bool& writes) {
    static const char* const kOperators[] = {" + ", " - ", " * ", " AND ", " OR ", " = ", " < ", " XOR "};
    switch (in_.pick(9)) {
      case 5:
      case 6:
        return deep_value_statement(writes);
      case 7:
        return join_chain();
      case 8:
        return yield_statement();
      case 0: {
        const std::string op = kOperators[in_.pick(8)];
        return "RETURN " + repeated(in_.one_in(2) ? "1" : "$p", op, long_length(kMaxOperatorChain + 1)) + " AS v";
      }
      case 1:
        return "MATCH " + repeated("(a", ", ", long_length(kMaxPatternParts), true, ":Void") + " RETURN 1 AS v";
      case 2:
        return repeated("MATCH (a", " ", long_length(kMaxClauses - 1), true, ":Void") + " RETURN 1 AS v";
      case 3:
        return repeated("WITH 1 AS x", " ", long_length(kMaxClauses - 1)) + " RETURN x AS v";
      default:
        return "MATCH ()" + repeated(in_.one_in(2) ? "-->()" : "-[:T]-()", "", long_length(kMaxPatternRelationships)) +
               " RETURN 1 AS v";
    }
  }

  // A depth for a value built level by level: mostly shallow, often
  // around the depths where the bound on values, a 256 KB thread's stack
  // or the main thread's stack is reached.
  size_t nesting_depth() {
    static const size_t kDepths[] = {126, 127, 128, 129, 200, 999, 1000, 1001, 5000};
    // Past the depths where the main thread's stack ran out (now and then:
    // they take longest).
    static const size_t kDeepest[] = {40000, 100000};
    if (in_.one_in(3)) return 1 + in_.pick(8);
    if (in_.one_in(12)) return kDeepest[in_.pick(2)];
    return kDepths[in_.pick(sizeof kDepths / sizeof *kDepths)];
  }

  // A value nested `depth` levels deep, built at run time by reduce: lists,
  // maps or both, around a number, a string, null, an empty list or map,
  // or a node (`s`, when `node` is true).
  std::string deep_value(size_t depth, bool node) {
    static const char* const kWraps[] = {"[acc]", "{a: acc}", "[i, acc]", "{a: acc, i: i}", "[{a: acc}]",
                                         "CASE WHEN i % 2 = 0 THEN [acc] ELSE {a: acc} END"};
    static const char* const kInits[] = {"1", "'x'", "null", "[]", "{}", "1.5"};
    const std::string init = node ? "s" : kInits[in_.pick(6)];
    return "reduce(acc = " + init + ", i IN range(1, " + std::to_string(depth) + ") | " +
           kWraps[in_.pick(6)] + ")";
  }

  // A deep value, then used: returned, dropped, compared, hashed, grouped,
  // ordered, turned to text, unwound, stored in a property and read back.
  std::string deep_value_statement(bool& writes) {
    const bool node = in_.one_in(5);
    std::string out = node ? "MATCH (s {name: 'n" + std::to_string(in_.pick(12)) + "'}) " : "";
    out += "WITH " + deep_value(nesting_depth(), node) + " AS v ";
    switch (in_.pick(14)) {
      case 0: return out + "RETURN v";
      case 1: return out + "RETURN 1 AS c";
      case 2: return out + "RETURN count(DISTINCT v) AS c";
      case 3: return out + "RETURN v, count(*) AS c";
      case 4: return out + "UNWIND [v, 1] AS w RETURN w ORDER BY w";
      case 5: return out + "RETURN size(toString(v)) AS c";
      case 6: return out + "RETURN v = v AS c, v < [v] AS d";
      case 7: return out + "RETURN [v, v][0] AS c";
      case 8: return out + "WITH DISTINCT v RETURN collect(v) AS c";
      case 9: return out + "RETURN {k: v} AS c";
      case 10: return out + "UNWIND [v] AS w WITH w WHERE w IS NOT NULL RETURN keys(w) AS c";
      case 11:
        writes = true;
        return out + "CREATE (d:Deep {p: v}) WITH d MATCH (e:Deep) RETURN e, e.p AS p";
      case 12:
        writes = true;
        return out + "MATCH (n {name: 'n" + std::to_string(in_.pick(12)) + "'}) SET n.deep = v RETURN n";
      default:
        writes = true;
        return out + "MERGE (d:Deep {p: v}) RETURN d";
    }
  }

  // A long chain of joins: MATCH clauses or comma parts over one node each,
  // or property joins, each part joined to the one before it.
  std::string join_chain() {
    const size_t n = long_length(in_.one_in(2) ? kMaxClauses - 1 : kMaxPatternParts);
    const std::string one = "{name: 'n" + std::to_string(in_.pick(12)) + "'}";
    std::string out;
    switch (in_.pick(5)) {
      case 0:  // MATCH (a0 {...}) MATCH (a1 {...}) ...
        for (size_t i = 0; i < n; ++i) out += "MATCH (a" + std::to_string(i) + " " + one + ") ";
        break;
      case 1:  // MATCH (a0 {...}), (a1 {...}), ...
        out = "MATCH ";
        for (size_t i = 0; i < n; ++i) out += (i ? ", (a" : "(a") + std::to_string(i) + " " + one + ")";
        out += " ";
        break;
      case 2:  // MATCH (a0 {...}) MATCH (a1:Person) WHERE a1.name = a0.name ...
        out = "MATCH (a0 " + one + ") ";
        for (size_t i = 1; i < n; ++i) {
          out += "MATCH (a" + std::to_string(i) + ":Person) WHERE a" + std::to_string(i) + ".name = a" +
                 std::to_string(i - 1) + ".name ";
        }
        break;
      case 3:  // OPTIONAL MATCH chains
        out = "MATCH (a0 " + one + ") ";
        for (size_t i = 1; i < n; ++i) {
          out += "OPTIONAL MATCH (a" + std::to_string(i) + " " + one + ")" + (i % 3 == 0 ? "-->()" : "") + " ";
        }
        break;
      default:  // comma parts joined by their properties
        out = "MATCH (a0 " + one + ")";
        for (size_t i = 1; i < n; ++i) out += ", (a" + std::to_string(i) + ":Person {name: a0.name})";
        out += " ";
        break;
    }
    return out + (in_.one_in(3) ? "RETURN a0.name AS v, count(*) AS c" : "RETURN count(*) AS v");
  }

  // The fields a procedure yields, used in later patterns: a node field as
  // a node (valid), a field of another kind as a node or a relationship,
  // or a field the procedure does not have.
  std::string yield_statement() {
    static const char* const kStatements[] = {
        "CALL db.labels() YIELD label AS n MATCH (n) RETURN n",
        "CALL db.labels() YIELD label AS n MATCH (n:Person) RETURN n",
        "CALL db.labels() YIELD label AS n MATCH (n)-->(m) RETURN n, m",
        "CALL db.labels() YIELD label MATCH (label) RETURN label",
        "CALL db.relationshipTypes() YIELD relationshipType AS r MATCH ()-[r]->() RETURN r",
        "CALL db.relationshipTypes() YIELD relationshipType AS r MATCH (a)-[r:KNOWS]-(b) RETURN a",
        "CALL db.propertyKeys() YIELD propertyKey AS p MATCH (p)-[:KNOWS]->() RETURN p",
        "CALL algo.pageRank() YIELD node AS n, score MATCH (n)-->(m) RETURN n, m",
        "CALL algo.pageRank() YIELD node AS n, score MATCH (score)-->(m) RETURN m",
        "CALL algo.pageRank() YIELD node AS n, score MATCH ()-[n]->() RETURN n",
        "CALL algo.wcc() YIELD node, componentId MATCH (node)-[r]->(componentId) RETURN r",
        "CALL algo.wcc() YIELD node, componentId MATCH (node:Person) RETURN componentId, count(*) AS c",
        "CALL algo.triangleCount() YIELD triangles AS t MATCH (t) RETURN t",
        "CALL algo.scc() YIELD node AS n, componentId AS c MATCH p = (n)-[*1..2]->(c) RETURN p",
        "CALL db.labels() YIELD nope RETURN nope",
        "CALL db.labels() YIELD label, nope RETURN label",
        "CALL algo.pageRank() YIELD nope RETURN nope",
        "CALL algo.wcc() YIELD node, nope RETURN node",
        "CALL db.index.vector.queryNodes('Person', 'emb', [1.0, 0.5], 3) YIELD node, nope RETURN node",
        "CALL db.index.vector.queryNodes('Person', 'emb', [1.0, 0.5], 3) YIELD score AS n MATCH (n) RETURN n",
        "CALL db.index.vector.queryNodes('Person', 'emb', [1.0, 0.5], 3) YIELD node AS n MATCH (n)--(m) "
        "RETURN n, m",
    };
    return kStatements[in_.pick(sizeof kStatements / sizeof *kStatements)];
  }

  // ------------------------------------------------------------ names

  std::string fresh(const char* stem) { return stem + std::to_string(counter_++); }

  // A bound variable of the kind, or nullptr.
  const Var* bound(Kind kind) {
    std::vector<const Var*> found;
    for (const Var& v : scope_) {
      if (v.kind == kind) found.push_back(&v);
    }
    if (found.empty()) return nullptr;
    return found[in_.pick(found.size())];
  }
  const Var* any_bound() {
    if (scope_.empty()) return nullptr;
    return &scope_[in_.pick(scope_.size())];
  }
  // A name a procedure yielded (of any kind), or nullptr.
  const Var* yielded() {
    std::vector<const Var*> found;
    for (const Var& v : scope_) {
      if (v.yielded) found.push_back(&v);
    }
    if (found.empty()) return nullptr;
    return found[in_.pick(found.size())];
  }
  void bind(const std::string& name, Kind kind, bool from_yield = false) {
    for (const Var& v : scope_) {
      if (v.name == name) return;
    }
    scope_.push_back({name, kind, from_yield});
  }

  const char* label() { return kLabels[in_.pick(in_.one_in(6) ? 4 : 3)]; }
  const char* type() { return kTypes[in_.pick(in_.one_in(8) ? 3 : 2)]; }
  const char* key() { return kKeys[in_.pick(in_.one_in(6) ? 8 : 7)]; }

  // ------------------------------------------------------ expressions

  std::string literal() {
    switch (in_.pick(14)) {
      case 0: return "null";
      case 1: return in_.one_in(2) ? "true" : "false";
      case 2: return std::to_string(static_cast<int>(in_.pick(7)) - 2);
      case 3: {
        static const char* const floats[] = {"1.5", "0.0", "-0.0", "0.0 / 0.0", "1e308 * 10",
                                             "-2.5", "1e-300", "3.0"};
        return floats[in_.pick(8)];
      }
      case 4: {
        static const char* const strings[] = {"''", "'n1'", "'n3'", "'t'", "'abc'", "'\\u00e9'",
                                              "'a.*'", "'N1'"};
        return strings[in_.pick(8)];
      }
      case 5: return "[" + list_items() + "]";
      case 6: return "{" + map_items() + "}";
      case 7: {
        static const char* const params[] = {"$p", "$s", "$l", "$m", "$missing"};
        return params[in_.pick(5)];
      }
      case 8: return "9223372036854775807";
      case 9: return "-9223372036854775808";
      default: return std::to_string(in_.pick(5));
    }
  }
  std::string list_items() {
    std::string out;
    size_t n = in_.pick(5);
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + (depth_ < 3 ? expr() : literal_scalar());
    return out;
  }
  std::string map_items() {
    std::string out;
    size_t n = in_.pick(4);
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(key()) + ": " + (depth_ < 3 ? expr() : literal_scalar());
    return out;
  }
  std::string literal_scalar() {
    static const char* const s[] = {"null", "1", "2", "-1", "1.5", "'n1'", "'t'", "true"};
    return s[in_.pick(8)];
  }

  // A short list: the lists UNWIND, FOREACH and comprehensions go over.
  std::string small_list() {
    switch (in_.pick(8)) {
      case 0: return "[]";
      case 1: return "null";
      case 2: return "range(" + std::to_string(in_.pick(3)) + ", " + std::to_string(in_.pick(5)) +
                     (in_.one_in(4) ? ", " + std::to_string(static_cast<int>(in_.pick(5)) - 2) : "") + ")";
      case 3:
        if (const Var* v = bound(Kind::Node)) return v->name + ".tags";
        return "[1, 2]";
      case 4:
        if (const Var* v = bound(Kind::RelList)) return v->name;
        if (const Var* v = bound(Kind::Path)) return in_.one_in(2) ? "nodes(" + v->name + ")" : "relationships(" + v->name + ")";
        return "[null, 1]";
      case 5: return "$l";
      case 6:
        if (const Var* v = bound(Kind::Node)) return "keys(" + v->name + ")";
        return "['a']";
      default: return "[" + list_items() + "]";
    }
  }

  std::string property_of_bound() {
    const Var* v = in_.one_in(3) ? bound(Kind::Rel) : bound(Kind::Node);
    if (v == nullptr) v = any_bound();
    if (v == nullptr) return literal();
    return v->name + "." + key();
  }

  std::string comparison_operator() {
    static const char* const ops[] = {" = ", " <> ", " < ", " <= ", " > ", " >= ", " =~ ",
                                      " STARTS WITH ", " ENDS WITH ", " CONTAINS "};
    return ops[in_.pick(in_.one_in(4) ? 10 : 6)];
  }

  std::string function_call() {
    const Var* n = bound(Kind::Node);
    const Var* r = bound(Kind::Rel);
    const Var* p = bound(Kind::Path);
    switch (in_.pick(16)) {
      case 0: return "size(" + small_list() + ")";
      case 1: return "head(" + small_list() + ")";
      case 2: return "last(" + small_list() + ")";
      case 3: return "coalesce(" + expr() + ", " + expr() + ")";
      case 4: return "toString(" + expr() + ")";
      case 5: return n ? "labels(" + n->name + ")" : "labels(null)";
      case 6: return r ? "type(" + r->name + ")" : "type(null)";
      case 7: return n ? "id(" + n->name + ")" : (r ? "id(" + r->name + ")" : "id(null)");
      case 8: return n ? "properties(" + n->name + ")" : "keys({a: 1})";
      case 9: return "abs(" + expr() + ")";
      case 10: return "toInteger(" + expr() + ")";
      case 11: return "toFloat(" + expr() + ")";
      case 12: return p ? "length(" + p->name + ")" : "length('abc')";
      case 13: return r ? (in_.one_in(2) ? "startNode(" : "endNode(") + r->name + ")" : "tail(" + small_list() + ")";
      case 14: return "substring('abcdef', " + expr() + (in_.one_in(2) ? ", " + expr() : "") + ")";
      default: return "toUpper(" + expr() + ")";
    }
  }

  // A pattern inside an expression: only bound names and anonymous parts.
  std::string pattern_in_expression() {
    std::string out = "(";
    const Var* a = bound(Kind::Node);
    if (a) out += a->name;
    if (in_.one_in(3)) out += std::string(":") + label();
    out += ")";
    size_t steps = 1 + in_.pick(2);
    for (size_t i = 0; i < steps; ++i) {
      out += relationship(false, true, nullptr) + "(";
      if (in_.one_in(3)) {
        if (const Var* b = bound(Kind::Node)) out += b->name;
      }
      if (in_.one_in(3)) out += std::string(":") + label();
      out += ")";
    }
    return out;
  }

  std::string expr() {
    ++depth_;
    std::string out = depth_ > 3 ? atom() : compound();
    --depth_;
    return out;
  }

  std::string atom() {
    switch (in_.pick(4)) {
      case 0: return literal();
      case 1: return property_of_bound();
      case 2:
        if (const Var* v = any_bound()) return v->name;
        return literal();
      default: return literal_scalar();
    }
  }

  std::string compound() {
    switch (in_.pick(20)) {
      case 0:
      case 1: return atom();
      case 2: return property_of_bound();
      case 3: {
        static const char* const ops[] = {" + ", " - ", " * ", " / ", " % ", " ^ "};
        return "(" + expr() + ops[in_.pick(6)] + expr() + ")";
      }
      case 4:
      case 5: return expr() + comparison_operator() + expr();
      case 6: {
        static const char* const ops[] = {" AND ", " OR ", " XOR "};
        return "(" + predicate() + ops[in_.pick(3)] + predicate() + ")";
      }
      case 7: return "NOT " + predicate();
      case 8: return expr() + (in_.one_in(2) ? " IS NULL" : " IS NOT NULL");
      case 9: return expr() + " IN " + small_list();
      case 10: return function_call();
      case 11: {
        std::string list = small_list();
        std::string x = fresh("x");
        bind(x, Kind::Value);
        std::string out = "[" + x + " IN " + list;
        if (in_.one_in(2)) out += " WHERE " + predicate();
        if (in_.one_in(2)) out += " | " + expr();
        scope_.pop_back();
        return out + "]";
      }
      case 12: {
        static const char* const q[] = {"any", "all", "none", "single"};
        std::string list = small_list();
        std::string x = fresh("x");
        bind(x, Kind::Value);
        std::string out = std::string(q[in_.pick(4)]) + "(" + x + " IN " + list + " WHERE " + predicate() + ")";
        scope_.pop_back();
        return out;
      }
      case 13:
        if (in_.one_in(2)) return pattern_in_expression();
        return "EXISTS { " + (in_.one_in(2) ? std::string("MATCH ") : std::string()) + pattern_in_expression() +
               (in_.one_in(3) ? " WHERE " + predicate() : "") + " }";
      case 14:
        if (in_.one_in(2)) {
          return "CASE WHEN " + predicate() + " THEN " + expr() + (in_.one_in(2) ? " ELSE " + expr() : "") + " END";
        }
        return "CASE " + expr() + " WHEN " + expr() + " THEN " + expr() + " END";
      case 15: {
        std::string list = small_list();
        std::string acc = fresh("s");
        std::string x = fresh("x");
        std::string init = expr();
        bind(acc, Kind::Value);
        bind(x, Kind::Value);
        std::string out = "reduce(" + acc + " = " + init + ", " + x + " IN " + list + " | " + acc +
                          (in_.one_in(2) ? " + " : " * ") + expr() + ")";
        scope_.pop_back();
        scope_.pop_back();
        return out;
      }
      case 16: {
        // A pattern comprehension binding a fresh end.
        std::string out = "[(";
        const Var* a = bound(Kind::Node);
        if (a) out += a->name;
        std::string b = fresh("b");
        out += ")" + relationship(false, true, nullptr) + "(" + b + ")";
        bind(b, Kind::Node);
        if (in_.one_in(2)) out += " WHERE " + predicate();
        out += " | " + expr() + "]";
        scope_.pop_back();
        return out;
      }
      case 17: {
        std::string list = small_list();
        if (in_.one_in(2)) return list + "[" + expr() + "]";
        return list + "[" + (in_.one_in(2) ? expr() : "") + ".." + (in_.one_in(2) ? expr() : "") + "]";
      }
      case 18:
        if (const Var* n = bound(Kind::Node)) return n->name + ":" + label();
        return literal();
      default: return literal();
    }
  }

  std::string predicate() {
    ++depth_;
    std::string out;
    if (depth_ > 3) {
      out = property_of_bound() + comparison_operator() + literal_scalar();
    } else {
      switch (in_.pick(6)) {
        case 0: out = property_of_bound() + comparison_operator() + literal_scalar(); break;
        case 1: out = property_of_bound() + (in_.one_in(2) ? " IS NULL" : " IS NOT NULL"); break;
        default: out = compound(); break;
      }
    }
    --depth_;
    return out;
  }

  // ---------------------------------------------------------- patterns

  // A relationship step. `fresh_names`: may bind a new variable; `varlen`:
  // may be variable-length (set to false once used). `bound_here` collects
  // names bound.
  std::string relationship(bool fresh_names, bool allow_varlen, bool* varlen_used) {
    std::string inner;
    bool varlen = allow_varlen && (varlen_used == nullptr || !*varlen_used) && in_.one_in(4);
    const Var* from_yield = fresh_names && in_.one_in(8) ? yielded() : nullptr;
    if (from_yield != nullptr) {
      inner += from_yield->name;
    } else if (fresh_names && in_.one_in(2)) {
      std::string r = fresh("r");
      inner += r;
      bind(r, varlen ? Kind::RelList : Kind::Rel);
    }
    size_t types = in_.pick(3);
    for (size_t i = 0; i < types; ++i) inner += (i ? "|" : ":") + std::string(type());
    if (varlen) {
      if (varlen_used) *varlen_used = true;
      static const char* const ranges[] = {"*..3", "*1..2", "*0..2", "*..2", "*2", "*0..3", "*1..3", "*3..1"};
      inner += ranges[in_.pick(8)];
    }
    if (in_.one_in(8)) inner += " {w: " + literal_scalar() + "}";
    const size_t dir = in_.pick(3);
    std::string body = inner.empty() && in_.one_in(2) ? "" : "[" + inner + "]";
    if (dir == 0) return "-" + body + "->";
    if (dir == 1) return "<-" + body + "-";
    return "-" + body + "-";
  }

  std::string node(bool reuse, std::vector<std::string>& names, bool must_reuse = false) {
    std::string out = "(";
    const Var* existing = reuse && (must_reuse || in_.one_in(3)) ? bound(Kind::Node) : nullptr;
    // A procedure's field, whatever its kind, as the node.
    if (reuse && in_.one_in(4)) {
      if (const Var* y = yielded()) existing = y;
    }
    if (existing) {
      out += existing->name;
    } else if (!in_.one_in(4)) {
      std::string n = fresh("n");
      out += n;
      names.push_back(n);
    }
    size_t labels = in_.one_in(2) ? 0 : 1 + in_.pick(2);
    for (size_t i = 0; i < labels; ++i) out += std::string(":") + label();
    if (in_.one_in(5)) out += " {" + std::string(key()) + ": " + literal_scalar() + "}";
    return out + ")";
  }

  // A pattern part for MATCH: up to three steps, at most one of them
  // variable-length (and then at most two steps), or a shortestPath.
  std::string match_part() {
    std::vector<std::string> names;
    std::string out;
    // Parts that start from no bound node multiply the rows: at most two
    // per statement, then a part starts from a bound node.
    const bool must_reuse = free_starts_ >= 2 && bound(Kind::Node) != nullptr;
    if (!must_reuse) ++free_starts_;
    if (!must_reuse && free_starts_ < 2 && in_.one_in(8)) {
      // shortestPath between two nodes.
      ++free_starts_;
      std::string p = fresh("p");
      std::string a = node(true, names);
      std::string b = node(true, names);
      std::string inner;
      if (in_.one_in(2)) inner += std::string(":") + type();
      static const char* const ranges[] = {"*", "*..3", "*1..3", "*0..2", "*2..2"};
      inner += ranges[in_.pick(5)];
      const std::string rel = in_.one_in(3) ? "-[" + inner + "]->" : "-[" + inner + "]-";
      out = p + " = " + (in_.one_in(4) ? "allShortestPaths(" : "shortestPath(") + a + rel + b + ")";
      for (const auto& n : names) bind(n, Kind::Node);
      bind(p, Kind::Path);
      return out;
    }
    bool varlen_used = false;
    std::string path_var = in_.one_in(6) ? fresh("p") : "";
    out = node(true, names, must_reuse);
    for (const auto& n : names) bind(n, Kind::Node);
    names.clear();
    size_t steps = in_.pick(4);
    for (size_t i = 0; i < steps; ++i) {
      if (varlen_used && i >= 2) break;
      out += relationship(true, true, &varlen_used);
      out += node(true, names);
      for (const auto& n : names) bind(n, Kind::Node);
      names.clear();
    }
    if (!path_var.empty()) {
      bind(path_var, Kind::Path);
      out = path_var + " = " + out;
    }
    return out;
  }

  // --------------------------------------------------------- clauses

  std::string match_clause() {
    std::string out = in_.one_in(4) ? "OPTIONAL MATCH " : "MATCH ";
    out += match_part();
    if (in_.one_in(6)) out += ", " + match_part();
    if (in_.one_in(2)) out += " WHERE " + predicate();
    return out;
  }

  std::string unwind_clause() {
    std::string list = small_list();
    std::string x = fresh("u");
    bind(x, Kind::Value);
    return "UNWIND " + list + " AS " + x;
  }

  std::string call_clause() {
    switch (in_.pick(8)) {
      case 6: {
        // A field the procedure does not have, beside one it has.
        std::string t = fresh("k");
        bind(t, Kind::Value, true);
        static const char* const kCalls[] = {"db.labels() YIELD label AS ", "algo.wcc() YIELD componentId AS ",
                                             "algo.pageRank() YIELD score AS ", "db.propertyKeys() YIELD propertyKey AS "};
        return std::string("CALL ") + kCalls[in_.pick(4)] + t + (in_.one_in(2) ? ", nope" : ", node AS nope");
      }
      case 0: {
        std::string l = fresh("l");
        bind(l, Kind::Value, true);
        return "CALL db.labels() YIELD label AS " + l;
      }
      case 1: {
        std::string n = fresh("c"), c = fresh("k");
        bind(n, Kind::Node, true);
        bind(c, Kind::Value, true);
        return std::string("CALL algo.wcc(") + (in_.one_in(2) ? "'Person'" : "") + ") YIELD node AS " + n +
               ", componentId AS " + c;
      }
      case 2: {
        std::string n = fresh("c"), s = fresh("k");
        bind(n, Kind::Node, true);
        bind(s, Kind::Value, true);
        static const char* const args[] = {"", "'Person', 'KNOWS'", "{iterations: 5}",
                                           "null, null, {iterations: 3, damping: 0.5}",
                                           "{iterations: -1}", "{damping: 2}"};
        return std::string("CALL algo.pageRank(") + args[in_.pick(6)] + ") YIELD node AS " + n +
               ", score AS " + s;
      }
      case 3: {
        std::string t = fresh("k");
        bind(t, Kind::Value, true);
        return "CALL db.relationshipTypes() YIELD relationshipType AS " + t;
      }
      case 4: {
        std::string t = fresh("k");
        bind(t, Kind::Value, true);
        return "CALL db.propertyKeys() YIELD propertyKey AS " + t;
      }
      case 5: {
        std::string t = fresh("k");
        bind(t, Kind::Value, true);
        return "CALL algo.triangleCount() YIELD triangles AS " + t;
      }
      default: {
        std::string sub = "CALL { ";
        std::vector<Var> outer = scope_;
        if (in_.one_in(2) && !scope_.empty()) {
          const Var* v = any_bound();
          sub += "WITH " + v->name + " ";
          Var keep = *v;
          scope_ = {keep};
        } else {
          scope_.clear();
        }
        sub += match_clause();
        const Var* v = any_bound();
        std::string out_name = fresh("q");
        sub += " RETURN " + (v ? v->name : std::string("1")) + " AS " + out_name;
        if (in_.one_in(3)) sub += " LIMIT " + std::to_string(in_.pick(4));
        sub += " }";
        scope_ = outer;
        bind(out_name, Kind::Value);
        return sub;
      }
    }
  }

  // An element of a list of mixed kinds (nodes, relationships, lists of
  // relationships, plain values, null), which later patterns read in node
  // and relationship positions as they read a procedure's fields.
  std::string mixed_unwind() {
    static const char* const kLists[] = {
        "[(q:Person)-->() | q] + [1, null]",
        "[()-[q:KNOWS]->() | q] + ['x']",
        "[(q)-->() | q] + [()-[q]->() | q]",
        "[[(:Person)-[q]->() | q], [1], null]",
        "[null, [(q)-->() | q][0], 2.5]",
        "[{k: 1}, [(q:Person)<--() | q][0]]",
    };
    std::string list = kLists[in_.pick(6)];
    if (const Var* v = any_bound(); v != nullptr && in_.one_in(2)) list = "[" + v->name + ", 1] + " + list;
    const std::string m = fresh("m");
    bind(m, Kind::Value, true);
    return "UNWIND " + list + " AS " + m;
  }

  std::string reading_clause() {
    switch (in_.pick(9)) {
      case 0: return unwind_clause();
      case 1: return call_clause();
      case 2: return mixed_unwind();
      default: return match_clause();
    }
  }

  std::string aggregate() {
    static const char* const fns[] = {"count", "sum", "avg", "min", "max", "collect", "stDev",
                                      "percentileCont"};
    if (in_.one_in(5)) return "count(*)";
    size_t f = in_.pick(8);
    std::string arg = (in_.one_in(4) ? "DISTINCT " : "") + expr();
    if (f == 7) return std::string(fns[f]) + "(" + arg + ", 0.5)";
    return std::string(fns[f]) + "(" + arg + ")";
  }

  // The items of WITH or RETURN; replaces the scope with the names
  // projected (unless `*`). `names` gets the column names.
  std::string projection(bool is_with, std::vector<std::string>* columns = nullptr) {
    std::string out;
    if (in_.one_in(5)) out += "DISTINCT ";
    std::vector<Var> next;
    if (in_.one_in(10)) {
      out += "*";
      next = scope_;
      if (columns) {
        for (const Var& v : scope_) columns->push_back(v.name);
      }
    } else {
      size_t n = 1 + in_.pick(3);
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        const Var* v = any_bound();
        if (v && in_.one_in(2)) {
          out += v->name;
          bool seen = false;
          for (const Var& w : next) seen = seen || w.name == v->name;
          if (!seen) {
            next.push_back(*v);
            if (columns) columns->push_back(v->name);
          }
          continue;
        }
        std::string alias = fresh(is_with ? "w" : "c");
        out += (in_.one_in(3) ? aggregate() : expr()) + " AS " + alias;
        next.push_back({alias, Kind::Value});
        if (columns) columns->push_back(alias);
      }
    }
    std::vector<Var> before = scope_;
    scope_ = next;
    if (in_.one_in(3) && !scope_.empty()) {
      out += " ORDER BY ";
      size_t n = 1 + in_.pick(2);
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += in_.one_in(3) ? expr() : any_bound()->name;
        if (in_.one_in(2)) out += in_.one_in(2) ? " DESC" : " ASC";
      }
    }
    if (in_.one_in(5)) out += " SKIP " + (in_.one_in(8) ? std::string("-1") : std::to_string(in_.pick(4)));
    if (in_.one_in(4)) out += " LIMIT " + (in_.one_in(8) ? std::string("$p") : std::to_string(in_.pick(5)));
    if (is_with && in_.one_in(3)) out += " WHERE " + predicate();
    (void)before;
    return out;
  }

  std::string read_body(size_t max_reads) {
    std::string out;
    size_t reads = 1 + in_.pick(max_reads);
    for (size_t i = 0; i < reads; ++i) {
      out += (i ? " " : "") + reading_clause();
      if (in_.one_in(4)) out += " WITH " + projection(true);
    }
    return out;
  }

  std::string read_query() {
    std::string out = in_.one_in(10) ? "" : read_body(3) + " ";
    return out + "RETURN " + projection(false);
  }

  std::string union_query() {
    std::vector<std::string> first_columns;
    std::string out = read_body(2) + " RETURN " + projection(false, &first_columns);
    size_t parts = 1 + in_.pick(2);
    const bool all = in_.one_in(2);
    for (size_t i = 0; i < parts; ++i) {
      scope_.clear();
      free_starts_ = 0;
      out += (all != in_.one_in(8)) ? " UNION ALL " : " UNION ";
      out += read_body(2) + " RETURN ";
      // The same column names, mostly.
      for (size_t c = 0; c < first_columns.size(); ++c) {
        out += (c ? ", " : "") + expr() + (in_.one_in(10) ? "" : " AS " + first_columns[c]);
      }
      if (first_columns.empty()) out += "1 AS c";
    }
    return out;
  }

  std::string call_statement() {
    static const char* const calls[] = {
        "CALL db.labels()",
        "CALL db.labels() YIELD label RETURN label ORDER BY label",
        "CALL db.relationshipTypes()",
        "CALL db.propertyKeys() YIELD propertyKey RETURN count(*) AS c",
        "CALL db.schema.visualization()",
        "CALL algo.wcc()",
        "CALL algo.wcc('Person', 'KNOWS') YIELD node, componentId RETURN componentId, count(*) AS c",
        "CALL algo.scc() YIELD node, componentId RETURN node.name, componentId",
        "CALL algo.pageRank()",
        "CALL algo.pageRank('Person', 'KNOWS', {iterations: 20, damping: 0.85}) YIELD node, score "
        "RETURN node.name, score ORDER BY score DESC LIMIT 3",
        "CALL algo.pageRank({iterations: 10001})",
        "CALL algo.mst('w')",
        "CALL algo.maxFlow(0, 5, 'w')",
        "CALL algo.shortestPath(0, 5)",
        "CALL algo.shortestPath(0, 5, {weight_property: 'w'})",
        "CALL algo.weightedPath(1, 9, 'w')",
        "CALL algo.triangleCount()",
        "CALL algo.nothing()",
        "CALL db.index.vector.queryNodes('Person', 'emb', [1.0, 0.5], 3) YIELD node, score "
        "RETURN node.name, score",
        "CALL db.index.vector.queryNodes('Person', 'emb', [1.0], 3)",
        "SHOW INDEXES",
        "SHOW CONSTRAINTS",
        "SHOW VECTOR INDEXES",
    };
    return calls[in_.pick(sizeof calls / sizeof *calls)];
  }

  std::string schema_statement() {
    const std::string l = label();
    const std::string k = key();
    switch (in_.pick(9)) {
      case 0: return "CREATE INDEX ON :" + l + "(" + k + ")";
      case 1: return "CREATE INDEX " + fresh("i") + " IF NOT EXISTS FOR (n:" + l + ") ON (n." + k + ")";
      case 2: return "DROP INDEX ON :" + l + "(" + k + ")";
      case 3: return "CREATE CONSTRAINT ON (c:" + l + ") ASSERT c." + k + " IS UNIQUE";
      case 4: return "CREATE CONSTRAINT c" + std::to_string(in_.pick(2)) + " FOR (c:" + l + ") REQUIRE c." + k + " IS UNIQUE";
      case 5: return "DROP CONSTRAINT c" + std::to_string(in_.pick(2));
      case 6: return "DROP CONSTRAINT ON (c:" + l + ") ASSERT c." + k + " IS UNIQUE";
      case 7: return "CREATE VECTOR INDEX v" + std::to_string(in_.pick(2)) + " FOR (n:" + l + ") ON (n." + k +
                     ") OPTIONS {dimensions: " + std::to_string(1 + in_.pick(3)) + "}";
      default: return "DROP INDEX i" + std::to_string(in_.pick(3)) + (in_.one_in(2) ? " IF EXISTS" : "");
    }
  }

  // A node for CREATE or MERGE: a bound one or a new one with labels and
  // properties.
  std::string write_node(std::vector<std::string>& names) {
    std::string out = "(";
    const Var* existing = in_.one_in(3) ? bound(Kind::Node) : nullptr;
    if (existing) {
      out += existing->name;
      if (in_.one_in(6)) out += std::string(":") + label();
      return out + ")";
    }
    if (!in_.one_in(4)) {
      std::string n = fresh("n");
      out += n;
      names.push_back(n);
    }
    size_t labels = in_.pick(3);
    for (size_t i = 0; i < labels; ++i) out += std::string(":") + label();
    if (!in_.one_in(3)) out += " {" + map_items() + "}";
    return out + ")";
  }

  std::string write_pattern(bool merge) {
    std::vector<std::string> names;
    std::string out = write_node(names);
    size_t steps = in_.pick(merge ? 4 : 3);
    std::vector<std::string> rels;
    for (size_t i = 0; i < steps; ++i) {
      std::string inner;
      if (in_.one_in(2)) {
        std::string r = fresh("r");
        inner += r;
        rels.push_back(r);
      }
      inner += in_.one_in(12) ? "" : std::string(":") + type();
      if (in_.one_in(3)) inner += " {" + map_items() + "}";
      if (in_.one_in(20)) inner += "*2";
      switch (in_.pick(merge ? 3 : 2)) {
        case 0: out += "-[" + inner + "]->"; break;
        case 1: out += "<-[" + inner + "]-"; break;
        default: out += "-[" + inner + "]-"; break;
      }
      out += write_node(names);
    }
    for (const auto& n : names) bind(n, Kind::Node);
    for (const auto& r : rels) bind(r, Kind::Rel);
    if (in_.one_in(8)) {
      std::string p = fresh("p");
      bind(p, Kind::Path);
      return p + " = " + out;
    }
    return out;
  }

  // The target of a SET or REMOVE item: mostly a node or a relationship,
  // else a bound name of any kind (a path, a list of relationships, a value
  // of any kind, null).
  std::string write_target() {
    const Var* v = nullptr;
    switch (in_.pick(6)) {
      case 0: v = bound(Kind::Rel); break;
      case 1: v = any_bound(); break;
      default: v = bound(Kind::Node); break;
    }
    if (v == nullptr) v = any_bound();
    return v ? v->name : "zz";
  }

  std::string set_item() {
    const std::string name = write_target();
    switch (in_.pick(8)) {
      case 0: return name + " = {" + map_items() + "}";
      case 1: return name + " += {" + map_items() + "}";
      case 2: return name + ":" + label();
      case 3: return name + "." + key() + " = null";
      case 4: {
        const Var* other = any_bound();
        return name + (in_.one_in(2) ? " = " : " += ") + (other ? other->name : "null");
      }
      default: return name + "." + key() + " = " + expr();
    }
  }

  std::string remove_item() {
    const std::string name = write_target();
    return name + (in_.one_in(3) ? std::string(":") + label() : "." + std::string(key()));
  }

  // Binds `t` to a value of one kind, for SET and REMOVE items on it: a
  // path, a number, a string, a boolean, a list, a map, null, a node (or
  // null from an OPTIONAL MATCH that found none) or a relationship.
  std::string value_binding() {
    std::string t = fresh("t");
    Kind kind = Kind::Value;
    std::string out;
    switch (in_.pick(11)) {
      case 0:
        out = "MATCH " + t + " = (:Person {name: 'n" + std::to_string(in_.pick(8)) + "'})-[:KNOWS]->()";
        kind = Kind::Path;
        break;
      case 1: out = "UNWIND [" + std::string(in_.one_in(2) ? "1" : "2.5") + "] AS " + t; break;
      case 2: out = "UNWIND ['s'] AS " + t; break;
      case 3: out = "UNWIND [true] AS " + t; break;
      case 4: out = "UNWIND [[1, 'a']] AS " + t; break;
      case 5: out = "UNWIND [{name: 'm', age: 1}] AS " + t; break;
      case 6: out = "UNWIND [null] AS " + t; break;
      case 7:
        out = "OPTIONAL MATCH (" + t + ":Ghost)";
        kind = Kind::Node;
        break;
      case 8:
        out = "MATCH (" + t + " {name: 'n" + std::to_string(in_.pick(12)) + "'})";
        kind = Kind::Node;
        break;
      case 9:
        out = "MATCH ()-[" + t + ":LIKES]->()";
        kind = Kind::Rel;
        break;
      default:
        out = "MATCH (:Person {name: 'n1'})-[" + t + "*1..2]->()";
        kind = Kind::RelList;
        break;
    }
    bind(t, kind);
    // An item on it in every form, mostly.
    if (in_.one_in(4)) return out;
    switch (in_.pick(6)) {
      case 0: return out + " SET " + t + "." + key() + " = 1";
      case 1: return out + " SET " + t + " = {x: 1}";
      case 2: return out + " SET " + t + " += {x: 1}";
      case 3: return out + " SET " + t + ":" + label();
      case 4: return out + " REMOVE " + t + "." + key();
      default: return out + " REMOVE " + t + ":" + label();
    }
  }

  std::string write_clause(int depth) {
    switch (in_.pick(9)) {
      case 0:
      case 1: return "CREATE " + write_pattern(false) + (in_.one_in(5) ? ", " + write_pattern(false) : "");
      case 2: {
        // A bare label often matches several nodes: one row each.
        std::string out = "MERGE " + (in_.one_in(4) ? bare_merge() : write_pattern(true));
        // The items name any variable in scope: bound before the MERGE or
        // by it.
        for (const char* head : {" ON CREATE SET ", " ON MATCH SET "}) {
          if (!in_.one_in(3)) continue;
          out += head + set_item();
          if (in_.one_in(3)) out += ", " + set_item();
        }
        return out;
      }
      case 3: {
        std::string out = "SET " + set_item();
        if (in_.one_in(3)) out += ", " + set_item();
        return out;
      }
      case 4: {
        std::string out = "REMOVE " + remove_item();
        if (in_.one_in(4)) out += ", " + remove_item();
        return out;
      }
      case 5:
      case 6: {
        const Var* v = in_.one_in(3) ? bound(Kind::Rel) : (in_.one_in(6) ? bound(Kind::Path) : bound(Kind::Node));
        if (v == nullptr) v = any_bound();
        std::string name = v ? v->name : "zz";
        return (in_.one_in(2) ? "DETACH DELETE " : "DELETE ") + name;
      }
      default: {
        if (depth > 1) return "CREATE (:" + std::string(label()) + ")";
        std::string list = small_list();
        std::string x = fresh("x");
        bind(x, Kind::Value);
        std::string out = "FOREACH (" + x + " IN " + list + " | ";
        // Mixed clauses, which run in the order written for each element.
        size_t n = 1 + in_.pick(3);
        for (size_t i = 0; i < n; ++i) out += (i ? " " : "") + write_clause(depth + 1);
        // Names bound inside FOREACH stay inside.
        while (!scope_.empty() && scope_.back().name != x) scope_.pop_back();
        if (!scope_.empty()) scope_.pop_back();
        return out + ")";
      }
    }
  }

  // (n:Label), or (n:Label)-[:TYPE]->(m:Label): patterns that the fuzz
  // graph holds many times.
  std::string bare_merge() {
    std::string n = fresh("n");
    std::string out = "(" + n + ":" + label() + ")";
    bind(n, Kind::Node);
    if (in_.one_in(2)) {
      std::string m = fresh("n");
      out += "-[:" + std::string(type()) + "]->(" + m + ":" + label() + ")";
      bind(m, Kind::Node);
    }
    return out;
  }

  std::string write_query() {
    std::string out;
    if (in_.one_in(6)) {
      out += call_clause() + " WITH " + projection(true) + " ";
    } else if (!in_.one_in(3)) {
      out += read_body(2) + " ";
    }
    if (in_.one_in(4)) out += value_binding() + " ";
    size_t n = 1 + in_.pick(3);
    for (size_t i = 0; i < n; ++i) {
      out += write_clause(0) + " ";
      if (in_.one_in(6)) out += "WITH " + projection(true) + " ";
    }
    if (in_.one_in(2)) out += "RETURN " + projection(false);
    return out;
  }

  Input& in_;
  std::vector<Var> scope_;
  size_t counter_ = 0;
  int depth_ = 0;
  size_t free_starts_ = 0;
};

// ---------------------------------------------------------------- checks

const std::string_view kErrorKinds[] = {"Parse error: ",   "Semantic error: ", "Unsupported feature: ",
                                        "Graph error: ",   "Planning error: ", "Runtime error: ",
                                        "Type error: ",    "Variable not found: ", "Out of memory: "};

bool known_kind(const std::string& text) {
  for (std::string_view kind : kErrorKinds) {
    if (text.starts_with(kind)) return true;
  }
  return false;
}

// The input being run, for the watchdog and the failure report.
std::mutex g_current_mutex;
std::string g_current_text;
std::atomic<int64_t> g_started_ms{0};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The deadline of a generated statement, on the read path and the write
// path: generated statements are small, so this is a guard against a hang
// (a generated statement that reaches it fails the run), far above what one
// takes on a busy machine. Raw text, which may ask for any amount of work,
// gets two seconds, and a timeout is no failure there.
constexpr std::chrono::seconds kGeneratedDeadline{600};
constexpr std::chrono::seconds kRawDeadline{2};

// Stops the program when one input runs longer than this (a hang that no
// deadline stops).
constexpr int64_t kHangMs = 1'200'000;

void start_watchdog() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::thread([] {
      while (true) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t started = g_started_ms.load();
        if (started != 0 && now_ms() - started > kHangMs) {
          std::lock_guard lock(g_current_mutex);
          std::fprintf(stderr, "query_fuzz: statement running for over %lld s:\n%s\n",
                       static_cast<long long>(kHangMs / 1000), g_current_text.c_str());
          std::abort();
        }
      }
    }).detach();
  });
}

// Whether the statement being run is a generated one (set by the Runner).
std::atomic<bool> g_generated{false};

// The read path's clock: it reads the deadline set at the engine's timeout
// from the start of a statement and compares the time with it, so a clock
// that runs slower or faster than the real one moves the deadline to
// kGeneratedDeadline or kRawDeadline of real time.
DeadlineClock::time_point fuzz_clock() {
  const auto since = DeadlineClock::now().time_since_epoch();
  const auto deadline = g_generated.load(std::memory_order_relaxed) ? kGeneratedDeadline : kRawDeadline;
  return DeadlineClock::time_point(since * QueryEngine::kTimeoutSecs / deadline.count());
}

const QueryEngine& engine() {
  static const QueryEngine e(&fuzz_clock);
  return e;
}

// The stack of the thread that part of the inputs run on.
constexpr size_t kSmallStack = 256 * 1024;

const PropertyMap& params() {
  static const PropertyMap p = [] {
    PropertyMap m;
    m["p"] = PropertyValue(int64_t{1});
    m["s"] = PropertyValue("n1");
    m["l"] = PropertyValue(PropertyValue::Array{PropertyValue(int64_t{1}), PropertyValue(),
                                                PropertyValue("t")});
    PropertyMap inner;
    inner["age"] = PropertyValue(int64_t{23});
    m["m"] = PropertyValue(std::move(inner));
    return m;
  }();
  return p;
}

struct Runner {
  GraphStore& store;
  bool generated;  // a generated statement must not time out
  bool failed = false;
  // The lowered cap the read statements also run under (bytes; 0: none),
  // and whether allocations keep failing once it is reached.
  size_t cap = 0;
  bool cap_keeps = false;

  // f(), a call of the engine's, with the read path's deadline of this
  // runner's statements.
  template <typename F>
  auto engine_call(F&& f) -> decltype(f()) {
    g_generated.store(generated, std::memory_order_relaxed);
    return f();
  }

  std::chrono::seconds deadline() const { return generated ? kGeneratedDeadline : kRawDeadline; }

  void fail(const std::string& what, std::string_view text) {
    std::fprintf(stderr, "query_fuzz: %s\n  statement: %.*s\n", what.c_str(), static_cast<int>(text.size()),
                 text.data());
    failed = true;
  }

  void set_current(std::string_view text) {
    // QUERY_FUZZ_PRINT=1 shows every statement run.
    static const bool print = std::getenv("QUERY_FUZZ_PRINT") != nullptr;
    if (print) std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::lock_guard lock(g_current_mutex);
    g_current_text.assign(text);
  }

  static void report(const EngineResult<ExecutionResult>& r) {
    static const bool print = std::getenv("QUERY_FUZZ_PRINT") != nullptr;
    if (!print) return;
    if (r) std::fprintf(stderr, "  -> %zu rows\n", r->rows.size());
    else std::fprintf(stderr, "  -> %s\n", r.error().to_string().c_str());
  }

  void check_error(const EngineError& error, std::string_view text) {
    const std::string message = error.to_string();
    if (!known_kind(message)) fail("error of no known kind: " + message, text);
    if (generated && message.find("timed out") != std::string::npos) {
      fail("a generated statement timed out: " + message, text);
    }
  }

  void read(std::string_view text, bool with_params) {
    set_current(text);
    const uint64_t changes = store.change_count();
    const PropertyMap& values = with_params ? params() : PropertyMap{};
    if (cap != 0) read_under_cap(text, values);
    // Rows handed to a sink, as the client takes them: the read path then
    // runs statements from kept plans.
    LineSink sink;
    auto r = engine_call([&] { return engine().execute_script(text, store, values, &sink); });
    if (!r) check_error(r.error(), text);
    if (store.change_count() != changes) fail("the read path changed the store", text);
    compare_kept_plan(text, values, r, sink);
  }

  // The statement run once under the lowered cap: it returns, as rows or
  // (when an allocation failed) possibly as the OutOfMemory error, and
  // changes nothing.
  void read_under_cap(std::string_view text, const PropertyMap& values) {
    const uint64_t changes = store.change_count();
    EngineResult<ExecutionResult> r = ExecutionResult{};
    bool threw = false;
    t_cap_left = cap;
    t_cap_keeps = cap_keeps;
    t_cap_reached = false;
    t_cap_armed = true;
    try {
      r = engine_call([&] { return engine().execute_script(text, store, values); });
    } catch (...) {
      threw = true;
    }
    t_cap_armed = false;
    const bool reached = std::exchange(t_cap_reached, false);
    const std::string where = " under a cap of " + std::to_string(cap) + " bytes" + (cap_keeps ? " (kept)" : "");
    if (threw) return fail("an exception left the engine" + where, text);
    if (store.change_count() != changes) fail("the read path changed the store" + where, text);
    if (r) return;
    const std::string message = r.error().to_string();
    if (!known_kind(message)) fail("error of no known kind" + where + ": " + message, text);
    if (message.starts_with("Out of memory: ")) {
      if (!reached) fail("out of memory with no allocation failing" + where, text);
      if (!cap_keeps && message != "Out of memory: the statement changed nothing") {
        fail("another out-of-memory message" + where + ": " + message, text);
      }
    }
  }

  // Each row as one line of its columns' debug texts.
  class LineSink final : public RowSink {
   public:
    void begin(const std::vector<std::string>& columns) override {
      columns_ = columns;
      lines.clear();
    }
    void add_rows(std::span<const Record> rows) override {
      for (const Record& row : rows) lines.push_back(line(row, columns_));
    }
    static std::string line(const Record& row, const std::vector<std::string>& columns) {
      std::string text;
      for (const std::string& column : columns) {
        const Value* value = row.get(column);
        text += (value != nullptr ? value->fmt_debug() : "<unbound>") + "|";
      }
      return text;
    }
    const std::vector<std::string>& columns() const { return columns_; }
    std::vector<std::string> lines;

   private:
    std::vector<std::string> columns_;
  };

  // A statement that ran from a plan kept for it gives what planning it
  // with its values written in gives: the same rows (in any order: a kept
  // plan may start elsewhere) or the same error. Statements that read the
  // clock or random numbers are left out.
  void compare_kept_plan(std::string_view text, const PropertyMap& values, const EngineResult<ExecutionResult>& kept,
                         const LineSink& sink) {
    // A statement that ran out of time, or out of stack (a kept plan and a
    // new one may take different depths of it), has no answer to compare.
    auto no_answer = [](const std::string& error) {
      return error.find("timed out") != std::string::npos || error.find("thread's stack") != std::string::npos;
    };
    if (!kept && no_answer(kept.error().to_string())) return;
    auto shared = engine().parse_statement(text);
    if (!shared || shared->plans == nullptr || shared->plans->idle_plans() == 0) return;
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"rand", "time", "date", "uuid"}) {
      if (lower.find(word) != std::string::npos) return;
    }
    QueryExecutor executor(store);
    if (!values.empty()) executor.with_params(values);
    executor.with_timeout(deadline());
    auto planned = engine_call([&] { return executor.execute(*shared->tree); });
    if (!planned && no_answer(EngineError(planned.error()).to_string())) return;
    std::vector<std::string> kept_rows = sink.lines;
    std::sort(kept_rows.begin(), kept_rows.end());
    auto rows_of = [](const ExecutionResult& result) {
      std::vector<std::string> rows;
      for (const Record& row : result.rows) rows.push_back(LineSink::line(row, result.columns));
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    if (kept.has_value() != planned.has_value()) {
      fail("a kept plan " + std::string(kept ? "succeeded" : "failed (" + kept.error().to_string() + ")") +
               " where planning anew " + (planned ? "succeeded" : "failed (" + planned.error().to_string() + ")"),
           text);
    } else if (!kept) {
      if (kept.error().to_string() != EngineError(planned.error()).to_string()) {
        fail("a kept plan failed with " + kept.error().to_string() + " where planning anew failed with " +
                 EngineError(planned.error()).to_string(),
             text);
      }
    } else if (sink.columns() != planned->columns || kept_rows != rows_of(*planned)) {
      fail("a kept plan gave other rows than planning anew", text);
    }
  }

  void write(std::string_view text, bool with_params) {
    set_current(text);
    const bool single = split_statements(strip_comments(text)).size() == 1;
    std::optional<testing::StoreSnapshot> before;
    if (single) before = testing::snapshot_store(store, kAllKeys);
    // A failure injected after one of the first rows; when the statement
    // ends before that row, that run was the statement's run.
    const uint64_t row = 1 + std::hash<std::string_view>()(text) % 6;
    // (Debug builds: release builds inject nothing.)
    std::optional<EngineResult<ExecutionResult>> injected;
    if (single) {
      injected = engine_call([&]() -> std::optional<EngineResult<ExecutionResult>> {
        if (!arm_write_failure(row)) return std::nullopt;
        QueryDeadlineScope deadline(DeadlineClock::now() + this->deadline());
        auto r = engine().execute_script_mut(text, store, "default", with_params ? params() : PropertyMap{});
        arm_write_failure(0);
        return r;
      });
    }
    if (injected) {
      bool injected_ran = false;
      {
        const EngineResult<ExecutionResult>& r = *injected;
        report(r);
        if (!r) check_error(r.error(), text);
        injected_ran = r.has_value();
        if (!r) compare_with(*before, "failing at row " + std::to_string(row) + ": " + r.error().to_string(), text);
      }
      if (injected_ran) {
        check_consistent(text);
        return;
      }
    }
    if (single && !schema_statement(text) && write_with_failing_allocation(text, with_params, *before)) return;
    const uint64_t changes = store.change_count();
    {
      // The write path checks a deadline only when one is set.
      auto r = engine_call([&] {
        QueryDeadlineScope deadline(DeadlineClock::now() + this->deadline());
        return engine().execute_script_mut(text, store, "default", with_params ? params() : PropertyMap{});
      });
      if (!r) check_error(r.error(), text);
      report(r);
      // A semantic error refuses the statement before any of it runs.
      if (!r && r.error().to_string().starts_with("Semantic error: ") && store.change_count() != changes &&
          single) {
        fail("a statement refused as invalid changed the store: " + r.error().to_string(), text);
      }
      // Any failing statement leaves the store as it was.
      if (!r && before) compare_with(*before, r.error().to_string(), text);
    }
    check_consistent(text);
  }

  // Whether the text is one index or constraint statement: those build
  // their index apart from the undo scope (and are left to their own tests).
  bool schema_statement(std::string_view text) {
    auto shared = engine().parse_statement(text);
    if (!shared) return false;
    const ParsedQuery& q = *shared->tree;
    return q.create_vector_index || q.create_index || q.drop_index || q.create_constraint;
  }

  // The statement with a value allocation picked from its text failing (every
  // one from it on, for some texts): a run that fails leaves the store as
  // it was; whether the run ended the statement (no allocation failed, or
  // the store did without the one that did), so that it is not run again.
  bool write_with_failing_allocation(std::string_view text, bool with_params, const testing::StoreSnapshot& before) {
    const size_t hash = std::hash<std::string_view>()(text);
    const long at = static_cast<long>((hash >> 8) % 3000);
    const bool keep_failing = (hash & 1) != 0;
    EngineResult<ExecutionResult> r = ExecutionResult{};
    bool failed = false;
    engine_call([&] {
      QueryDeadlineScope deadline(DeadlineClock::now() + this->deadline());
      const PropertyMap& values = with_params ? params() : PropertyMap{};
      arm_value_memory_failure(at, keep_failing);
      r = engine().execute_script_mut(text, store, "default", values);
      failed = disarm_value_memory_failure();
      return 0;
    });
    if (failed && !r) {
      check_error(r.error(), text);
      compare_with(before, "allocation " + std::to_string(at) + (keep_failing ? " on" : "") + " failing: " +
                               r.error().to_string(),
                   text);
      return false;
    }
    report(r);
    if (!r) check_error(r.error(), text);
    if (!r) compare_with(before, r.error().to_string(), text);
    check_consistent(text);
    return true;
  }

  void compare_with(const testing::StoreSnapshot& before, const std::string& error, std::string_view text) {
    for (const std::string& d : testing::snapshot_differences(before, testing::snapshot_store(store, kAllKeys))) {
      fail("a failed statement (" + error + ") changed the store: " + d, text);
    }
  }

  void check_consistent(std::string_view text) {
    for (const std::string& problem : testing::store_problems(store, kAllKeys)) {
      fail("store inconsistent: " + problem, text);
    }
  }
};

// Raw text: refused on the write path when long or when it holds a number
// of more than three digits that is not a float (a big range or repeat
// count would run for long).
bool writable_text(std::string_view text) {
  if (text.size() > 400) return false;
  size_t digits = 0;
  for (char c : text) {
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits > 3) return false;
  }
  return true;
}

// ------------------------------------------------ MERGE against a naive model
//
// Inputs whose first byte is kMergeModelByte or above run here: on a fuzz
// store of their own (sometimes with an index on :Person(age) or :Tag(k),
// or a unique constraint on :Person(name)), one to three statements
//   UNWIND [[0, a0, b0], [1, a1, b1], ...] AS row
//   [MATCH (a) WHERE id(a) = row[1] [MATCH (b) WHERE id(b) = row[2]]]
//   MERGE [p =] <a path of 0 to 3 relationships over a, b and new nodes>
//   [ON CREATE SET ...] [ON MATCH SET ...]   (on a, b, the new nodes, the relationships)
//   RETURN row[0] AS i, <the ids of the path's nodes> AS ns, <of its relationships> AS rs
// each checked against a naive all-or-nothing model. The model reads the
// store before the statement and takes the rows in the order the engine
// merged them: for each, it enumerates every match of the whole pattern
// over its graph (every node and relationship tried, the names the row
// binds fixed, relationships distinct); each match is a row and gets the
// ON MATCH items; without one it creates exactly the elements the row does
// not bind (a node written twice once) and applies the ON CREATE items to
// the one row: to what they name, bound before the MERGE or created by it.
// The engine's rows for each input row, the ids it gave the new
// elements (new, distinct), and the graph afterwards (labels, properties,
// relationships) must be the model's; a unique constraint the model sees
// broken must fail the statement and leave the store as it was.
constexpr uint8_t kMergeModelByte = 0xF0;

class MergeModel {
 public:
  explicit MergeModel(Input& in) : in_(in) {}

  // Runs the statements; false when a check failed.
  bool run() {
    seed_store(store_, 0);
    const size_t variant = in_.pick(8);
    std::vector<std::string> setup;
    if (variant & 1) setup.push_back("CREATE INDEX ON :Person(age)");
    if (variant & 2) setup.push_back("CREATE INDEX ON :Tag(k)");
    if (variant & 4) {
      setup.push_back("CREATE CONSTRAINT ON (c:Person) ASSERT c.name IS UNIQUE");
      unique_names_ = true;
    }
    for (const std::string& s : setup) {
      if (!engine().execute_script_mut(s, store_, "default", {})) return fail("setup failed", s);
    }
    const size_t statements = 1 + in_.pick(3);
    for (size_t s = 0; s < statements; ++s) {
      generate();
      if (!check_statement()) return false;
      if (stopped_) break;
    }
    return true;
  }

 private:
  // ------------------------------------------------------------ the graph

  struct Node {
    std::set<std::string> labels;
    std::map<std::string, std::string> props;  // value debug texts
  };
  struct Edge {
    uint64_t source, target;
    std::string type;
    std::map<std::string, std::string> props;
  };
  struct Graph {
    std::map<uint64_t, Node> nodes;
    std::map<uint64_t, Edge> edges;
  };

  static Graph read_graph(const GraphStore& store) {
    Graph g;
    store.for_each_node([&](const kestravel::Node& n) {
      Node& m = g.nodes[n.id.value];
      for (const std::string& l : n.labels()) m.labels.insert(l);
      for (const auto& entry : n.properties()) m.props[entry.key] = entry.value.fmt_debug();
    });
    store.for_each_edge([&](const kestravel::Edge& e) {
      Edge& m = g.edges[e.id.value];
      m.source = e.source.value;
      m.target = e.target.value;
      m.type = e.edge_type.name();
      for (const auto& [k, v] : e.properties) m.props[k] = v.fmt_debug();
    });
    return g;
  }

  static std::string graph_text(const Graph& g) {
    std::string out;
    for (const auto& [id, n] : g.nodes) {
      out += "node " + std::to_string(id) + " :";
      for (const std::string& l : n.labels) out += l + ":";
      for (const auto& [k, v] : n.props) out += " " + k + "=" + v;
      out += "\n";
    }
    for (const auto& [id, e] : g.edges) {
      out += "rel " + std::to_string(id) + " " + std::to_string(e.source) + "-" + e.type + "->" +
             std::to_string(e.target);
      for (const auto& [k, v] : e.props) out += " " + k + "=" + v;
      out += "\n";
    }
    return out;
  }

  // ---------------------------------------------------------- the pattern

  // A property of the pattern: an Integer, a String, or row[0] % 2.
  struct Prop {
    std::string key;
    std::optional<int64_t> integer;
    std::string text;  // a String's content
    bool from_row = false;

    std::string value_text(int64_t i) const {
      if (from_row) return PropertyValue(i % 2).fmt_debug();
      if (integer) return PropertyValue(*integer).fmt_debug();
      return PropertyValue(text).fmt_debug();
    }
    std::string cypher() const {
      if (from_row) return key + ": row[0] % 2";
      if (integer) return key + ": " + std::to_string(*integer);
      return key + ": '" + text + "'";
    }
  };
  // A node variable: bound before the MERGE (a, b), or new (named or not).
  struct Var {
    std::string name;  // empty: anonymous
    int bound = -1;    // 0 for a, 1 for b
  };
  struct NodeAt {
    size_t var;
    std::vector<std::string> labels;
    std::vector<Prop> props;
  };
  struct Step {
    std::string name;  // the relationship's variable, or empty
    std::string type;
    int direction;  // 0 ->, 1 <-, 2 undirected
    std::vector<Prop> props;
  };
  // A SET item: x.made = row[0] (ON CREATE) or x.hit = coalesce(x.hit, 0) + 1
  // (ON MATCH), as a property, as a "+=" map, or (nodes only) the label Seen.
  struct Item {
    enum class Form : uint8_t { Property, MergeMap, Label };
    bool node;
    size_t index;  // a Var, or a Step
    Form form = Form::Property;
  };

  Prop prop(bool node) {
    Prop p;
    switch (in_.pick(node ? 5 : 2)) {
      case 0: p.key = "k"; p.integer = static_cast<int64_t>(in_.pick(2)); break;
      case 1: p.key = "k"; p.from_row = true; break;
      case 2: p.key = "name"; p.text = in_.one_in(3) ? "zz" : "n" + std::to_string(in_.pick(12)); break;
      default: p.key = "age"; p.integer = static_cast<int64_t>(20 + in_.pick(13)); break;
    }
    return p;
  }

  void generate() {
    vars_.clear();
    nodes_.clear();
    steps_.clear();
    on_create_.clear();
    on_match_.clear();
    path_ = in_.one_in(2);
    bound_count_ = in_.pick(3);
    for (int b = 0; b < static_cast<int>(bound_count_); ++b) vars_.push_back({b == 0 ? "a" : "b", b});
    // A lone node the rows bind is refused ("already declared in MATCH").
    const size_t length = in_.pick(4);
    const bool lone = length == 0;
    size_t named = 0;
    for (size_t k = 0; k <= length; ++k) {
      NodeAt at{0, {}, {}};
      const size_t choice = in_.pick(8);
      if (bound_count_ > 0 && choice < 3 && !lone) {
        at.var = in_.pick(bound_count_);
      } else if (choice == 3 && vars_.size() > bound_count_ && !vars_.back().name.empty()) {
        at.var = bound_count_ + in_.pick(vars_.size() - bound_count_);  // a new node again
        if (vars_[at.var].name.empty()) at.var = vars_.size() - 1;
      } else {
        vars_.push_back({path_ && in_.one_in(3) ? "" : "n" + std::to_string(named++), -1});
        at.var = vars_.size() - 1;
        static const char* const labels[] = {"Person", "City", "Tag", "M"};
        std::set<std::string> chosen;
        for (size_t l = in_.pick(3); l > 0; --l) chosen.insert(labels[in_.pick(4)]);
        at.labels.assign(chosen.begin(), chosen.end());
        for (size_t n = in_.one_in(3) ? 0 : (in_.one_in(5) ? 2 : 1); n > 0; --n) {
          Prop p = prop(true);
          if (at.props.empty() || at.props.front().key != p.key) at.props.push_back(std::move(p));
        }
      }
      nodes_.push_back(std::move(at));
      if (k == length) break;
      static const char* const types[] = {"KNOWS", "LIKES", "M"};
      Step s;
      s.name = path_ && in_.one_in(2) ? "" : "r" + std::to_string(k);
      s.type = types[in_.pick(3)];
      s.direction = static_cast<int>(in_.pick(3));
      if (in_.one_in(3)) s.props.push_back(prop(false));
      steps_.push_back(std::move(s));
    }
    // SET items on named elements: a and b (in the pattern or not), the new
    // nodes and the relationships.
    std::vector<Item> named_items;
    for (size_t v = 0; v < vars_.size(); ++v) {
      if (!vars_[v].name.empty() && (vars_[v].bound >= 0 || used(v))) named_items.push_back({true, v});
    }
    for (size_t s = 0; s < steps_.size(); ++s) {
      if (!steps_[s].name.empty()) named_items.push_back({false, s});
    }
    auto pick_item = [&] {
      Item item = named_items[in_.pick(named_items.size())];
      const size_t form = in_.pick(item.node ? 4 : 3);
      item.form = form == 3 ? Item::Form::Label : form == 2 ? Item::Form::MergeMap : Item::Form::Property;
      return item;
    };
    if (!named_items.empty()) {
      for (size_t n = in_.pick(4); n > 0; --n) on_create_.push_back(pick_item());
      for (size_t n = in_.pick(4); n > 0; --n) on_match_.push_back(pick_item());
    }
    // The input rows: ids of seed nodes, few, so that rows repeat.
    rows_.clear();
    const size_t rows = 1 + in_.pick(3);
    for (size_t r = 0; r < rows; ++r) {
      rows_.push_back({static_cast<int64_t>(r), static_cast<int64_t>(1 + in_.pick(4)),
                       static_cast<int64_t>(1 + in_.pick(12))});
    }
    text_ = cypher();
  }

  bool used(size_t var) const {
    return std::any_of(nodes_.begin(), nodes_.end(), [&](const NodeAt& n) { return n.var == var; });
  }
  std::string item_name(const Item& item) const {
    return item.node ? vars_[item.index].name : steps_[item.index].name;
  }

  std::string cypher() const {
    std::string out = "UNWIND [";
    for (size_t r = 0; r < rows_.size(); ++r) {
      out += (r ? ", [" : "[") + std::to_string(rows_[r][0]) + ", " + std::to_string(rows_[r][1]) + ", " +
             std::to_string(rows_[r][2]) + "]";
    }
    out += "] AS row ";
    if (bound_count_ > 0) out += "MATCH (a) WHERE id(a) = row[1] ";
    if (bound_count_ > 1) out += "MATCH (b) WHERE id(b) = row[2] ";
    out += "MERGE ";
    if (path_) out += "p = ";
    std::vector<bool> written(vars_.size(), false);
    for (size_t k = 0; k < nodes_.size(); ++k) {
      if (k > 0) {
        const Step& s = steps_[k - 1];
        std::string inner = s.name + ":" + s.type;
        if (!s.props.empty()) inner += " {" + s.props[0].cypher() + "}";
        out += s.direction == 1 ? "<-[" + inner + "]-" : "-[" + inner + "]-" + (s.direction == 0 ? ">" : "");
      }
      const NodeAt& n = nodes_[k];
      const Var& v = vars_[n.var];
      out += "(" + v.name;
      if (v.bound < 0 && !written[n.var]) {
        for (const std::string& l : n.labels) out += ":" + l;
        if (!n.props.empty()) {
          out += v.name.empty() && n.labels.empty() ? "{" : " {";
          for (size_t p = 0; p < n.props.size(); ++p) out += (p ? ", " : "") + n.props[p].cypher();
          out += "}";
        }
      }
      written[n.var] = true;
      out += ")";
    }
    auto items = [&](const std::vector<Item>& list, const char* head, bool create) {
      if (list.empty()) return;
      out += head;
      for (size_t i = 0; i < list.size(); ++i) {
        const std::string name = item_name(list[i]);
        out += i ? ", " : "";
        if (list[i].form == Item::Form::Label) {
          out += name + ":Seen";
          continue;
        }
        const char* key = create ? "made" : "hit";
        const std::string value = create ? "row[0]" : "coalesce(" + name + ".hit, 0) + 1";
        out += list[i].form == Item::Form::MergeMap ? name + " += {" + key + ": " + value + "}"
                                                    : name + "." + key + " = " + value;
      }
    };
    items(on_create_, " ON CREATE SET ", true);
    items(on_match_, " ON MATCH SET ", false);
    out += " RETURN row[0] AS i, ";
    if (path_) {
      out += "[x IN nodes(p) | id(x)] AS ns, [x IN relationships(p) | id(x)] AS rs";
    } else {
      out += "[";
      for (size_t k = 0; k < nodes_.size(); ++k) out += (k ? ", id(" : "id(") + vars_[nodes_[k].var].name + ")";
      out += "] AS ns, [";
      for (size_t s = 0; s < steps_.size(); ++s) out += (s ? ", id(" : "id(") + steps_[s].name + ")";
      out += "] AS rs";
    }
    return out;
  }

  // ------------------------------------------------------------ the model

  // One match or creation: the ids of the path's nodes and relationships.
  struct PathIds {
    std::vector<uint64_t> nodes;
    std::vector<uint64_t> edges;
    bool operator<(const PathIds& o) const { return std::tie(nodes, edges) < std::tie(o.nodes, o.edges); }
    bool operator==(const PathIds& o) const = default;
  };

  bool props_fit(const std::map<std::string, std::string>& held, const std::vector<Prop>& props, int64_t i) const {
    for (const Prop& p : props) {
      auto it = held.find(p.key);
      if (it == held.end() || it->second != p.value_text(i)) return false;
    }
    return true;
  }
  bool node_fits(uint64_t id, const NodeAt& at, int64_t i) const {
    const Node& n = graph_.nodes.at(id);
    for (const std::string& l : at.labels) {
      if (!n.labels.contains(l)) return false;
    }
    return props_fit(n.props, at.props, i);
  }

  // Every match of the pattern with the bound names fixed, naively.
  void matches(size_t k, std::vector<std::optional<uint64_t>>& assigned, PathIds& path, int64_t i,
               std::vector<PathIds>& out) const {
    const NodeAt& at = nodes_[k];
    auto place = [&](uint64_t id) {
      if (!node_fits(id, at, i)) return;
      const bool fresh = !assigned[at.var];
      if (fresh) assigned[at.var] = id;
      path.nodes.push_back(id);
      if (k + 1 == nodes_.size()) {
        out.push_back(path);
      } else {
        step(k, assigned, path, i, out);
      }
      path.nodes.pop_back();
      if (fresh) assigned[at.var].reset();
    };
    if (assigned[at.var]) {
      place(*assigned[at.var]);
    } else {
      for (const auto& [id, node] : graph_.nodes) place(id);
    }
  }
  void step(size_t k, std::vector<std::optional<uint64_t>>& assigned, PathIds& path, int64_t i,
            std::vector<PathIds>& out) const {
    const Step& s = steps_[k];
    const uint64_t from = path.nodes.back();
    const NodeAt& next = nodes_[k + 1];
    for (const auto& [id, e] : graph_.edges) {
      if (e.type != s.type || !props_fit(e.props, s.props, i)) continue;
      if (std::find(path.edges.begin(), path.edges.end(), id) != path.edges.end()) continue;
      std::optional<uint64_t> other;
      if (s.direction != 1 && e.source == from) other = e.target;
      else if (s.direction != 0 && e.target == from) other = e.source;
      if (!other) continue;
      if (assigned[next.var] && *assigned[next.var] != *other) continue;
      path.edges.push_back(id);
      const std::optional<uint64_t> before = assigned[next.var];
      assigned[next.var] = *other;
      matches(k + 1, assigned, path, i, out);
      assigned[next.var] = before;
      path.edges.pop_back();
    }
  }

  // The items of one row of the MERGE (the path it matched or created),
  // applied in order: ON CREATE (`create`) or ON MATCH.
  void apply_items(const std::vector<Item>& items, const PathIds& ids, const std::array<int64_t, 3>& row,
                   bool create) {
    const int64_t i = row[0];
    for (const Item& item : items) {
      std::map<std::string, std::string>* props = nullptr;
      if (item.node) {
        Node* node = nullptr;
        const Var& v = vars_[item.index];
        if (v.bound >= 0) node = &graph_.nodes.at(static_cast<uint64_t>(row[1 + static_cast<size_t>(v.bound)]));
        for (size_t k = 0; k < nodes_.size() && node == nullptr; ++k) {
          if (nodes_[k].var == item.index) node = &graph_.nodes.at(ids.nodes[k]);
        }
        if (item.form == Item::Form::Label) {
          node->labels.insert("Seen");
          continue;
        }
        props = &node->props;
      } else {
        props = &graph_.edges.at(ids.edges[item.index]).props;
      }
      if (create) {
        (*props)["made"] = PropertyValue(i).fmt_debug();
      } else {
        auto it = props->find("hit");
        const int64_t hit = it == props->end() ? 0 : std::stoll(it->second.substr(8));  // "Integer(n)"
        (*props)["hit"] = PropertyValue(hit + 1).fmt_debug();
      }
    }
  }

  // A node created with a name another :Person holds breaks the constraint.
  bool breaks_constraint(uint64_t id) const {
    if (!unique_names_) return false;
    const Node& n = graph_.nodes.at(id);
    auto name = n.props.find("name");
    if (!n.labels.contains("Person") || name == n.props.end()) return false;
    for (const auto& [other, m] : graph_.nodes) {
      if (other == id || !m.labels.contains("Person")) continue;
      auto its = m.props.find("name");
      if (its != m.props.end() && its->second == name->second) return true;
    }
    return false;
  }

  // What the model does with one row: the matches, or the one created path
  // (new ids from kNewIds on).
  struct Merged {
    std::vector<PathIds> rows;
    bool created = false;
  };
  static constexpr uint64_t kNewIds = uint64_t{1} << 62;

  // Merges one row into the model; nullopt when a creation breaks the
  // constraint.
  std::optional<Merged> merge_row(const std::array<int64_t, 3>& row) {
    const int64_t i = row[0];
    std::vector<std::optional<uint64_t>> assigned(vars_.size());
    for (size_t v = 0; v < bound_count_; ++v) assigned[v] = static_cast<uint64_t>(row[1 + v]);
    std::vector<PathIds> found;
    PathIds path;
    matches(0, assigned, path, i, found);
    if (!found.empty()) {
      for (const PathIds& m : found) apply_items(on_match_, m, row, false);
      return Merged{std::move(found), false};
    }
    for (const NodeAt& at : nodes_) {
      if (assigned[at.var]) continue;
      const uint64_t id = next_new_++;
      Node& n = graph_.nodes[id];
      n.labels.insert(at.labels.begin(), at.labels.end());
      for (const Prop& p : at.props) n.props[p.key] = p.value_text(i);
      assigned[at.var] = id;
      if (breaks_constraint(id)) return std::nullopt;
    }
    PathIds made;
    for (const NodeAt& at : nodes_) made.nodes.push_back(*assigned[at.var]);
    for (size_t k = 0; k < steps_.size(); ++k) {
      const Step& s = steps_[k];
      const uint64_t id = next_new_++;
      Edge& e = graph_.edges[id];
      e.source = s.direction == 1 ? made.nodes[k + 1] : made.nodes[k];
      e.target = s.direction == 1 ? made.nodes[k] : made.nodes[k + 1];
      e.type = s.type;
      for (const Prop& p : s.props) e.props[p.key] = p.value_text(i);
      made.edges.push_back(id);
    }
    apply_items(on_create_, made, row, true);
    return Merged{{made}, true};
  }

  // Gives the model's new element `from` the engine's id `to`.
  bool rename(uint64_t from, uint64_t to, bool node) {
    if (from == to) return true;
    if (node) {
      if (graph_.nodes.contains(to)) return false;
      graph_.nodes[to] = std::move(graph_.nodes.at(from));
      graph_.nodes.erase(from);
      for (auto& [id, e] : graph_.edges) {
        if (e.source == from) e.source = to;
        if (e.target == from) e.target = to;
      }
    } else {
      if (graph_.edges.contains(to)) return false;
      graph_.edges[to] = std::move(graph_.edges.at(from));
      graph_.edges.erase(from);
    }
    return true;
  }

  // ------------------------------------------------------------ the check

  static std::optional<std::vector<uint64_t>> ids_of(const Value* v) {
    if (v == nullptr || !v->is_property() || !v->as_property().is_array()) return std::nullopt;
    std::vector<uint64_t> out;
    for (const PropertyValue& x : v->as_property().as_array()) {
      if (!x.is_integer()) return std::nullopt;
      out.push_back(static_cast<uint64_t>(x.as_integer()));
    }
    return out;
  }

  bool check_statement() {
    graph_ = read_graph(store_);
    const Graph before = graph_;
    next_new_ = kNewIds;
    EngineResult<ExecutionResult> r = [&] {
      g_generated.store(true, std::memory_order_relaxed);
      QueryDeadlineScope deadline(DeadlineClock::now() + kGeneratedDeadline);
      return engine().execute_script_mut(text_, store_, "default", {});
    }();
    // QUERY_FUZZ_PRINT=1 shows every statement run.
    static const bool print = std::getenv("QUERY_FUZZ_PRINT") != nullptr;
    if (print) {
      std::fprintf(stderr, "%s\n  -> %s\n", text_.c_str(),
                   r ? (std::to_string(r->rows.size()) + " rows").c_str() : r.error().to_string().c_str());
    }
    if (auto problems = testing::store_problems(store_, kAllKeys); !problems.empty()) {
      return fail("store inconsistent: " + problems.front(), text_);
    }
    if (!r) {
      const std::string error = r.error().to_string();
      if (!known_kind(error)) return fail("error of no known kind: " + error, text_);
      // The model, rows in input order, must break the constraint too.
      bool broke = false;
      for (const auto& row : rows_) {
        if (!merge_row(row)) {
          broke = true;
          break;
        }
      }
      if (!broke || error.find("Constraint violation") == std::string::npos) {
        return fail("the statement failed (" + error + ") where the model merges every row", text_);
      }
      if (graph_text(read_graph(store_)) != graph_text(before)) return fail("a failed MERGE changed the graph", text_);
      stopped_ = true;
      return true;
    }
    // The engine's rows grouped by input row, in the order it merged them.
    std::vector<int64_t> order;
    std::map<int64_t, std::vector<PathIds>> got;
    for (const Record& rec : r->rows) {
      const Value* i = rec.get("i");
      auto ns = ids_of(rec.get("ns"));
      auto rs = ids_of(rec.get("rs"));
      if (i == nullptr || !i->is_property() || !i->as_property().is_integer() || !ns || !rs) {
        return fail("a row without the returned ids", text_);
      }
      const int64_t at = i->as_property().as_integer();
      if (order.empty() || order.back() != at) {
        if (got.contains(at)) return fail("the rows of one input row are not together", text_);
        order.push_back(at);
      }
      got[at].push_back({*ns, *rs});
    }
    if (order.size() != rows_.size()) return fail("an input row gave no row", text_);
    for (int64_t at : order) {
      auto expected = merge_row(rows_[static_cast<size_t>(at)]);
      if (!expected) return fail("the model breaks the unique constraint where the statement succeeded", text_);
      std::vector<PathIds>& rows = got[at];
      std::vector<PathIds>& want = expected->rows;
      if (expected->created) {
        // One row; the new elements get the ids the engine gave them.
        if (rows.size() != 1 || rows[0].nodes.size() != want[0].nodes.size() ||
            rows[0].edges.size() != want[0].edges.size()) {
          return fail("a created path gave other rows than the model's one", text_);
        }
        for (size_t k = 0; k < rows[0].nodes.size(); ++k) {
          const uint64_t model = want[0].nodes[k];
          if (model < kNewIds) continue;
          if (!rename(model, rows[0].nodes[k], true)) return fail("a created node has an id in use", text_);
          std::replace(want[0].nodes.begin(), want[0].nodes.end(), model, rows[0].nodes[k]);
        }
        for (size_t k = 0; k < rows[0].edges.size(); ++k) {
          if (!rename(want[0].edges[k], rows[0].edges[k], false)) {
            return fail("a created relationship has an id in use", text_);
          }
          want[0].edges[k] = rows[0].edges[k];
        }
      }
      std::sort(want.begin(), want.end());
      std::sort(rows.begin(), rows.end());
      if (want != rows) {
        return fail("input row " + std::to_string(at) + " gave " + std::to_string(rows.size()) +
                        " rows, the model " + std::to_string(want.size()) + " (or other ids)",
                    text_);
      }
    }
    const std::string model = graph_text(graph_);
    const std::string stored = graph_text(read_graph(store_));
    if (model != stored) return fail("the graph differs from the model's:\nmodel:\n" + model + "store:\n" + stored, text_);
    return true;
  }

  bool fail(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "query_fuzz (MERGE model): %s\n  statement: %s\n", what.c_str(), text.c_str());
    return false;
  }

  Input& in_;
  GraphStore store_;
  bool unique_names_ = false;
  bool stopped_ = false;
  // The statement.
  std::vector<Var> vars_;
  std::vector<NodeAt> nodes_;
  std::vector<Step> steps_;
  std::vector<Item> on_create_;
  std::vector<Item> on_match_;
  std::vector<std::array<int64_t, 3>> rows_;
  size_t bound_count_ = 0;
  bool path_ = false;
  std::string text_;
  // The model.
  Graph graph_;
  uint64_t next_new_ = 0;
};

// Seeds for the model: a first byte of kMergeModelByte and above, then bytes
// that pick the statements.
void add_merge_model_seeds(std::vector<std::string>& seeds) {
  for (int s = 0; s < 16; ++s) {
    std::string bytes(1, static_cast<char>(kMergeModelByte + s));
    uint32_t x = 0x9E3779B9u * static_cast<uint32_t>(s + 7);
    for (size_t i = 0; i < 24 + static_cast<size_t>(s) * 3; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      bytes.push_back(static_cast<char>(x));
    }
    seeds.push_back(std::move(bytes));
  }
}

}  // namespace
}  // namespace kestravel

namespace kestravel {
namespace {

int run_input(const uint8_t* data, size_t size) {
  GraphStore store;
  const size_t variant = size > 1 ? data[size - 1] : 0;
  seed_store(store, variant);
  Runner runner{store, false};
  // One input in eight runs its reads under a lowered cap too (see the top).
  const size_t hash = std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(data), size));
  if ((hash >> 8) % 8 == 0) {
    runner.cap = size_t{256} << ((hash >> 16) % 16);
    runner.cap_keeps = ((hash >> 24) & 1) != 0;
  }
  g_started_ms = now_ms();
  for (const std::string& s : schema_setup(variant >> 4)) runner.write(s, false);

  const bool raw = size > 0 && ((data[0] >= 'A' && data[0] <= 'Z') || (data[0] >= 'a' && data[0] <= 'z'));
  if (size > 0 && data[0] >= kMergeModelByte) {
    Input in(data + 1, size - 1);
    g_started_ms = now_ms();
    const bool held = MergeModel(in).run();
    g_started_ms = 0;
    return held ? 0 : 1;
  }
  if (raw) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    runner.read(text, true);
    if (writable_text(text)) runner.write(text, (size & 1) != 0);
  } else {
    runner.generated = true;
    Input in(data, size);
    Generator gen(in);
    const size_t statements = 1 + in.pick(3);
    std::string script;
    for (size_t i = 0; i < statements && !runner.failed; ++i) {
      if (store.node_count() > 300 || store.edge_count() > 600) break;
      bool writes = false;
      std::string text = gen.statement(writes);
      const bool with_params = !in.one_in(4);
      if (!writes || in.one_in(8)) runner.read(text, with_params);
      if (writes || in.one_in(4)) runner.write(text, with_params);
      if (!script.empty()) script += "; ";
      script += text;
    }
    // Now and then the statements again as one script.
    if (!runner.failed && statements > 1 && in.one_in(4) && store.node_count() <= 300) {
      runner.write(script, true);
    }
  }
  g_started_ms = 0;
  return runner.failed ? 1 : 0;
}

}  // namespace
}  // namespace kestravel

int kestravel_fuzz_one(const uint8_t* data, size_t size) {
  using namespace kestravel;
  start_watchdog();
  // One input in four (not those of the MERGE model, whose checks take any
  // failure for a fault) runs on a thread with a 256 KB stack, its checks
  // and all: the engine's rows stay on the thread that made them.
  const bool merge_model = size > 0 && data[0] >= kMergeModelByte;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (merge_model || std::hash<std::string_view>()(bytes) % 4 != 1) return run_input(data, size);
  int result = 0;
  if (!testing::run_on_stack(kSmallStack, [&] { result = run_input(data, size); })) {
    std::fprintf(stderr, "query_fuzz: no thread could be started\n");
    std::abort();
  }
  return result;
}

std::vector<std::string> kestravel_fuzz_seeds() {
  std::vector<std::string> seeds = {
      // Raw text (a letter first).
      "MATCH (n) RETURN n",
      "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) WHERE b.age > 20 AND a <> b "
      "RETURN b.name AS name, count(*) AS c ORDER BY c DESC SKIP 1 LIMIT 10",
      "OPTIONAL MATCH p = shortestPath((a {name: 'n0'})-[*]-(b {name: 'n5'})) RETURN p, length(p)",
      "MATCH (n) WHERE n.score IS NOT NULL WITH n ORDER BY n.score LIMIT 3 RETURN DISTINCT n.name",
      "UNWIND [1, 2, 3] AS x MERGE (n:Item {id: x}) ON CREATE SET n.name = 'i' ON MATCH SET n += "
      "{seen: true}, n:Seen REMOVE n.tmp RETURN count(n)",
      "CREATE (n:Person {name: 'Bob', age: 42, tags: ['a', 'b']}) RETURN n",
      "MATCH (n:City) DETACH DELETE n",
      "MATCH (n) DELETE n",
      "FOREACH (x IN [1, 2, 3] | CREATE (:N {v: x}))",
      "CALL { MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m AS n } RETURN n",
      "MATCH (n) RETURN n.name AS a UNION MATCH (m:City) RETURN m.name AS a",
      "CALL db.labels()",
      "CALL algo.wcc() YIELD node, componentId RETURN componentId, collect(node.name)",
      "CALL algo.pageRank('Person', 'KNOWS', {iterations: 5}) YIELD node, score RETURN node, score",
      "MATCH (a)-[r]->(b) WHERE (b)-->(a) OR EXISTS { MATCH (b)-[:LIKES]->() } RETURN a, r, b",
      "MATCH (n) RETURN [x IN n.tags WHERE x IS NOT NULL | x] AS t, any(y IN n.tags WHERE y = 't')",
      "MATCH (n:Person) WITH n.age AS age, collect(n) AS ns WHERE size(ns) > 1 RETURN age, ns",
      "MATCH (n) SET n.score = n.score * 2, n:Scored RETURN n.score",
      "CREATE INDEX ON :Person(name)",
      "CREATE CONSTRAINT ON (p:City) ASSERT p.name IS UNIQUE",
      "EXPLAIN MATCH (a)-->(b) RETURN a",
      "PROFILE MATCH (a)-[*0..2]-(b) RETURN count(*)",
      "MATCH (n) RETURN n.score ORDER BY n.score; MATCH (n) RETURN min(n.score), max(n.score), avg(n.age)",
      "MATCH (a), (b) WHERE a.score = b.score RETURN a, b",
      "UNWIND range(0, 5) AS i RETURN i % 2 AS k, sum(i) ORDER BY k",
      "MATCH (n:Person) MERGE (n)-[:KNOWS]->(m:Person {name: n.name}) RETURN m",
      // Statements refused before they run, after a write.
      "CREATE (a:New) WITH a MATCH (b) WHERE b.name = nope RETURN b",
      "CREATE (a:New)-[r:R]->(b) WITH r MATCH (r) RETURN r",
      "CREATE (a:New) MERGE (a)-[:R]->(a:Other)",
      "MATCH (n) CREATE (m:New) RETURN n.name, n.age + count(*)",
      "CREATE (a:New) FOREACH (x IN [1] | SET a.v = nosuch(x)) RETURN a",
      "CREATE (a:New) RETURN 1 AS x UNION RETURN [y IN [1] | count(y)] AS x",
      // Faults found: a constraint's new index left empty; vector index
      // entries of mixed lists left behind by later writes.
      "CREATE CONSTRAINT ON (c:City) ASSERT c.name IS UNIQUE; MATCH (c:City) WHERE c.name >= 'n' "
      "RETURN count(*)",
      "CREATE VECTOR INDEX v0 FOR (n:Tag) ON (n.tags) OPTIONS {dimensions: 2}; MATCH (n:Tag) SET "
      "n.tags = 'x'; MATCH (n:Tag) REMOVE n.tags",
  };
  // Generated statements (a non-letter first byte): varied byte patterns.
  for (int s = 0; s < 40; ++s) {
    std::string bytes;
    bytes.push_back(static_cast<char>(s * 6 + 1) < 'A' ? static_cast<char>(s * 6 + 1) : static_cast<char>(0x80 + s));
    uint32_t x = 2654435761u * static_cast<uint32_t>(s + 1);
    const size_t len = 16 + static_cast<size_t>(s) * 5;
    for (size_t i = 0; i < len; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      bytes.push_back(static_cast<char>(x));
    }
    seeds.push_back(std::move(bytes));
  }
  kestravel::add_merge_model_seeds(seeds);
  return seeds;
}
