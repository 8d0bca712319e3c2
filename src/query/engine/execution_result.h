// The result of one statement and the one error of the query engine.
#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "query/executor/eval/value.h"
#include "query/parser/parse_error.h"

namespace kestravel {

// The rows of a statement in the order its root operator produced them, and
// the result column names as the planner named them. A row is read by the
// column names; it may bind further names (the variables behind them).
struct ExecutionResult {
  std::vector<Record> rows;
  std::vector<std::string> columns;
};

// The error of every engine entry: the parse error of a statement that did
// not parse, or the error of planning or running it. Its text is the held
// error's text: "Parse error: ...", "Semantic error: ...", "Unsupported
// feature: ...", "Graph error: ...", "Planning error: ...", "Runtime error:
// ...", "Type error: ..." or "Variable not found: ...".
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
