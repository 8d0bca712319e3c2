// A row value as tests write it in expected results: nodes "#<id>",
// relationships "-<id>-", properties their debug text, null "null",
// "unbound" for a name the row does not bind.
#pragma once

#include <string>

#include <absl/strings/str_cat.h>

#include "query/eval/value.h"

namespace kestravel::testing {

inline std::string value_text(const Value* v) {
  if (v == nullptr) return "unbound";
  if (v->is_null()) return "null";
  if (v->is_node()) return absl::StrCat("#", v->node_id().value);
  if (v->is_edge()) return absl::StrCat("-", v->edge_id().value, "-");
  if (v->is_property()) return v->as_property().fmt_debug();
  return v->fmt_debug();
}

}  // namespace kestravel::testing
