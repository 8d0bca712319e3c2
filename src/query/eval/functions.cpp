#include "query/eval/functions.h"

#include <string>

#include <absl/container/flat_hash_map.h>

namespace kestravel {
namespace {

using Table = absl::flat_hash_map<std::string, BuiltinFunction, StringHash, std::equal_to<>>;

const Table& table() {
  static const Table t = [] {
    Table out;
    for (const BuiltinEntry& e : builtin_functions()) out.emplace(std::string(e.name), e.function);
    return out;
  }();
  return t;
}

// Names whose results are defined for null arguments; "count" is exempt too,
// so that it always ends as an unknown function here.
bool null_exempt(std::string_view lower) {
  return lower == "coalesce" || lower == "exists" || lower == "count";
}

}  // namespace

bool is_builtin_function(std::string_view name) { return table().contains(std::string_view(unicode_lower(name))); }

EvalResult<Value> call_function(std::string_view name, std::vector<Value> args,
                                const GraphStore& store) {
  std::string lower = unicode_lower(name);
  if (!null_exempt(lower)) {
    for (const Value& a : args) {
      if (a.is_null()) return Value::null();
    }
  }
  const Table& t = table();
  auto it = t.find(std::string_view(lower));
  if (it == t.end()) return runtime_error("Unknown function: " + std::string(name));
  return it->second(std::span<Value>(args), store);
}

}  // namespace kestravel
