#include "query/executor/eval/functions.h"

namespace kestravel {

std::span<const BuiltinEntry> builtin_functions() {
  // Filled by the numeric, list, graph, conversion, general, generated,
  // string and temporal function families.
  return {};
}

}  // namespace kestravel
