// The arguments of one procedure call, evaluated and checked.
//
// Each argument expression is evaluated against the row the call runs for:
// the row before the CALL that the operator is given (ArgumentRow,
// apply.h), or an empty row when it has none. Literals, parameters (written
// in as literals by the executor, or read from the statement's parameter
// scope) and expressions over that row all go this one way. Each value is
// then checked against its position in the procedure's signature
// (procedure_signatures.h) by the rule of algo/arguments.h:
//   - a null, and a position past the last argument, count as left out; a
//     required position left out is refused ("{procedure}: argument {name}
//     is required ({takes})");
//   - a value of another kind or out of bounds is refused ("algo.shortestPath:
//     argument source must be an integer node id, got String"); a node,
//     relationship or path, or a list or map holding one, is of another kind
//     everywhere ("got Node");
//   - arguments past the signature's are not read (the planner refuses such
//     a call before it runs).
// Refusals are RuntimeErrors; an argument whose evaluation fails passes its
// error up unchanged. Arguments are evaluated and checked in written order,
// so the first refusal is that of the first wrong argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/property.h"
#include "query/eval/value.h"
#include "query/operators/procedure_signatures.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

class ProcedureArguments {
 public:
  static EvalResult<ProcedureArguments> evaluate(const ProcedureSignature& signature,
                                                 const std::vector<Expression>& expressions, const Record& row,
                                                 const GraphStore& store);

  // The checked value at position i (from 0), in the form of its kind
  // (check_argument); nullptr when left out, and for an options map given
  // in any position (read through options()).
  const PropertyValue* at(size_t i) const;
  std::optional<std::string_view> text(size_t i) const;
  // An Integer or NodeId position.
  std::optional<int64_t> integer(size_t i) const;
  // The checked options: the map of the signature's Options position or,
  // when options may stand anywhere, every map given merged in order, a
  // later one overriding earlier ones key by key. Empty when none.
  const PropertyMap& options() const { return options_; }

 private:
  std::vector<std::optional<PropertyValue>> values_;
  PropertyMap options_;
};

}  // namespace kestravel
