/*
 * Finds built-in functions by lower-cased name, words the refusals for wrong argument counts, and
 * runs the calls. Both jobs use one hash table, filled from the builtin entries on first use.
 * argument_count_refusal needs only the name and the count, while call_function takes evaluated
 * arguments and does not compare their number with the entry, so a function reached through it
 * must cope with a short span itself.
 */
#include "query/eval/functions.h"

#include <string>

#include "query/eval/aggregate.h"

#include <absl/container/flat_hash_map.h>

namespace kestravel {
namespace {

using Table = absl::flat_hash_map<std::string, const BuiltinEntry*, StringHash, std::equal_to<>>;

const Table& table() {
  // Filled once, on the first call, and only read afterwards. The values point into the span that
  // builtin_functions() returns, so those entries must outlive the table. emplace keeps the first
  // entry if a name occurs twice.
  static const Table t = [] {
    Table out;
    for (const BuiltinEntry& e : builtin_functions()) out.emplace(std::string(e.name), &e);
    return out;
  }();
  return t;
}

const BuiltinEntry* find_entry(std::string_view name) {
  const Table& t = table();
  auto it = t.find(std::string_view(unicode_lower(name)));
  return it == t.end() ? nullptr : it->second;
}

std::string count_text(size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// Names whose results are defined for null arguments; "count" is exempt too,
// so that it always ends as an unknown function here.
bool null_exempt(std::string_view lower) {
  return lower == "coalesce" || lower == "exists" || lower == "count";
}

}  // namespace

bool is_builtin_function(std::string_view name) { return find_entry(name) != nullptr; }

std::string argument_count_message(std::string_view name, size_t min, size_t max, size_t count) {
  // The order of the tests decides the wording: 0 to 1 matches the min == 0 case first and reads
  // "at most 1 argument", never "0 or 1 argument".
  std::string what;
  if (max == kAnyArgumentCount) {
    what = "at least " + count_text(min);
  } else if (min == max) {
    what = max == 0 ? "no arguments" : count_text(max);
  } else if (min == 0) {
    what = "at most " + count_text(max);
  } else if (max == min + 1) {
    what = std::to_string(min) + " or " + count_text(max);
  } else {
    what = std::to_string(min) + " to " + count_text(max);
  }
  return std::string(name) + "() takes " + what + ", got " + std::to_string(count);
}

std::optional<std::string> argument_count_refusal(std::string_view name, size_t count) {
  // An aggregate reads one argument (count(*) is no call with arguments:
  // its callers leave it out).
  if (aggregate_function_from_name(unicode_lower(name))) {
    if (count == 1) return std::nullopt;
    return argument_count_message(name, 1, 1, count);
  }
  const BuiltinEntry* e = find_entry(name);
  if (e == nullptr) return std::nullopt;
  // The sentinel must be excluded first, or a call with more than 255 arguments would count as too
  // many for an unbounded function.
  const bool too_many = e->max_args != kAnyArgumentCount && count > e->max_args;
  if (count >= e->min_args && !too_many) return std::nullopt;
  // An entry's own text covers short calls only: range() with 1 argument gets it, with 4 it reads
  // "range() takes 2 or 3 arguments, got 4".
  if (!too_many && !e->too_few.empty()) return std::string(e->too_few);
  return argument_count_message(name, e->min_args, e->max_args, count);
}

EvalResult<Value> call_function(std::string_view name, std::vector<Value> args,
                                const GraphStore& store) {
  std::string lower = unicode_lower(name);
  if (!null_exempt(lower)) {
    // This runs before the lookup, so a null argument gives null even under an unknown name.
    for (const Value& a : args) {
      if (a.is_null()) return Value::null();
    }
  }
  const Table& t = table();
  auto it = t.find(std::string_view(lower));
  if (it == t.end()) return runtime_error("Unknown function: " + std::string(name));
  return it->second->function(std::span<Value>(args), store);
}

}  // namespace kestravel
