// What each CALL procedure takes and gives: its arguments by position, each
// an ArgumentSpec (algo/arguments.h) checked by the one rule the client's
// methods use too, and the fields of its rows in declared order with what
// each holds (what YIELD may name, and the columns of a stand-alone CALL
// without YIELD).
//
//   db.labels(), db.propertyKeys(), db.relationshipTypes(),
//   db.schema.visualization()                     no arguments
//   db.index.vector.queryNodes(label, property, query_vector, k)
//   algo.wcc(label?, type?), algo.scc(label?, type?),
//   algo.triangleCount(label?, type?)
//   algo.pageRank(label?, type?, options?)        options (kPageRankOptions,
//                                                 algo/pagerank.h) in any
//                                                 position, later maps
//                                                 overriding earlier ones
//   algo.mst(weight?)
//   algo.maxFlow(source, sink, capacity?)
//   algo.shortestPath(source, target, options?)   options {weight_property}
//   algo.weightedPath(source, target, weight)
//   algo.or.solve(config)                         kOrSolveOptions (or_solve.h)
// Texts are label, relationship type and property names; source, target
// and sink node ids. The test. procedures have no signature: they take any
// arguments and give any field (algo_procedures_mock.h).
//
// Fields: the `node` of the vector search, of algo.wcc, algo.scc and
// algo.pageRank and the `source` and `target` of algo.mst (null in its
// first row) are nodes; every other field is a plain value (a text, a
// number, a list of node ids).
//
// The argument count is checked when the statement is planned
// (argument_count_refusal, a PlanningError), and so are the YIELD fields
// (procedure_field: the statement checks refuse a field the procedure does
// not have, with missing_field_refusal, a PlanningError, and one that
// holds no node used as a node); the arguments
// themselves each time the procedure runs, once evaluated
// (ProcedureArguments, algo_procedures_args.h), as RuntimeErrors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "algo/arguments.h"

namespace kestravel {

// What a field of a procedure's rows holds.
enum class FieldKind : uint8_t {
  Node,          // a node (or null)
  Relationship,  // a relationship (or null)
  Value,         // a value that is neither
};

struct ProcedureField {
  std::string_view name;
  FieldKind kind = FieldKind::Value;
};

struct ProcedureSignature {
  std::string_view name;
  // By position; the first `required` must be given (and not null), the
  // others may be left out or be null.
  std::span<const ArgumentSpec> arguments = {};
  size_t required = 0;
  // The fields of its rows, in declared order.
  std::span<const ProcedureField> fields = {};
  // An Options argument may stand in any position, each later map
  // overriding earlier ones key by key; the other positions take their own
  // kind or such a map.
  bool options_anywhere = false;
  // The procedure changes the store (it runs on the write path only).
  bool writes = false;
};

// The signature of a procedure name (exact bytes), or nullptr for a name
// without one (the test. procedures, and names no procedure has).
const ProcedureSignature* procedure_signature(std::string_view name);

// The field of that name (exact bytes), or nullptr when its rows have none.
const ProcedureField* procedure_field(const ProcedureSignature& signature, std::string_view name);

// The refusal of an argument count the procedure does not take:
// "algo.maxFlow() takes 2 to 3 arguments (source, sink, capacity), got 1",
// "algo.mst() takes at most 1 argument (weight), got 2", "db.labels() takes
// no arguments, got 2"; nullopt when it takes it.
std::optional<std::string> argument_count_refusal(const ProcedureSignature& signature, size_t count);

// The refusal of a YIELD of a field the procedure's rows do not have, in the
// same form: "db.labels() has no field lable; its fields are: label"
// (names as a statement writes them).
std::string missing_field_refusal(const ProcedureSignature& signature, std::string_view field);

}  // namespace kestravel
