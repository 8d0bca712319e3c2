// The entry of the built-in scalar functions.
//
// call_function applies the rules shared by every function (names matched
// without regard to letter case, a null argument giving null, unknown names)
// and dispatches to the entry of the builtin table under the lower-cased
// name. The table lists every function; a function missing from it is an
// unknown function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "query/eval/value.h"

namespace kestravel {

class GraphStore;

// One built-in function: the evaluated arguments (which it may take over)
// and the store.
using BuiltinFunction = EvalResult<Value> (*)(std::span<Value> args, const GraphStore& store);

// max_args of a function that takes any number of arguments.
inline constexpr uint8_t kAnyArgumentCount = UINT8_MAX;

// One entry of the table: the name, the function, and the argument counts
// it takes (min_args to max_args). A function whose count rule has a text
// of its own ("range() requires at least 2 arguments") names it in
// `too_few`; the function itself answers a short call with that text too.
struct BuiltinEntry {
  std::string_view name;  // lower case
  BuiltinFunction function;
  uint8_t min_args;
  uint8_t max_args;
  std::string_view too_few = {};
};

// The table of built-in functions (builtin_table.cpp).
std::span<const BuiltinEntry> builtin_functions();

// Whether call_function knows the name (matched without regard to letter
// case); the aggregate functions are not among them.
bool is_builtin_function(std::string_view name);

// The refusal of a call of the built-in function or aggregate `name` (as
// written) with `count` arguments, or nullopt when the function takes that
// many or the name is neither. An aggregate takes exactly 1 ("sum() takes 1
// argument, got 0"); count(*) is not such a call and is not asked about. Checked before a statement runs, so that
// no argument is silently ignored and no call runs short:
// argument_count_message's text, or the function's own `too_few` text.
std::optional<std::string> argument_count_refusal(std::string_view name, size_t count);

// "{name}() takes {what}, got {count}": what the counts min to max (max
// kAnyArgumentCount: no upper bound) allow: "no arguments", "1 argument",
// "2 arguments", "2 or 3 arguments", "1 to 3 arguments", "at most 1
// argument", "at least 1 argument".
std::string argument_count_message(std::string_view name, size_t min, size_t max, size_t count);

// Name as written, the evaluated arguments in order, and the store.
EvalResult<Value> call_function(std::string_view name, std::vector<Value> args,
                                const GraphStore& store);

}  // namespace kestravel
