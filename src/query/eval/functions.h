// The entry of the built-in scalar functions.
//
// call_function applies the rules shared by every function (names matched
// without regard to letter case, a null argument giving null, unknown names)
// and dispatches to the entry of the builtin table under the lower-cased
// name. The table lists every function; a function missing from it is an
// unknown function.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "query/eval/value.h"

namespace kestravel {

class GraphStore;

// One built-in function: the evaluated arguments (which it may take over)
// and the store.
using BuiltinFunction = EvalResult<Value> (*)(std::span<Value> args, const GraphStore& store);

struct BuiltinEntry {
  std::string_view name;  // lower case
  BuiltinFunction function;
};

// The table of built-in functions (builtin_table.cpp).
std::span<const BuiltinEntry> builtin_functions();

// Whether call_function knows the name (matched without regard to letter
// case); the aggregate functions are not among them.
bool is_builtin_function(std::string_view name);

// Name as written, the evaluated arguments in order, and the store.
EvalResult<Value> call_function(std::string_view name, std::vector<Value> args,
                                const GraphStore& store);

}  // namespace kestravel
