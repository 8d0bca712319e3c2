#include "query/eval/functions.h"

#include <vector>

#include "query/eval/functions_support.h"

namespace kestravel {

std::span<const BuiltinEntry> builtin_functions() {
  // The numeric, list, graph, conversion, general and generated functions,
  // then the string and temporal functions.
  static const std::vector<BuiltinEntry> all = [] {
    std::vector<BuiltinEntry> out;
    for (auto family : {scalar_functions(), string_functions(), temporal_functions()}) {
      out.insert(out.end(), family.begin(), family.end());
    }
    return out;
  }();
  return all;
}

}  // namespace kestravel
