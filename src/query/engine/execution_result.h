// The result of one statement and the one error of the query engine.
#pragma once

#include <algorithm>
#include <cassert>
#include <expected>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/eval/value.h"
#include "query/parser/parse_error.h"

namespace kestravel {

// The read path's refusal of a statement that changes the graph (the text
// of its RuntimeError); the clients refuse a writing text before it runs
// with the same words.
inline constexpr std::string_view kReadOnlyRefusal = "Read-only query refused: the statement changes the graph";
// That refusal as the engine's error, of the RuntimeError kind.
inline ExecutionError read_only_refusal() { return ExecutionError::runtime(std::string(kReadOnlyRefusal)); }

// The rows of a statement in the order its root operator produced them, and
// the result column names as the planner named them. A row is read by the
// column names; it may bind further names (the variables behind them).
struct ExecutionResult {
  // The layouts the rows were made with, held as long as the result: a row
  // does not hold its layout (see SlotLayout), and the plan that made it is
  // gone. Declared first, so that it goes after the rows. Rows moved out
  // of the result must not outlive it.
  std::vector<std::shared_ptr<const SlotLayout>> layouts;
  std::vector<Record> rows;
  std::vector<std::string> columns;

  ExecutionResult() = default;
  ExecutionResult(ExecutionResult&&) noexcept = default;
  ExecutionResult(const ExecutionResult&) = default;
  // The rows are replaced before the layouts they may read.
  ExecutionResult& operator=(ExecutionResult&& other) noexcept {
    rows = std::move(other.rows);
    columns = std::move(other.columns);
    layouts = std::move(other.layouts);
    return *this;
  }
  ExecutionResult& operator=(const ExecutionResult& other) {
    if (this != &other) *this = ExecutionResult(other);
    return *this;
  }

  // Appends `more` (whose layouts their makers still hold), holding their
  // layouts.
  void append_rows(std::vector<Record>&& more) {
    // No exact reserve: batch after batch it would reallocate every time,
    // copying the rows kept so far again (quadratic); push_back grows
    // geometrically.
    const SlotLayout* last = nullptr;
    for (Record& row : more) {
      const SlotLayout* layout = row.layout();
      if (layout != nullptr && layout != last) {
        hold_layout(*layout);
        last = layout;
      }
      rows.push_back(std::move(row));
    }
  }
  // Appends the rows of `other`, holding their layouts.
  void append(ExecutionResult&& other) {
    for (auto& layout : other.layouts) hold_layout(*layout);
    std::ranges::move(other.rows, std::back_inserter(rows));
  }

 private:
  void hold_layout(const SlotLayout& layout) {
    for (const auto& held : layouts) {
      if (held.get() == &layout) return;
    }
    std::shared_ptr<const SlotLayout> shared = layout.weak_from_this().lock();
    assert(shared != nullptr && "rows of a layout that no std::shared_ptr holds");
    layouts.push_back(std::move(shared));
  }
};

// Takes the rows of a read statement as they are made, batch by batch,
// instead of an ExecutionResult holding them all (see
// QueryExecutor::with_row_sink): a large result is then converted while its
// rows are made and never held whole. A statement calls begin() once with
// its column names, then add_rows() with its rows in result order, in one or
// more batches; the rows (and the layouts they read) are valid only during
// the call. A later begin() starts a new statement: what earlier calls gave
// is dropped by the sink. When the statement fails, the rows already given
// are to be dropped by whoever reads the sink.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void begin(const std::vector<std::string>& columns) = 0;
  virtual void add_rows(std::span<const Record> rows) = 0;
};

// The error of every engine entry: the parse error of a statement that did
// not parse, or the error of planning or running it. Its text is the held
// error's text: "Parse error: ...", "Semantic error: ...", "Unsupported
// feature: ...", "Graph error: ...", "Planning error: ...", "Runtime error:
// ...", "Type error: ...", "Variable not found: ..." or "Out of memory:
// ...".
class EngineError {
 public:
  EngineError(ParseError error) : error_(std::move(error)) {}
  EngineError(ExecutionError error) : error_(std::move(error)) {}

  // The held error; nullptr when the other kind is held. Valid as long as
  // this EngineError.
  const ParseError* parse_error() const { return std::get_if<ParseError>(&error_); }
  const ExecutionError* execution_error() const { return std::get_if<ExecutionError>(&error_); }

  std::string to_string() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  std::variant<ParseError, ExecutionError> error_;
};

template <typename T>
using EngineResult = std::expected<T, EngineError>;

}  // namespace kestravel
