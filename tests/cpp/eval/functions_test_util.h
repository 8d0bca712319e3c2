// Calling built-in functions in tests.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "eval/eval_test_util.h"
#include "graph/store.h"
#include "query/eval/functions.h"

namespace kestravel::testing {

// Passes the name and arguments straight to call_function, so no expression tree or row is
// involved. Omitting args makes a call with none.
inline EvalResult<Value> Call(const GraphStore& store, std::string_view name,
                              std::initializer_list<Value> args = {}) {
  // Elements of an initializer_list are const, so the vector takes copies.
  return call_function(name, std::vector<Value>(args), store);
}

inline PropertyValue::Array Ints(std::initializer_list<int64_t> xs) {
  PropertyValue::Array out;
  for (int64_t x : xs) out.emplace_back(x);
  return out;
}

// Keeps order and duplicates; an empty list gives an empty Array.
inline PropertyValue::Array Strs(std::initializer_list<const char*> xs) {
  PropertyValue::Array out;
  for (const char* x : xs) out.emplace_back(x);
  return out;
}

}  // namespace kestravel::testing
