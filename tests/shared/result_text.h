// A statement's result as tests write it in expected results:
// "columns: row | row", each row its values (value_text) in column order
// joined by ", "; "columns:" alone when there is no row.
#pragma once

#include <string>
#include <vector>

#include "query/engine/execution_result.h"
#include "value_text.h"

namespace kestravel::testing {

// "a, b:".
inline std::string columns_text(const std::vector<std::string>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) out += (i > 0 ? ", " : "") + columns[i];
  return out + ":";
}

// Appends one row to a text begun by columns_text: " " before the first
// row, " | " before the others.
inline void append_row_text(std::string& out, const std::vector<std::string>& columns, const Record& row,
                            bool first) {
  out += first ? " " : " | ";
  for (size_t i = 0; i < columns.size(); ++i) out += (i > 0 ? ", " : "") + value_text(row.get(columns[i]));
}

inline std::string result_text(const ExecutionResult& r) {
  std::string out = columns_text(r.columns);
  for (size_t k = 0; k < r.rows.size(); ++k) append_row_text(out, r.columns, r.rows[k], k == 0);
  return out;
}

}  // namespace kestravel::testing
