// The evaluated arguments of one procedure call, read by position and kind.
//
// Each argument expression is evaluated once per run against an empty row
// and the store (query parameters are substituted before planning, so they
// arrive as literals). An argument whose evaluation fails, or whose value is
// not of the kind a position asks for, counts as absent there; a required
// position then fails with its own message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/property.h"
#include "query/eval/value.h"
#include "query/parser/ast.h"

namespace kestravel {

class GraphStore;

class ProcedureArguments {
 public:
  // Evaluates every expression in order; never fails.
  static ProcedureArguments evaluate(const std::vector<Expression>& expressions,
                                     const GraphStore& store);

  size_t size() const { return values_.size(); }
  // The argument at position i (from 0) when it is a String / Integer / Map;
  // nullptr or nullopt otherwise. Pointers stay valid while this object
  // lives.
  std::optional<std::string_view> text(size_t i) const;
  std::optional<int64_t> integer(size_t i) const;
  const PropertyMap* map(size_t i) const;

 private:
  const PropertyValue* at(size_t i) const;

  // One entry per expression; nullopt where evaluation failed or gave no
  // property value.
  std::vector<std::optional<PropertyValue>> values_;
};

}  // namespace kestravel
