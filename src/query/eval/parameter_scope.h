// The parameters of the statement a thread is running, for a plan that
// reads them when it runs rather than having them written into its tree.
//
// The read executor puts the call's parameter map in the calling thread's
// cell while it plans and pulls such a plan (QueryParameterScope), and
// puts back what was there on every way out. While the cell holds a map:
//   - the evaluator gives `$name` the map's value when the map holds the
//     name (a row binding "$name" is looked at only when it does not);
//   - the semantic checks take a parameter for a known value when the map
//     holds a value other than null, as they take a literal;
//   - the planner may start from an index with a parameter's value as it
//     does with a literal's (the value is read on the first pull).
// With an empty cell (every other statement) parameters are only the
// references left in a tree whose values were not written in.
#pragma once

#include <string_view>

#include "graph/property.h"

namespace kestravel {

// The cell of the calling thread: nullptr when no such plan runs.
extern thread_local const PropertyMap* QUERY_PARAMETERS;

// The value of `$name` in the cell's map, or nullptr (no map, or the map
// does not hold the name).
inline const PropertyValue* query_parameter(std::string_view name) {
  if (QUERY_PARAMETERS == nullptr) return nullptr;
  auto it = QUERY_PARAMETERS->find(name);
  return it == QUERY_PARAMETERS->end() ? nullptr : &it->second;
}

// Puts `params` (which must outlive the scope) in the cell for the scope's
// lifetime.
class QueryParameterScope {
 public:
  explicit QueryParameterScope(const PropertyMap& params) : saved_(QUERY_PARAMETERS) {
    QUERY_PARAMETERS = &params;
  }
  ~QueryParameterScope() { QUERY_PARAMETERS = saved_; }
  QueryParameterScope(const QueryParameterScope&) = delete;
  QueryParameterScope& operator=(const QueryParameterScope&) = delete;

 private:
  const PropertyMap* saved_;
};

}  // namespace kestravel
