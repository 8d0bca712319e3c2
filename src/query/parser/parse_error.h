// The error of the syntax-tree builder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "query/grammar/parser.h"

namespace kestravel {

struct ParseError {
  enum class Kind : uint8_t {
    SyntaxError = 0,         // the grammar rejected the text
    SemanticError = 1,       // a builder found the matched text unusable
    UnsupportedFeature = 2,  // a construct the syntax tree has no room for
  };

  Kind kind = Kind::SemanticError;
  // SyntaxError: the grammar error's rendered text, unchanged. Otherwise the
  // message.
  std::string message;
  // SyntaxError: the grammar's error, whole (position, line, column, shown
  // line, expected and unexpected rules); the underlying cause.
  std::optional<SyntaxError> syntax_error;
  // The statement's stop ended the parse (parse_query): nothing is known of
  // the text, and the caller reports its stop instead of this error, whose
  // message only says that reading was given up.
  bool stopped = false;

  static ParseError syntax(SyntaxError error) {
    std::string rendered = error.to_string();
    return ParseError{Kind::SyntaxError, std::move(rendered), std::move(error)};
  }
  static ParseError semantic(std::string message) {
    return ParseError{Kind::SemanticError, std::move(message), std::nullopt};
  }
  static ParseError unsupported(std::string message) {
    return ParseError{Kind::UnsupportedFeature, std::move(message), std::nullopt};
  }
  static ParseError stopped_reading() {
    return ParseError{Kind::SemanticError, "Reading the statement was stopped", std::nullopt, true};
  }

  // "Parse error: {}", "Semantic error: {}" or "Unsupported feature: {}".
  std::string to_string() const;
  // The kind's name and the payload in parentheses: SemanticError("...").
  std::string fmt_debug() const;

  friend bool operator==(const ParseError& a, const ParseError& b) {
    return a.kind == b.kind && a.message == b.message;
  }
};

}  // namespace kestravel
