// The error of the syntax-tree builder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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
  // SyntaxError: byte offset, line and column (from 1) of the failure.
  size_t position = 0;
  size_t line = 0;
  size_t column = 0;

  static ParseError syntax(std::string rendered, size_t position, size_t line, size_t column) {
    return ParseError{Kind::SyntaxError, std::move(rendered), position, line, column};
  }
  static ParseError semantic(std::string message) {
    return ParseError{Kind::SemanticError, std::move(message), 0, 0, 0};
  }
  static ParseError unsupported(std::string message) {
    return ParseError{Kind::UnsupportedFeature, std::move(message), 0, 0, 0};
  }

  // "Parse error: {}", "Semantic error: {}" or "Unsupported feature: {}".
  std::string to_string() const;
  // The kind's name and the payload in parentheses: SemanticError("...").
  std::string fmt_debug() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

}  // namespace kestravel
